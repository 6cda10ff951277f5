// What every host line on a file descriptor shares: one I/O thread that reads only what
// the UART has room for, writes what the UART sent, runs the telnet codec, and, for
// endpoints that stand in for a modem, hangs up like a Hayes modem after a call.
// The endpoint kinds (hostline_stream.cpp, hostline_serial.cpp) add how they open,
// hang up, report modem lines and set the rate.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>
#include "platform/hostline.h"
#include "platform/telnet.h"

struct FdLineOptions {
    bool Telnet = false;
    // Carrier while connected, hang-up on DTR low and NO CARRIER (sockets, stdio).
    bool EmulatesModem = true;
};

class FdLine : public HostLine {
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

    FdLine(int inFd, int outFd, FdLineOptions options);
    ~FdLine() override;

    bool Start(LineSink* sink) override;
    void Stop() override;
    void Send(const uint8_t* bytes, size_t count) override;
    void SetControl(bool dtr, bool rts) override;
    ModemLines Lines() override;
    void SetRate(uint32_t) override {}
    int PauseForChild() override;
    void ResumeAfterChild() override;
    void Poke() override;

    // The far end has gone (or DTR hung the line up); for tests.
    bool IsDown();

  protected:
    // Ends the call on the host side (shutdown, close). Called once, on the I/O thread.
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
    enum class Phase { Connected, Down };
    void Run();
    void BeginHangUp(std::vector<uint8_t>& inject);
    bool WriteSome(std::vector<uint8_t>& writing, size_t& offset);
    void SetBlocking(bool blocking);

    const FdLineOptions Options;
    LineSink* Sink = nullptr;
    std::thread Thread;
    int WakeFd = -1;
    bool HostClosed = false;
    int InFlags = -1;
    int OutFlags = -1;
    bool InIsSocket = false;
    bool OutIsSocket = false;

    std::mutex Mutex;   // guards what follows
    std::condition_variable Changed;
    std::vector<uint8_t> OutQueue;
    bool Stopping = false;
    bool PauseRequested = false;
    bool Paused = false;
    bool PauseForced = false;   // the far end would not take the queue in time
    bool Dtr = true;
    std::chrono::steady_clock::time_point DtrLowSince{};
    Phase LinePhase = Phase::Connected;
    ModemLines Current;
    TelnetDecoder Decoder;
};

// The kinds of endpoint, for OpenHostLine.
std::unique_ptr<HostLine> OpenStreamLine(std::string_view kind, bool telnet, std::string& error);
std::unique_ptr<HostLine> OpenSerialLine(std::string_view path, bool telnet, std::string& error);
