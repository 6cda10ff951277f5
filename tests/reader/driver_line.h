// A host line a driver test plays the far end of: it records what the UART sends and
// offers bytes and modem lines as a modem would.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>
#include <gtest/gtest.h>
#include "platform/lines/hostline.h"
#include "platform/machine/idle.h"

class DriverTestLine : public HostLine {
  public:
    DriverTestLine()
    {
        Current.Dcd = true;
        Current.Cts = true;
        Current.Dsr = true;
    }
    bool Start(LineSink* sink) override
    {
        std::lock_guard lock(Mutex);
        Sink = sink;
        return true;
    }
    void Stop() override
    {
        std::lock_guard lock(Mutex);
        Sink = nullptr;
    }
    bool Send(const uint8_t* bytes, size_t count) override
    {
        {
            std::lock_guard lock(Mutex);
            if (Full)
                return false;   // a far end that reads nothing: the UART keeps its bytes
            Sent.insert(Sent.end(), bytes, bytes + count);
        }
        SentMore.notify_all();
        SignalEvent();
        return true;
    }
    // A line that has room again says so, as the real ones do.
    void SetFull(bool full)
    {
        LineSink* sink;
        {
            std::lock_guard lock(Mutex);
            Full = full;
            sink = Sink;
        }
        if (!full && sink != nullptr)
            sink->TransmitRoom();
    }
    void SetControl(bool dtr, bool rts) override
    {
        std::lock_guard lock(Mutex);
        Dtr = dtr;
        Rts = rts;
    }
    ModemLines Lines() override
    {
        std::lock_guard lock(Mutex);
        return Current;
    }
    void SetRate(uint32_t bitsPerSecond) override
    {
        std::lock_guard lock(Mutex);
        Rate = bitsPerSecond;
    }
    int PauseForChild() override { return -1; }
    void ResumeAfterChild() override {}
    void Poke() override {}

    // Offers what the receiver has room for; returns how many bytes it took.
    size_t Offer(const uint8_t* bytes, size_t count)
    {
        LineSink* sink = SinkNow();
        if (sink == nullptr)
            return 0;
        size_t room = sink->ReceiveRoom();
        size_t n = room < count ? room : count;
        if (n > 0)
            sink->Received(bytes, n);
        return n;
    }

    void SetCts(bool on) { SetLine(&ModemLines::Cts, on); }
    void SetDcd(bool on) { SetLine(&ModemLines::Dcd, on); }

    std::vector<uint8_t> SentBytes()
    {
        std::lock_guard lock(Mutex);
        return Sent;
    }
    // For a thread that may not idle (a test hook inside the door's own code): waits
    // until at least `count` bytes were sent. The limit only guards against a hung test.
    bool WaitForSent(size_t count)
    {
        std::unique_lock lock(Mutex);
        return SentMore.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return Sent.size() >= count; });
    }

  private:
    void SetLine(bool ModemLines::*which, bool on)
    {
        ModemLines lines;
        LineSink* sink;
        {
            std::lock_guard lock(Mutex);
            Current.*which = on;
            lines = Current;
            sink = Sink;
        }
        if (sink != nullptr)
            sink->ModemLinesChanged(lines);
    }
    LineSink* SinkNow()
    {
        std::lock_guard lock(Mutex);
        return Sink;
    }

    std::mutex Mutex;
    std::condition_variable SentMore;
    LineSink* Sink = nullptr;
    bool Full = false;
    ModemLines Current;
    std::vector<uint8_t> Sent;

  public:
    bool Dtr = false;
    bool Rts = false;
    uint32_t Rate = 0;
};

// Waits, idle, for a condition the interrupt handler brings about. The limit is only a
// guard against a hung test, far beyond any normal run; it measures nothing.
template <typename Condition> bool WaitFor(Condition condition)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        WaitForEvent();
    }
    return true;
}
