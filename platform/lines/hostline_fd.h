// What every host line on a file descriptor shares: one I/O thread that reads while the
// UART has room, writes what the UART sent, runs the telnet codec, and, for
// endpoints that stand in for a modem, hangs up like a Hayes modem after a call.
// The endpoint kinds (hostline_stream.cpp, hostline_serial.cpp) add how they open,
// hang up, report modem lines and set the rate.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>
#include "platform/lines/hostline.h"
#include "platform/lines/telnet.h"
#include "platform/machine/idle.h"

// Whether the I/O thread may use the descriptors, as a child program borrows them.
enum class PauseState {
    Running,          // reading and writing
    Draining,         // a child wants the line: queued output is written, nothing read
    DrainAbandoned,   // the far end took too long: the child gets the line regardless
    Paused,           // the child has the line; the thread touches nothing
    Stopping,         // the line is ending: the thread writes what it can, then ends
};
enum class PauseEvent {
    ChildWantsLine,   // PauseForChild
    DrainTimedOut,    // PauseForChild gave up waiting for the queue to go out
    OutputLeft,       // the I/O thread still has bytes to write
    OutputWritten,    // the I/O thread has nothing left to write
    ChildDone,        // ResumeAfterChild
    Stop,             // Stop
};
PauseState NextPauseState(PauseState state, PauseEvent event);

struct FdLineOptions {
    bool Telnet = false;
    // Carrier while connected, hang-up on DTR low and NO CARRIER (sockets, stdio).
    bool EmulatesModem = true;
    Utf8Mode Utf8 = Utf8Mode::Off;
};

// Who reads and writes: a line that stands in for a modem lets the main program's sleep
// watch its input descriptor, and its output socket while output the host refused waits
// (IdleWatcher); the I/O thread stops watching them meanwhile, so a key or room to write
// wakes the main thread alone and is handled there. The I/O thread reads and writes while
// the program is busy, writes alone to descriptors that are not sockets, lends the line to
// a child, and watches a device's modem lines. A read step on either thread holds
// ReadMutex and a write step WriteMutex, so bytes go in order whichever thread moved them.
class FdLine : public HostLine, private IdleWatcher {
  public:
    static constexpr std::chrono::milliseconds DtrHangUpTime{50};
    static constexpr std::chrono::milliseconds ModemPollTime{20};
    // A line with nothing going on for IdleAfter is polled less often: a port nobody uses
    // (a local session on a machine with a serial port) must cost no CPU to speak of.
    static constexpr std::chrono::milliseconds IdleModemPollTime{500};
    static constexpr std::chrono::milliseconds IdleAfter{2000};
    // How long Stop and PauseForChild keep writing what is still queued for a far end
    // that does not read; then they go on without it.
    static constexpr std::chrono::milliseconds StopDrainTime{2000};
    // What the UART may queue before Send refuses: a caller who stops reading holds the
    // door's output here (and in the batch being written), never in a growing queue.
    static constexpr size_t OutQueueLimit = size_t(32) * 1024;

    FdLine(int inFd, int outFd, FdLineOptions options);
    ~FdLine() override;

    bool Start(LineSink* sink) override;
    void Stop() override;
    bool Send(const uint8_t* bytes, size_t count) override;
    void SetControl(bool dtr, bool rts) override;
    ModemLines Lines() override;
    void SetRate(uint32_t) override {}
    bool HasRate() override { return !Options.EmulatesModem; }
    bool TranslatesUtf8() override { return Utf8.Translating(); }
    int PauseForChild() override;
    void ResumeAfterChild() override;
    void Poke() override;

    // The far end has gone (or DTR hung the line up); for tests.
    bool IsDown();

  protected:
    // Ends the call on the host side (shutdown, close). Called once, on the thread that
    // found the call over (the I/O thread, or the main thread reading in its sleep).
    virtual void HangUpHost() {}
    // Reads the host's modem lines; false when the host has none (then DCD, CTS, DSR on).
    virtual bool ReadHostModemLines(ModemLines&) { return false; }
    // DTR and RTS to the host (a device's real lines).
    virtual void WriteHostControl(bool, bool) {}
    // Undoes what opening did (termios, descriptors); called once from the destructor
    // or Stop, after the I/O thread has ended.
    virtual void CloseHost() {}
    // Before and after a child program uses the descriptors directly.
    virtual void LendToChild() {}
    virtual void TakeBackFromChild() {}
    int ChildFd() const { return InFd; }
    void FinishHost();

    const int InFd;
    const int OutFd;

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t ReadChunk = 4096;
    enum class Phase { Connected, Down };

