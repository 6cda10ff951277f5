#include "platform/hostline_fd.h"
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

namespace {

constexpr char NoCarrier[] = "\r\nNO CARRIER\r\n";
constexpr size_t ReadChunk = 4096;
constexpr size_t WriteChunk = 65536;
// Output shorter than this, just queued, waits GatherTime for more before it is written.
constexpr size_t GatherBytes = 4096;
constexpr std::chrono::microseconds GatherTime{100};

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

FdLine::FdLine(int inFd, int outFd, FdLineOptions options)
    : InFd(inFd), OutFd(outFd), Options(options)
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
        Stopping = true;
        PauseRequested = false;
        Paused = false;
    }
    Poke();
    Thread.join();
    FinishHost();
}

void FdLine::Send(const uint8_t* bytes, size_t count)
{
    bool wasEmpty;
    {
        std::lock_guard lock(Mutex);
        if (LinePhase == Phase::Down)
            return;   // after the hang-up output goes nowhere, as into an idle modem
        wasEmpty = OutQueue.empty();
        if (Options.Telnet)
            TelnetEncode(bytes, count, OutQueue);
        else
            OutQueue.insert(OutQueue.end(), bytes, bytes + count);
    }
    if (wasEmpty)
        Poke();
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
        PauseRequested = true;
        Poke();
        // The I/O thread first writes out what is queued, then stops touching the line;
        // a far end that takes nothing must not keep the child from starting.
        if (!Changed.wait_for(lock, StopDrainTime, [this] { return Paused || Stopping; })) {
            PauseForced = true;
            Poke();
            Changed.wait(lock, [this] { return Paused || Stopping; });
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
        PauseRequested = false;
        Paused = false;
        PauseForced = false;
    }
    Poke();
}

void FdLine::Poke()
{
    if (WakeFd < 0)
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
    inject.assign(NoCarrier, NoCarrier + sizeof NoCarrier - 1);
}

