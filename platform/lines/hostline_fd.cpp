#include "platform/lines/hostline_fd.h"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <thread>
#include "platform/machine/idle.h"

namespace {

constexpr char NoCarrier[] = "\r\nNO CARRIER\r\n";
constexpr size_t WriteChunk = 65536;
// The line whose I/O thread this is, on that thread; null elsewhere.
thread_local const FdLine* LineOfThisThread = nullptr;

bool IsSocket(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int MsUntil(std::chrono::steady_clock::time_point when, std::chrono::steady_clock::time_point now)
{
    if (when <= now)
        return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
    return ms > 60000 ? 60000 : int(ms);
}

}   // namespace

PauseState NextPauseState(PauseState state, PauseEvent event)
{
    if (state == PauseState::Stopping || event == PauseEvent::Stop)
        return PauseState::Stopping;
    if (event == PauseEvent::ChildDone)
        return PauseState::Running;
    switch (state) {
    case PauseState::Running:
        return event == PauseEvent::ChildWantsLine ? PauseState::Draining : PauseState::Running;
    case PauseState::Draining:
        if (event == PauseEvent::DrainTimedOut)
            return PauseState::DrainAbandoned;
        return event == PauseEvent::OutputWritten ? PauseState::Paused : PauseState::Draining;
    case PauseState::DrainAbandoned:
        // The child is not kept waiting: what is left goes out after it.
        if (event == PauseEvent::OutputLeft || event == PauseEvent::OutputWritten)
            return PauseState::Paused;
        return PauseState::DrainAbandoned;
    case PauseState::Paused:
    case PauseState::Stopping: break;
    }
    return state;
}

FdLine::FdLine(int inFd, int outFd, FdLineOptions options)
    : InFd(inFd), OutFd(outFd), Options(options), Utf8(options.Utf8)
{
    WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    InIsSocket = IsSocket(InFd);
    OutIsSocket = IsSocket(OutFd);
    if (Options.EmulatesModem) {
        Current.Dcd = true;
        Current.Cts = true;
        Current.Dsr = true;
    }
}

FdLine::~FdLine()
{
    Stop();
    FinishHost();
    if (WakeFd >= 0)
        close(WakeFd);
}

void FdLine::FinishHost()
{
    if (HostClosed)
        return;
    HostClosed = true;
    SetBlocking(true);
    CloseHost();
}

void FdLine::SetBlocking(bool blocking)
{
    // Sockets are read and written with MSG_DONTWAIT; only other descriptors (ttys,
    // pipes) need O_NONBLOCK, which is put back as found so a child program or the
    // process that handed us the descriptor is not surprised by it.
    auto apply = [blocking](int fd, bool socket, int& saved) {
        if (socket || fd < 0)
            return;
        if (blocking) {
            if (saved >= 0)
                fcntl(fd, F_SETFL, saved);
            saved = -1;
            return;
        }
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0)
            return;
        saved = flags;
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    };
    apply(InFd, InIsSocket, InFlags);
    if (OutFd != InFd)
        apply(OutFd, OutIsSocket, OutFlags);
}

bool FdLine::Start(LineSink* sink)
{
    if (Thread.joinable() || WakeFd < 0 || HostClosed)
        return false;
    Sink = sink;
    {
        std::lock_guard lock(Mutex);
        if (Options.Telnet)
            TelnetGreeting(OutQueue);
        ModemLines host;
        if (!Options.EmulatesModem) {
            if (ReadHostModemLines(host)) {
                Current = host;
            } else {
                // A pseudo-terminal has no modem lines: treat it as a line with a call up.
                Current = ModemLines{true, true, true, false};
            }
        }
    }
    SetBlocking(false);
    Thread = std::thread([this] { Run(); });
    return true;
}

void FdLine::Stop()
{
    if (!Thread.joinable())
        return;
    {
        std::lock_guard lock(Mutex);
        Pause = NextPauseState(Pause, PauseEvent::Stop);
    }
    Poke();
    Thread.join();
    FinishHost();
}

void FdLine::EncodeForHost(const uint8_t* bytes, size_t count)
{
    if (Utf8.Enabled()) {
        Utf8Encoded.clear();
        Utf8.Encode(bytes, count, Utf8Encoded);
        bytes = Utf8Encoded.data();
        count = Utf8Encoded.size();
    }
    if (Options.Telnet)
        TelnetEncode(bytes, count, OutQueue);
    else
        OutQueue.insert(OutQueue.end(), bytes, bytes + count);
}