    // The I/O thread's own state from round to round; only that thread touches it.
    struct IoState {
        bool HasModemLines = false;
        Clock::time_point NextModemPoll{};
        Clock::time_point LastActivity{};   // the last byte either way, or a UART wake-up
        bool FinishingWrites = false;       // stopping: writing out what is left
        Clock::time_point DrainDeadline{};
    };
    // What one round saw of the shared state, taken under the mutex.
    struct RoundView {
        PauseState Pause = PauseState::Running;
        bool Down = false;
        bool OutputWaiting = false;   // bytes not written yet, in the batch or the queue
        bool Dtr = true;
        Clock::time_point DtrLowSince{};
        bool TellRoom = false;   // a refused sender may go on now
    };
    // What the round waits for in epoll_wait(2).
    struct HostWait {
        bool Read = false;
        bool Write = false;
        int TimeoutMs = -1;
    };
    enum class ReadResult { Nothing, Data, HungUp };

    void Run();
    RoundView TakeOutput();
    bool StopDrained(IoState& io, const RoundView& view, Clock::time_point now);
    void PollModemLines(IoState& io, Clock::time_point now);
    HostWait PlanWait(const IoState& io, const RoundView& view, bool pending, size_t room,
                      Clock::time_point now);
    void WaitForHost(const HostWait& wait, bool& woken, bool& readable, bool& writable);
    ReadResult ReadFromHost(size_t room);
    bool FeedPending();
    size_t FeedUart(const uint8_t* data, size_t length, size_t room);
    void EncodeForHost(const uint8_t* bytes, size_t count);
    size_t DecodeFromHost(const uint8_t* raw, size_t count, const uint8_t*& data);
    void BeginHangUp();
    void WakeIoThread();
    void ApplyInterest();
    void SetInterest(int fd, uint32_t want, uint32_t tag, bool park, uint32_t& mask,
                     bool& pollable);
    IdleWatch BeginWatch() override;
    void EndWatch(bool readable, bool writable) override;
    bool WriteToHost(bool& tellRoom);
    bool WriteStep();
    bool WriteSome(const uint8_t* data, size_t length, size_t& written);
    bool AnyThreadMayWriteLocked() const;
    bool OutputWaitingLocked() const { return HostWriting || !OutQueue.empty(); }
    bool TakeRoomNoticeLocked();
    void SetBlocking(bool blocking);

    const FdLineOptions Options;
    LineSink* Sink = nullptr;
    std::thread Thread;
    int WakeFd = -1;
    int EpollFd = -1;
    bool Watched = false;   // registered as the main program's idle watcher
    bool HostClosed = false;
    int InFlags = -1;
    int OutFlags = -1;
    bool InIsSocket = false;
    bool OutIsSocket = false;

    std::mutex ReadMutex;   // a read step; guards the decoders and Pending
    // For the UART: what a read brought that it had no room for yet, and what the line
    // says itself (NO CARRIER); nothing more is read until it has gone.
    std::vector<uint8_t> Pending;
    TelnetDecoder Decoder;
    std::vector<uint8_t> Utf8Decoded;   // DecodeFromHost's
    uint8_t Decoded[ReadChunk] = {};    // DecodeFromHost's output

    // A write step; guards the batch. Taken before Mutex, never inside it.
    std::mutex WriteMutex;
    std::vector<uint8_t> Writing;   // taken from OutQueue, being written
    size_t WriteOffset = 0;         // how much of Writing has gone

    std::mutex Mutex;   // guards what follows
    std::condition_variable Changed;
    std::vector<uint8_t> OutQueue;
    bool HostWriting = false;   // the batch holds bytes not written yet (changed by a write step)
    bool SendRefused = false;   // Send found OutQueue full; the sink waits for TransmitRoom
    PauseState Pause = PauseState::Running;
    bool Dtr = true;
    std::chrono::steady_clock::time_point DtrLowSince{};
    Phase LinePhase = Phase::Connected;
    ModemLines Current;
    // The codec's encoder is used under Mutex, its decoder under ReadMutex.
    Utf8Codec Utf8;
    std::vector<uint8_t> Utf8Encoded;   // EncodeForHost's
    // What the I/O thread's epoll set asks of the descriptors: its own round's wish to read
    // and room for any output that waits, less what the main program's sleep watches; a
    // descriptor epoll cannot watch (a regular file) counts as always ready, as poll(2) has it.
    bool IoWantsRead = false;
    bool MainReads = false;    // the main program's sleep watches InFd
    bool MainWrites = false;   // the main program's sleep watches OutFd
    uint32_t InMask = 0;       // as registered: 0 out of the set, EPOLLET alone parked
    uint32_t OutMask = 0;
    bool InPollable = true;
    bool OutPollable = true;
};

// The kinds of endpoint, for OpenHostLine.
std::unique_ptr<HostLine> OpenStreamLine(std::string_view kind, const EndpointOptions& options,
                                         std::string& error);
std::unique_ptr<HostLine> OpenSerialLine(std::string_view path, const EndpointOptions& options,
                                         std::string& error);
