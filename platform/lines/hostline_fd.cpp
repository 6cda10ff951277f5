#include "platform/lines/hostline_fd.h"
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <thread>
#include "platform/machine/cpu.h"
#include "platform/machine/idle.h"

namespace {

constexpr char NoCarrier[] = "\r\nNO CARRIER\r\n";
constexpr size_t WriteChunk = 65536;
// The line whose I/O thread this is, on that thread; null elsewhere.
thread_local const FdLine* LineOfThisThread = nullptr;
// The line whose read step runs on this thread now (the I/O thread or the main program's).
thread_local const FdLine* LineReadHere = nullptr;
// The I/O thread's epoll tags.
constexpr uint32_t WakeTag = 0;
constexpr uint32_t InTag = 1;
constexpr uint32_t OutTag = 2;
constexpr uint32_t ParkedTag = 4;   // neither input nor output: the round passes it by
constexpr uint32_t ParkedMask = EPOLLET;

class ReadingHere {
  public:
    explicit ReadingHere(const FdLine* line) : Before(LineReadHere) { LineReadHere = line; }
    ~ReadingHere() { LineReadHere = Before; }
    ReadingHere(const ReadingHere&) = delete;
    ReadingHere& operator=(const ReadingHere&) = delete;

  private:
    const FdLine* Before;
};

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
    EpollFd = epoll_create1(EPOLL_CLOEXEC);
    if (WakeFd >= 0 && EpollFd >= 0) {
        epoll_event wake{};
        wake.events = EPOLLIN;
        wake.data.u32 = WakeTag;
        if (epoll_ctl(EpollFd, EPOLL_CTL_ADD, WakeFd, &wake) != 0) {
            close(EpollFd);
            EpollFd = -1;
        }
    }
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
    if (EpollFd >= 0)
        close(EpollFd);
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
    if (Thread.joinable() || WakeFd < 0 || EpollFd < 0 || HostClosed)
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
    // A serial device's thread keeps its input: it watches the modem lines anyway.
    if (Options.EmulatesModem)
        Watched = AddIdleWatcher(this);
    return true;
}