size_t FdLine::DecodeFromHost(const uint8_t* raw, size_t count, const uint8_t*& data)
{
    data = raw;
    if (Options.Telnet) {
        count = Decoder.Decode(raw, count, Decoded);
        data = Decoded;
    }
    if (!Utf8.Enabled())
        return count;
    Utf8Decoded.clear();
    Utf8.Decode(data, count, Utf8Decoded);
    data = Utf8Decoded.data();
    return Utf8Decoded.size();
}

bool FdLine::Send(const uint8_t* bytes, size_t count)
{
    bool poke;
    {
        std::lock_guard lock(Mutex);
        if (LinePhase == Phase::Down)
            return true;   // after the hang-up output goes nowhere, as into an idle modem
        if (OutQueue.size() >= OutQueueLimit) {
            SendRefused = true;
            return false;
        }
        poke = OutQueue.empty();
        EncodeForHost(bytes, count);
        // With nothing queued or being written, a socket line takes the bytes from here: a
        // caller's answer does not wait for the I/O thread to wake. What the host does
        // not take at once (or an error) is left to that thread. Only a socket: a write
        // to a pipe nobody reads raises SIGPIPE, which only the I/O thread holds off.
        if (poke && !HostWriting && OutIsSocket && Options.EmulatesModem &&
            Pause == PauseState::Running && Dtr) {
            size_t written = 0;
            (void)WriteSome(OutQueue, written);
            OutQueue.erase(OutQueue.begin(), OutQueue.begin() + long(written));
            poke = !OutQueue.empty();
        }
    }
    if (poke)
        Poke();
    return true;
}

void FdLine::SetControl(bool dtr, bool rts)
{
    {
        std::lock_guard lock(Mutex);
        if (dtr != Dtr) {
            Dtr = dtr;
            if (!dtr)
                DtrLowSince = std::chrono::steady_clock::now();
        }
    }
    WriteHostControl(dtr, rts);
    Poke();
}

ModemLines FdLine::Lines()
{
    std::lock_guard lock(Mutex);
    return Current;
}

bool FdLine::IsDown()
{
    std::lock_guard lock(Mutex);
    return LinePhase == Phase::Down;
}

int FdLine::PauseForChild()
{
    if (!Thread.joinable())
        return -1;
    {
        std::unique_lock lock(Mutex);
        Pause = NextPauseState(Pause, PauseEvent::ChildWantsLine);
        Poke();
        // The I/O thread first writes out what is queued, then stops touching the line;
        // a far end that takes nothing must not keep the child from starting.
        auto settled = [this] {
            return Pause == PauseState::Paused || Pause == PauseState::Stopping;
        };
        if (!Changed.wait_for(lock, StopDrainTime, settled)) {
            Pause = NextPauseState(Pause, PauseEvent::DrainTimedOut);
            Poke();
            Changed.wait(lock, settled);
        }
    }
    SetBlocking(true);
    LendToChild();
    return ChildFd();
}

void FdLine::ResumeAfterChild()
{
    TakeBackFromChild();
    SetBlocking(false);
    {
        std::lock_guard lock(Mutex);
        Pause = NextPauseState(Pause, PauseEvent::ChildDone);
    }
    Poke();
}

void FdLine::Poke()
{
    // This line's own thread (running the UART's handler) looks at the room and the
    // queue again before it waits: no wake-up of itself to ask.
    if (WakeFd < 0 || LineOfThisThread == this)
        return;
    uint64_t one = 1;
    ssize_t ignored = write(WakeFd, &one, sizeof one);
    (void)ignored;   // a full counter is still a pending wake-up
}

