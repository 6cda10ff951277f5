// A host line that records what the UART does to it and lets a test play the far end.
#pragma once
#include <atomic>
#include <mutex>
#include <vector>
#include "platform/lines/hostline.h"

class FakeLine : public HostLine {
  public:
    bool Start(LineSink* sink) override
    {
        Sink = sink;
        return true;
    }
    void Stop() override { Sink = nullptr; }
    bool Send(const uint8_t* bytes, size_t count) override
    {
        std::lock_guard lock(Mutex);
        ++SendCalls;
        if (Full)
            return false;
        Sent.insert(Sent.end(), bytes, bytes + count);
        return true;
    }
    void SetControl(bool dtr, bool rts) override
    {
        std::lock_guard lock(Mutex);
        Dtr = dtr;
        Rts = rts;
        ++ControlCalls;
    }
    ModemLines Lines() override { return Initial; }
    void SetRate(uint32_t bitsPerSecond) override
    {
        std::lock_guard lock(Mutex);
        Rates.push_back(bitsPerSecond);
    }
    int PauseForChild() override { return -1; }
    void ResumeAfterChild() override {}
    void Poke() override { ++Pokes; }

    // Offers bytes as a well-behaved line does: never more than the room.
    size_t Offer(const std::vector<uint8_t>& bytes)
    {
        size_t room = Sink->ReceiveRoom();
        size_t n = room < bytes.size() ? room : bytes.size();
        Sink->Received(bytes.data(), n);
        return n;
    }

    std::mutex Mutex;
    LineSink* Sink = nullptr;
    ModemLines Initial;
    std::vector<uint8_t> Sent;
    bool Full = false;   // Send refuses, as a line whose far end stopped reading
    int SendCalls = 0;
    std::vector<uint32_t> Rates;
    bool Dtr = false;
    bool Rts = false;
    int ControlCalls = 0;
    std::atomic<int> Pokes{0};
};