void FdLine::Stop()
{
    if (!Thread.joinable())
        return;
    if (Watched) {
        RemoveIdleWatcher(this);
        Watched = false;
    }
    {
        std::lock_guard lock(Mutex);
        Pause = NextPauseState(Pause, PauseEvent::Stop);
    }
    WakeIoThread();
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
    {
        std::lock_guard lock(Mutex);
        if (LinePhase == Phase::Down)
            return true;   // after the hang-up output goes nowhere, as into an idle modem
        if (OutQueue.size() >= OutQueueLimit) {
            SendRefused = true;
            return false;
        }
        bool first = OutQueue.empty();
        EncodeForHost(bytes, count);
        if (!first)
            return true;   // behind bytes whose writer knows of them already
        bool shared = AnyThreadMayWriteLocked();
        // With nothing queued or being written, a socket line takes the bytes from here: a
        // caller's answer does not wait for the I/O thread to wake. What the host does
        // not take at once (or an error) waits for room.
        if (shared && !HostWriting) {
            size_t written = 0;
            (void)WriteSome(OutQueue.data(), OutQueue.size(), written);
            OutQueue.erase(OutQueue.begin(), OutQueue.begin() + long(written));
            if (OutQueue.empty())
                return true;
        }
        if (shared) {
            // No wake-up: the I/O thread's epoll set watches for room while the program
            // is busy, the main program's sleep while it waits.
            ApplyInterest();
            return true;
        }
    }
    WakeIoThread();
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
    WakeIoThread();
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
        WakeIoThread();
        // The I/O thread first writes out what is queued, then stops touching the line;
        // a far end that takes nothing must not keep the child from starting.
        auto settled = [this] {
            return Pause == PauseState::Paused || Pause == PauseState::Stopping;
        };
        if (!Changed.wait_for(lock, StopDrainTime, settled)) {
            Pause = NextPauseState(Pause, PauseEvent::DrainTimedOut);
            WakeIoThread();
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
    WakeIoThread();
}

void FdLine::Poke()
{
    // A read step (running the UART's handler) looks at the room again itself before it
    // ends: no wake-up of the I/O thread to ask.
    if (LineReadHere == this)
        return;
    WakeIoThread();
}

void FdLine::WakeIoThread()
{
    // This line's own thread looks at the room and the queue again before it waits.
    if (WakeFd < 0 || LineOfThisThread == this)
        return;
    uint64_t one = 1;
    ssize_t ignored = write(WakeFd, &one, sizeof one);
    (void)ignored;   // a full counter is still a pending wake-up
}

// The main program's thread, and any other but the I/O thread, writes only to a socket
// (send with MSG_NOSIGNAL): a write to a pipe nobody reads raises SIGPIPE, which only the
// I/O thread holds off. With Mutex held.
bool FdLine::AnyThreadMayWriteLocked() const
{
    return OutIsSocket && Options.EmulatesModem && LinePhase == Phase::Connected &&
           Pause == PauseState::Running && Dtr;
}

// One write of at most WriteChunk bytes; false when the host refuses for good.
bool FdLine::WriteSome(const uint8_t* data, size_t length, size_t& written)
{
    if (length > WriteChunk)
        length = WriteChunk;
    ssize_t n;
    if (OutIsSocket)
        n = send(OutFd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    else
        n = write(OutFd, data, length);
    written = n > 0 ? size_t(n) : 0;
    return n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// The write step, on either thread: the batch, then what was queued meanwhile, until the
// host takes no more. False when the far end has gone (EPIPE, ECONNRESET); `tellRoom`
// when a sender Send refused may go on now.
bool FdLine::WriteToHost(bool& tellRoom)
{
    std::lock_guard writing(WriteMutex);
    bool alive = true;
    for (;;) {
        {
            std::lock_guard lock(Mutex);
            if (LinePhase == Phase::Down) {
                Writing.clear();
                WriteOffset = 0;
                break;
            }
            if (Pause == PauseState::Paused)
                break;   // a child has the descriptors
            if (WriteOffset == Writing.size()) {
                Writing.clear();
                WriteOffset = 0;
                Writing.swap(OutQueue);
            }
            HostWriting = !Writing.empty();
            if (!HostWriting)
                break;
        }
        size_t length = Writing.size() - WriteOffset;
        size_t written = 0;
        alive = WriteSome(Writing.data() + WriteOffset, length, written);
        WriteOffset += written;
        if (!alive || written < std::min(length, WriteChunk))
            break;
    }
    std::lock_guard lock(Mutex);
    HostWriting = LinePhase == Phase::Connected && WriteOffset < Writing.size();
    tellRoom = TakeRoomNoticeLocked();
    return alive;
}

// The write step and what it tells, on either thread: a far end that has gone (EPIPE,
// ECONNRESET) ends the call, and a sender Send refused may go on, also after the call
// ended (Send takes everything then). False when the call ended here.
bool FdLine::WriteStep()
{
    bool tellRoom = false;
    bool alive = WriteToHost(tellRoom);
    if (!alive)
        BeginHangUp();
    if (tellRoom)
        Sink->TransmitRoom();
    return alive;
}

// With Mutex held: a sender Send refused may go on once the queue is below its limit.
bool FdLine::TakeRoomNoticeLocked()
{
    if (!SendRefused || OutQueue.size() >= OutQueueLimit)
        return false;
    SendRefused = false;
    return true;
}

// On the thread that found the call over (the I/O thread, or the main program's read
// step that read the end of the input).
void FdLine::BeginHangUp()
{
    ModemLines lines;
    {
        std::lock_guard lock(Mutex);
        if (LinePhase == Phase::Down)
            return;
        LinePhase = Phase::Down;
        OutQueue.clear();
        HostWriting = false;   // the batch is dropped by the next write step or round
        Current.Dcd = false;
        lines = Current;
        // Out of the epoll set before the descriptors change under it.
        IoWantsRead = false;
        ApplyInterest();
        Changed.notify_all();
    }
    HangUpHost();
    // As a modem after a call: carrier falls first, then the result code arrives.
    Sink->ModemLinesChanged(lines);
    // After what the caller sent before the call ended, which may still wait here.
    std::lock_guard reading(ReadMutex);
    Pending.insert(Pending.end(), NoCarrier, NoCarrier + sizeof NoCarrier - 1);
}

void FdLine::SetInterest(int fd, uint32_t want, uint32_t tag, bool park, uint32_t& mask,
                         bool& pollable)
{
    // A descriptor the I/O thread is not to use now is either parked (kept in the set for
    // nothing, edge-triggered: the hang-up epoll reports regardless is heard once, under a
    // tag the round ignores) or out of the set. Parking costs one change each way where
    // leaving and joining cost two and an allocation; the main program's sleep parks the
    // caller's line around every key. Out of the set when the descriptor may change under
    // it (a hang-up) or a child has it.
    if (want == 0 && park)
        want = ParkedMask;
    if (!pollable || want == mask)
        return;
    epoll_event event{};
    event.events = want;
    event.data.u32 = want == ParkedMask ? ParkedTag : tag;
    int op = mask == 0 ? EPOLL_CTL_ADD : want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
    if (epoll_ctl(EpollFd, op, fd, &event) != 0) {
        if (op == EPOLL_CTL_ADD && errno == EPERM) {
            pollable = false;   // a regular file or /dev/null: always ready
            return;
        }
        // The descriptor was closed or replaced under its registration, which went with it.
        if (errno == ENOENT && want != 0 && epoll_ctl(EpollFd, EPOLL_CTL_ADD, fd, &event) != 0)
            want = 0;
    }
    mask = want;
}

// With Mutex held.
void FdLine::ApplyInterest()
{
    uint32_t in = IoWantsRead && !MainReads ? uint32_t(EPOLLIN) : 0;
    bool write = !MainWrites && LinePhase == Phase::Connected && Pause != PauseState::Paused &&
                 OutputWaitingLocked();
    uint32_t out = write ? uint32_t(EPOLLOUT) : 0;
    const bool park = LinePhase == Phase::Connected && Pause == PauseState::Running;
    if (InFd == OutFd) {
        SetInterest(InFd, in | out, InTag | OutTag, park, InMask, InPollable);
        return;
    }
    SetInterest(InFd, in, InTag, park, InMask, InPollable);
    SetInterest(OutFd, out, OutTag, park, OutMask, OutPollable);
}

IdleWatch FdLine::BeginWatch()
{
    // A handler cannot run inline inside a section with interrupts disabled: the FIFO
    // would fill and stay full. The I/O thread reads and writes then, and the interrupt
    // thread delivers once the section ends.
    IdleWatch watch;
    if (InterruptsDisabledByThisThread() || Sink == nullptr)
        return watch;
    bool read = Sink->ReceiveRoom() > 0;
    std::unique_lock reading(ReadMutex, std::try_to_lock);
    // Not while the I/O thread is reading, or has input waiting for room.
    read = read && reading.owns_lock() && Pending.empty();
    std::lock_guard lock(Mutex);
    read = read && LinePhase == Phase::Connected && Pause == PauseState::Running && Dtr &&
           InPollable && InFd >= 0;
    // Output waits only when the host refused it (or the I/O thread is writing it now).
    bool write = OutputWaitingLocked() && AnyThreadMayWriteLocked();
    if (!read && !write)
        return watch;
    MainReads = read;
    MainWrites = write;
    ApplyInterest();
    watch.Input = read ? InFd : -1;
    watch.Output = write ? OutFd : -1;
    return watch;
}

void FdLine::EndWatch(bool readable, bool writable)
{
    if (readable) {
        ReadingHere here(this);
        bool fed = FeedPending();
        ReadResult result = fed ? ReadFromHost(Sink->ReceiveRoom()) : ReadResult::Nothing;
        if (result == ReadResult::HungUp)
            (void)FeedPending();
    }
    // Before the I/O thread watches the output again: the blocks the room notice hands
    // over are written here, or wait for the one change of its epoll set below.
    if (writable && !WriteStep()) {
        ReadingHere here(this);
        (void)FeedPending();
    }
    bool wake;
    {
        std::lock_guard lock(Mutex);
        // The I/O thread's last round found no room, or a read left input for it: it
        // plans again, as the UART's notice of room would have had it.
        wake = MainReads && !IoWantsRead && LinePhase == Phase::Connected;
        MainReads = false;
        MainWrites = false;
        ApplyInterest();
    }
    if (!wake) {
        std::lock_guard reading(ReadMutex);
        wake = !Pending.empty();
    }
    if (wake)
        WakeIoThread();
}

// Settles a pending pause and sees the shared state once for the round; with the write
// lock too, so that a pause is settled with no write step under way.
FdLine::RoundView FdLine::TakeOutput()
{
    std::lock_guard writing(WriteMutex);
    std::lock_guard lock(Mutex);
    RoundView view;
    view.Down = LinePhase == Phase::Down;
    if (view.Down) {
        Writing.clear();
        WriteOffset = 0;
    }
    view.OutputWaiting = OutputWaitingLocked();
    if (Pause == PauseState::Draining || Pause == PauseState::DrainAbandoned) {
        Pause = NextPauseState(Pause, view.OutputWaiting ? PauseEvent::OutputLeft
                                                         : PauseEvent::OutputWritten);
        if (Pause == PauseState::Paused)
            Changed.notify_all();
    }
    view.TellRoom = TakeRoomNoticeLocked();
    view.Pause = Pause;
    view.Dtr = Dtr;
    view.DtrLowSince = DtrLowSince;
    return view;
}

// A line that is stopping writes what it still has, for a while; true when it may end.
bool FdLine::StopDrained(IoState& io, const RoundView& view, Clock::time_point now)
{
    if (!io.FinishingWrites) {
        io.FinishingWrites = true;
        io.DrainDeadline = now + StopDrainTime;
    }
    return !view.OutputWaiting || now >= io.DrainDeadline;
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

FdLine::HostWait FdLine::PlanWait(const IoState& io, const RoundView& view, bool pending,
                                  size_t room, Clock::time_point now)
{
    HostWait wait;
    wait.Read = !view.Down && view.Pause == PauseState::Running && !pending && room > 0;
    wait.Write = !view.Down && view.Pause != PauseState::Paused && view.OutputWaiting;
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

// Sets the epoll set to the round's wishes and waits; `readable` and `writable` say what
// the host is ready for (a descriptor epoll cannot watch always is).
void FdLine::WaitForHost(const HostWait& wait, bool& woken, bool& readable, bool& writable)
{
    bool readNow;
    bool writeNow;
    {
        std::lock_guard lock(Mutex);
        IoWantsRead = wait.Read;
        ApplyInterest();
        readNow = wait.Read && !InPollable;
        writeNow = wait.Write && !(OutFd == InFd ? InPollable : OutPollable);
    }
    woken = false;
    readable = readNow;
    writable = writeNow;
    epoll_event events[3];
    int count = epoll_wait(EpollFd, events, 3, readNow || writeNow ? 0 : wait.TimeoutMs);
    for (int i = 0; i < count; ++i) {
        uint32_t tag = events[i].data.u32;
        uint32_t got = events[i].events;
        if (tag == WakeTag) {
            woken = true;
            continue;
        }
        if ((tag & InTag) && (got & (EPOLLIN | EPOLLHUP | EPOLLERR)))
            readable = true;
        if ((tag & OutTag) && (got & (EPOLLOUT | EPOLLHUP | EPOLLERR)))
            writable = true;
    }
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

// Feeds what waits in Pending while the UART has room; true when nothing is left.
bool FdLine::FeedPending()
{
    std::lock_guard reading(ReadMutex);
    if (Pending.empty())
        return true;
    size_t room = Sink->ReceiveRoom();
    if (room == 0)
        return false;
    size_t fed = FeedUart(Pending.data(), Pending.size(), room);
    Pending.erase(Pending.begin(), Pending.begin() + long(fed));
    return Pending.empty();
}

// The read step, on either thread: reads a block while the UART has room; what the UART
// does not take at once waits in Pending (nothing read is ever dropped), and nothing more
// is read until it has gone.
FdLine::ReadResult FdLine::ReadFromHost(size_t room)
{
    {
        ReadingHere here(this);
        std::lock_guard reading(ReadMutex);
        if (!Pending.empty() || room == 0)
            return ReadResult::Nothing;
        uint8_t raw[ReadChunk];
        ssize_t n =
            InIsSocket ? recv(InFd, raw, sizeof raw, MSG_DONTWAIT) : read(InFd, raw, sizeof raw);
        if (n > 0) {
            const uint8_t* data = nullptr;
            size_t length = DecodeFromHost(raw, size_t(n), data);
            // The UTF-8 codec can give more bytes than were read (a character written
            // alike in several): what the UART has no room for waits in Pending, as the
            // rest of a block does.
            size_t fed = FeedUart(data, length, room);
            if (length > fed)
                Pending.insert(Pending.end(), data + fed, data + length);
            return ReadResult::Data;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return ReadResult::Nothing;
    }
    BeginHangUp();   // end of file or a dead line: the far end hung up
    return ReadResult::HungUp;
}

void FdLine::Run()
{
    // A write to a pipe whose reader is gone must come back as EPIPE, not end the
    // program: block SIGPIPE for this thread (the signal is sent to the writing thread).
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    pthread_setname_np(pthread_self(), "line-io");   // for the sysop's ps and top
    LineOfThisThread = this;

    IoState io;
    io.HasModemLines = !Options.EmulatesModem;
    io.NextModemPoll = Clock::now();
    io.LastActivity = Clock::now();

    for (;;) {
        RoundView view = TakeOutput();
        if (view.TellRoom)
            Sink->TransmitRoom();
        auto now = Clock::now();
        if (view.Pause == PauseState::Stopping && StopDrained(io, view, now))
            return;

        if (!view.Down && Options.EmulatesModem && !view.Dtr &&
            now - view.DtrLowSince >= DtrHangUpTime) {
            BeginHangUp();
            continue;
        }
        if (!view.Down && io.HasModemLines && now >= io.NextModemPoll)
            PollModemLines(io, now);

        bool pending;
        {
            std::lock_guard reading(ReadMutex);
            pending = !Pending.empty();
        }
        size_t room = 0;
        if (view.Pause == PauseState::Running && (pending || !view.Down))
            room = Sink->ReceiveRoom();
        if (pending && room > 0) {
            (void)FeedPending();
            continue;
        }

        HostWait wait = PlanWait(io, view, pending, room, now);
        bool woken;
        bool readable;
        bool writable;
        WaitForHost(wait, woken, readable, writable);
        if (woken) {
            io.LastActivity = Clock::now();
            if (io.NextModemPoll > io.LastActivity + ModemPollTime)
                io.NextModemPoll = io.LastActivity + ModemPollTime;   // back to the quick pace
            uint64_t count;
            ssize_t ignored = read(WakeFd, &count, sizeof count);
            (void)ignored;
        }
        if (wait.Read && readable) {
            ReadResult result = ReadFromHost(room);
            if (result == ReadResult::HungUp)
                continue;   // the next round sees the line down
            if (result == ReadResult::Data)
                io.LastActivity = Clock::now();
        }
        // Also room the round did not plan for: Send asks the epoll set for it itself.
        if (writable)
            (void)WriteStep();
    }
}
