// Twin UARTs: one takes each burst of writes with OutBurst, the other the same writes one
// Out at a time, as many as the burst took; between bursts both get the same register
// accesses and line events. Any difference a program (a register read, the IRQ line) or
// the host line (bytes, their order, DTR/RTS, rates, word of room) can see stops the run, and so
// does a burst that stopped short with THR not full.
// Input: a flags byte (bit 0: an 8250/16450; bit 1: a line without a rate), then
// operations of three bytes: what, a register or a count, a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>
#include "platform/uart/uart_device.h"

namespace {

class TwinLine : public HostLine {
  public:
    explicit TwinLine(bool hasRate) : Rated(hasRate) {}
    bool Start(LineSink*) override { return true; }
    void Stop() override {}
    bool Send(const uint8_t* bytes, size_t count) override
    {
        if (Full)
            return false;
        Sent.insert(Sent.end(), bytes, bytes + count);
        return true;
    }
    void SetControl(bool dtr, bool rts) override { Control.push_back(uint8_t(dtr | rts << 1)); }
    ModemLines Lines() override { return ModemLines{true, true, true, false}; }
    void SetRate(uint32_t bitsPerSecond) override { Rates.push_back(bitsPerSecond); }
    bool HasRate() override { return Rated; }
    int PauseForChild() override { return -1; }
    void ResumeAfterChild() override {}
    void Poke() override { ++Pokes; }

    const bool Rated;
    bool Full = false;
    std::vector<uint8_t> Sent;
    std::vector<uint8_t> Control;
    std::vector<uint32_t> Rates;
    int Pokes = 0;
};

struct Twin {
    TwinLine* Line;
    std::unique_ptr<Uart16550> Uart;
    size_t RoomBefore = 0;   // the receiver's room and the pokes before an operation
    int PokesBefore = 0;

    Twin(UartModel model, bool hasRate)
    {
        auto line = std::make_unique<TwinLine>(hasRate);
        Line = line.get();
        Uart = std::make_unique<Uart16550>(-1, std::move(line), model, UartTimer::Manual);
        if (!Uart->StartLine())
            std::abort();
    }
};

void MustMatch(bool same)
{
    if (!same)
        std::abort();
}

void Compare(Twin& burst, Twin& single)
{
    MustMatch(burst.Uart->IrqAsserted() == single.Uart->IrqAsserted());
    MustMatch(burst.Uart->TransmitterHolds() == single.Uart->TransmitterHolds());
    MustMatch(burst.Line->Sent == single.Line->Sent);
    MustMatch(burst.Line->Control == single.Line->Control);
    MustMatch(burst.Line->Rates == single.Line->Rates);
}

// Pokes are hints that the receiver has room again: a burst gives at most one for all
// its writes, where the same writes one by one may give one each, so only the last word
// counts: a receiver that has room again after an operation said so.
void CheckRoomWasTold(Twin& t)
{
    if (t.Uart->ReceiveRoom() > 0 && t.RoomBefore == 0)
        MustMatch(t.Line->Pokes > t.PokesBefore);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    UartModel model = (data[0] & 1) ? UartModel::Uart16450 : UartModel::Uart16550A;
    bool hasRate = (data[0] & 2) == 0;
    Twin burst(model, hasRate);
    Twin single(model, hasRate);
    Twin* both[] = {&burst, &single};
    for (size_t i = 1; i + 2 < size; i += 3) {
        uint8_t what = data[i];
        uint8_t reg = data[i + 1] & 7;
        uint8_t value = data[i + 2];
        for (Twin* t : both) {
            t->RoomBefore = t->Uart->ReceiveRoom();
            t->PokesBefore = t->Line->Pokes;
        }
        switch (what % 9) {
        case 0:
            for (Twin* t : both)
                t->Uart->Out(reg, value);
            break;
        case 1: MustMatch(burst.Uart->In(reg) == single.Uart->In(reg)); break;
        case 2:
        case 3: {
            std::vector<uint8_t> bytes(data[i + 1] % 48);
            for (size_t k = 0; k < bytes.size(); ++k)
                bytes[k] = uint8_t(value + k * 7);
            uint16_t offset = (what & 0x10) ? UART_TX : reg;
            size_t taken = burst.Uart->OutBurst(offset, bytes.data(), bytes.size());
            MustMatch(taken <= bytes.size());
            for (size_t k = 0; k < taken; ++k)
                single.Uart->Out(offset, bytes[k]);
            if (taken < bytes.size()) {
                // Only THR stops a burst, and only when it is full: both say so alike.
                uint8_t lsr = burst.Uart->In(UART_LSR);
                MustMatch(lsr == single.Uart->In(UART_LSR));
                MustMatch((lsr & UART_LSR_THRE) == 0);
            }
            break;
        }
        case 4: {
            // Many bytes one by one into both, to reach a full block.
            for (int k = 0; k < value * 32; ++k)
                for (Twin* t : both)
                    t->Uart->Out(UART_TX, uint8_t(k));
            break;
        }
        case 5: {
            size_t room = burst.Uart->ReceiveRoom();
            MustMatch(room == single.Uart->ReceiveRoom());
            uint8_t bytes[4] = {value, uint8_t(value + 1), uint8_t(value + 2), uint8_t(value + 3)};
            size_t n = reg % 5 < room ? reg % 5 : room;
            for (Twin* t : both)
                t->Uart->Received(bytes, n);
            break;
        }
        case 6:
            for (Twin* t : both) {
                if (value & 0x80)
                    t->Uart->ExpireCharacterTimer();
                else
                    t->Uart->ModemLinesChanged(ModemLines{bool(value & 1), bool(value & 2),
                                                          bool(value & 4), bool(value & 8)});
            }
            break;
        case 7:
            for (Twin* t : both) {
                t->Line->Full = (value & 1) != 0;
                if (!t->Line->Full)
                    t->Uart->TransmitRoom();
            }
            break;
        case 8:
            for (Twin* t : both)
                t->Uart->FlushTransmitter();
            break;
        }
        Compare(burst, single);
        for (Twin* t : both)
            CheckRoomWasTold(*t);
    }
    // What is still held reaches the line alike in both.
    for (Twin* t : both) {
        t->Line->Full = false;
        t->Uart->TransmitRoom();
        t->Uart->FlushTransmitter();
    }
    Compare(burst, single);
    return 0;
}