bool FdLine::WriteSome(std::vector<uint8_t>& writing, size_t& offset)
{
    size_t length = writing.size() - offset;
    if (length > WriteChunk)
        length = WriteChunk;
    ssize_t n;
    if (OutIsSocket)
        n = send(OutFd, writing.data() + offset, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    else
        n = write(OutFd, writing.data() + offset, length);
    if (n >= 0) {
        offset += size_t(n);
        return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void FdLine::BeginHangUp(std::vector<uint8_t>& inject)
{
    ModemLines lines;
    {
        std::lock_guard lock(Mutex);
        if (LinePhase == Phase::Down)
            return;
        LinePhase = Phase::Down;
        OutQueue.clear();
        Current.Dcd = false;
        lines = Current;
        Changed.notify_all();
    }
    HangUpHost();
    // As a modem after a call: carrier falls first, then the result code arrives.
    Sink->ModemLinesChanged(lines);
    // After what the caller sent before the call ended, which may still wait here.
    inject.insert(inject.end(), NoCarrier, NoCarrier + sizeof NoCarrier - 1);
}

// Takes what the UART queued once the last batch has gone, settles a pending pause,
// and sees the shared state once for the round.
FdLine::RoundView FdLine::TakeOutput(IoState& io)
{
    std::lock_guard lock(Mutex);
    RoundView view;
    view.Down = LinePhase == Phase::Down;
    if (view.Down) {
        io.Writing.clear();
        io.Offset = 0;
    }
    if (io.Offset == io.Writing.size()) {
        io.Writing.clear();
        io.Offset = 0;
        io.Writing.swap(OutQueue);
    }
    HostWriting = !io.Writing.empty();
    if (Pause == PauseState::Draining || Pause == PauseState::DrainAbandoned) {
        Pause = NextPauseState(Pause, io.Writing.empty() ? PauseEvent::OutputWritten
                                                         : PauseEvent::OutputLeft);
        if (Pause == PauseState::Paused)
            Changed.notify_all();
    }
    if (SendRefused && OutQueue.size() < OutQueueLimit) {
        SendRefused = false;
        view.TellRoom = true;
    }
    view.Pause = Pause;
    view.Dtr = Dtr;
    view.DtrLowSince = DtrLowSince;
    return view;
}

// A line that is stopping writes what it still has, for a while; true when it may end.
bool FdLine::StopDrained(IoState& io, Clock::time_point now)
{
    if (!io.FinishingWrites) {
        io.FinishingWrites = true;
        io.DrainDeadline = now + StopDrainTime;
    }
    return io.Writing.empty() || now >= io.DrainDeadline;
}

void FdLine::PollModemLines(IoState& io, Clock::time_point now)
{
    ModemLines host;
    if (!ReadHostModemLines(host)) {
        io.HasModemLines = false;
        return;
    }
    bool changed;
    {
        std::lock_guard lock(Mutex);
        changed = host.Dcd != Current.Dcd || host.Cts != Current.Cts || host.Dsr != Current.Dsr ||
                  host.Ri != Current.Ri;
        Current = host;
    }
    if (changed) {
        io.LastActivity = now;
        Sink->ModemLinesChanged(host);
    }
    io.NextModemPoll =
        now + (now - io.LastActivity < IdleAfter ? ModemPollTime : IdleModemPollTime);
}

FdLine::HostWait FdLine::PlanWait(const IoState& io, const RoundView& view, size_t room,
                                  Clock::time_point now)
{
    HostWait wait;
    bool wantRead =
        !view.Down && view.Pause == PauseState::Running && io.Inject.empty() && room > 0;
    bool wantWrite = !view.Down && view.Pause != PauseState::Paused && !io.Writing.empty();
    wait.Fds[wait.Count++] = {WakeFd, POLLIN, 0};
    if (wantRead) {
        wait.InIndex = int(wait.Count);
        wait.Fds[wait.Count++] = {InFd, POLLIN, 0};
    }
    if (wantWrite) {
        if (wait.InIndex >= 0 && OutFd == InFd) {
            wait.OutIndex = wait.InIndex;
            wait.Fds[wait.InIndex].events |= POLLOUT;
        } else {
            wait.OutIndex = int(wait.Count);
            wait.Fds[wait.Count++] = {OutFd, POLLOUT, 0};
        }
    }
    auto consider = [&](Clock::time_point when) {
        int ms = MsUntil(when, now);
        if (wait.TimeoutMs < 0 || ms < wait.TimeoutMs)
            wait.TimeoutMs = ms;
    };
    if (!view.Down && Options.EmulatesModem && !view.Dtr)
        consider(view.DtrLowSince + DtrHangUpTime);
    if (!view.Down && io.HasModemLines)
        consider(io.NextModemPoll);
    if (io.FinishingWrites)
        consider(io.DrainDeadline);
    return wait;
}

// Feeds the UART from `data` while it has room; returns how much it took. When this
// thread may run the UART's handler, the FIFO is empty again after each piece, and the
// program is woken once for the run, not once a FIFO.
size_t FdLine::FeedUart(const uint8_t* data, size_t length, size_t room)
{
    EventBatch batch;
    size_t at = 0;
    while (room > 0 && at < length) {
        size_t n = room < length - at ? room : length - at;
        Sink->Received(data + at, n);
        at += n;
        room = Sink->ReceiveRoom();
    }
    return at;
}

// Reads a block while the UART has room; what the UART does not take at once waits with
// the injected bytes (nothing read is ever dropped), and nothing more is read until it
// has gone. False when the far end has hung up.
bool FdLine::ReadFromHost(IoState& io, size_t room)
{
    uint8_t raw[ReadChunk];
    ssize_t n =
        InIsSocket ? recv(InFd, raw, sizeof raw, MSG_DONTWAIT) : read(InFd, raw, sizeof raw);
    if (n > 0) {
        io.LastActivity = Clock::now();
        const uint8_t* data = nullptr;
        size_t length = DecodeFromHost(raw, size_t(n), data);
        // The UTF-8 codec can give more bytes than were read (a character written alike in
        // several): what the UART has no room for waits with the injected bytes, as the
        // rest of a block does.
        size_t fed = FeedUart(data, length, room);
        if (length > fed)
            io.Inject.insert(io.Inject.end(), data + fed, data + length);
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    BeginHangUp(io.Inject);   // end of file or a dead line: the far end hung up
    return false;
}

void FdLine::Run()
{
    // A write to a pipe whose reader is gone must come back as EPIPE, not end the
    // program: block SIGPIPE for this thread (the signal is sent to the writing thread).
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    LineOfThisThread = this;

    IoState io;
    io.HasModemLines = !Options.EmulatesModem;
    io.NextModemPoll = Clock::now();
    io.LastActivity = Clock::now();

    for (;;) {
        RoundView view = TakeOutput(io);
        if (view.TellRoom)
            Sink->TransmitRoom();
        auto now = Clock::now();
        if (view.Pause == PauseState::Stopping && StopDrained(io, now))
            return;

        if (!view.Down && Options.EmulatesModem && !view.Dtr &&
            now - view.DtrLowSince >= DtrHangUpTime) {
            BeginHangUp(io.Inject);
            continue;
        }
        if (!view.Down && io.HasModemLines && now >= io.NextModemPoll)
            PollModemLines(io, now);

        size_t room = 0;
        if (view.Pause == PauseState::Running && (!io.Inject.empty() || !view.Down))
            room = Sink->ReceiveRoom();
        if (!io.Inject.empty() && room > 0) {
            size_t fed = FeedUart(io.Inject.data(), io.Inject.size(), room);
            io.Inject.erase(io.Inject.begin(), io.Inject.begin() + long(fed));
            continue;
        }

        HostWait wait = PlanWait(io, view, room, now);
        if (poll(wait.Fds, wait.Count, wait.TimeoutMs) < 0)
            continue;   // EINTR
        if (wait.Fds[0].revents & POLLIN) {
            io.LastActivity = Clock::now();
            if (io.NextModemPoll > io.LastActivity + ModemPollTime)
                io.NextModemPoll = io.LastActivity + ModemPollTime;   // back to the quick pace
            uint64_t count;
            ssize_t ignored = read(WakeFd, &count, sizeof count);
            (void)ignored;
        }
        if (wait.InIndex >= 0 && (wait.Fds[wait.InIndex].revents & (POLLIN | POLLHUP | POLLERR)) &&
            !ReadFromHost(io, room))
            continue;   // hung up: the next round sees the line down
        if (wait.OutIndex >= 0 &&
            (wait.Fds[wait.OutIndex].revents & (POLLOUT | POLLHUP | POLLERR))) {
            if (!WriteSome(io.Writing, io.Offset))
                BeginHangUp(io.Inject);   // EPIPE, ECONNRESET: nobody is listening any more
        }
    }
}