void FdLine::Run()
{
    // A write to a pipe whose reader is gone must come back as EPIPE, not end the
    // program: block SIGPIPE for this thread (the signal is sent to the writing thread).
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> writing;
    size_t offset = 0;
    std::vector<uint8_t> inject;
    uint8_t raw[ReadChunk];
    uint8_t decoded[ReadChunk];
    bool hasModemLines = !Options.EmulatesModem;
    auto nextModemPoll = Clock::now();
    auto lastActivity = Clock::now();   // the last byte either way, or a wake-up from the UART
    bool draining = false;
    bool gathering = false;
    Clock::time_point drainDeadline{};

    for (;;) {
        bool stopping, pauseRequested, paused, dtr, down;
        Clock::time_point dtrLowSince;
        {
            std::lock_guard lock(Mutex);
            down = LinePhase == Phase::Down;
            if (down) {
                writing.clear();
                offset = 0;
            }
            if (offset == writing.size()) {
                writing.clear();
                offset = 0;
                writing.swap(OutQueue);
                gathering = !writing.empty() && writing.size() < GatherBytes && !Stopping;
            }
            stopping = Stopping;
            pauseRequested = PauseRequested;
            if (pauseRequested && !Paused && (writing.empty() || PauseForced)) {
                Paused = true;
                Changed.notify_all();
            }
            paused = Paused;
            dtr = Dtr;
            dtrLowSince = DtrLowSince;
        }
        if (gathering) {
            // The door sends a byte at a time, a few hundred nanoseconds apart; a write(2)
            // per byte would cost the far end a wake-up each and the door most of its
            // time. A moment's wait gathers what follows into one write, far below what a
            // caller could notice.
            gathering = false;
            std::this_thread::sleep_for(GatherTime);
            std::lock_guard lock(Mutex);
            if (LinePhase != Phase::Down) {
                writing.insert(writing.end(), OutQueue.begin(), OutQueue.end());
                OutQueue.clear();
            }
        }
        auto now = Clock::now();
        if (stopping) {
            if (!draining) {
                draining = true;
                drainDeadline = now + StopDrainTime;
            }
            if (writing.empty() || now >= drainDeadline)
                return;
        }

        if (!down && Options.EmulatesModem && !dtr && now - dtrLowSince >= DtrHangUpTime) {
            BeginHangUp(inject);
            continue;
        }

        if (!down && hasModemLines && now >= nextModemPoll) {
            ModemLines host;
            if (ReadHostModemLines(host)) {
                bool changed;
                {
                    std::lock_guard lock(Mutex);
                    changed = host.Dcd != Current.Dcd || host.Cts != Current.Cts ||
                              host.Dsr != Current.Dsr || host.Ri != Current.Ri;
                    Current = host;
                }
                if (changed) {
                    lastActivity = now;
                    Sink->ModemLinesChanged(host);
                }
            } else {
                hasModemLines = false;
            }
            nextModemPoll =
                now + (now - lastActivity < IdleAfter ? ModemPollTime : IdleModemPollTime);
        }

        size_t room = 0;
        if (!stopping && !pauseRequested && (!inject.empty() || !down))
            room = Sink->ReceiveRoom();
        if (!inject.empty() && room > 0) {
            size_t n = room < inject.size() ? room : inject.size();
            Sink->Received(inject.data(), n);
            inject.erase(inject.begin(), inject.begin() + long(n));
            continue;
        }

        bool wantRead = !down && !stopping && !pauseRequested && inject.empty() && room > 0;
        bool wantWrite = !down && !paused && !writing.empty();
        pollfd fds[3];
        nfds_t nfds = 0;
        fds[nfds++] = {WakeFd, POLLIN, 0};
        int inIndex = -1;
        int outIndex = -1;
        if (wantRead) {
            inIndex = int(nfds);
            fds[nfds++] = {InFd, POLLIN, 0};
        }
        if (wantWrite) {
            if (inIndex >= 0 && OutFd == InFd) {
                outIndex = inIndex;
                fds[inIndex].events |= POLLOUT;
            } else {
                outIndex = int(nfds);
                fds[nfds++] = {OutFd, POLLOUT, 0};
            }
        }

        int timeoutMs = -1;
        auto consider = [&](Clock::time_point when) {
            int ms = MsUntil(when, now);
            if (timeoutMs < 0 || ms < timeoutMs)
                timeoutMs = ms;
        };
        if (!down && Options.EmulatesModem && !dtr)
            consider(dtrLowSince + DtrHangUpTime);
        if (!down && hasModemLines)
            consider(nextModemPoll);
        if (draining)
            consider(drainDeadline);

        int ready = poll(fds, nfds, timeoutMs);
        if (ready < 0)
            continue;   // EINTR
        if (fds[0].revents & POLLIN) {
            lastActivity = Clock::now();
            if (nextModemPoll > lastActivity + ModemPollTime)
                nextModemPoll = lastActivity + ModemPollTime;   // back to the quick pace
            uint64_t count;
            ssize_t ignored = read(WakeFd, &count, sizeof count);
            (void)ignored;
        }

        if (inIndex >= 0 && (fds[inIndex].revents & (POLLIN | POLLHUP | POLLERR))) {
            size_t want = room < sizeof raw ? room : sizeof raw;
            ssize_t n = InIsSocket ? recv(InFd, raw, want, MSG_DONTWAIT) : read(InFd, raw, want);
            if (n > 0) {
                lastActivity = Clock::now();
                const uint8_t* data = raw;
                size_t length = size_t(n);
                if (Options.Telnet) {
                    length = Decoder.Decode(raw, length, decoded);
                    data = decoded;
                }
                if (length > 0)
                    Sink->Received(data, length);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                BeginHangUp(inject);   // end of file or a dead line: the far end hung up
                continue;
            }
        }

        if (outIndex >= 0 && (fds[outIndex].revents & (POLLOUT | POLLHUP | POLLERR))) {
            if (!WriteSome(writing, offset))
                BeginHangUp(inject);   // EPIPE, ECONNRESET: nobody is listening any more
        }
    }
}
