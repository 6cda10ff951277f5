// The interrupt vector table and the BIOS handlers the machine starts with.
#include "platform/machine/vectors.h"
#include <atomic>
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"

namespace {

std::atomic<InterruptHandler> Vectors[256];
std::atomic<uint32_t> BiosTicks{0};

// INT 08h: the BIOS counts the tick, lets the program's 1Ch hook run, then ends the
// interrupt at the PIC (the IBM BIOS sends its EOI after INT 1Ch returns).
void BiosTimerHandler()
{
    BiosTicks.fetch_add(1, std::memory_order_relaxed);
    CallInterrupt(UserTickVector);
    OutPort(PicCommandPort, PicEoi);
}

void BiosUserTick() {}

// The BIOS's handler for a hardware interrupt nobody claimed: acknowledge it, so that
// one stray IRQ does not block every later one.
void BiosUnclaimedIrq() { OutPort(PicCommandPort, PicEoi); }

}   // namespace

InterruptHandler GetVector(uint8_t number) { return Vectors[number].load(); }

void SetVector(uint8_t number, InterruptHandler handler) { Vectors[number].store(handler); }

void CallInterrupt(uint8_t number)
{
    InterruptHandler handler = Vectors[number].load();
    if (handler == nullptr)
        return;
    InterruptGuard guard;
    handler();
}

uint32_t BiosTickCount() { return BiosTicks.load(std::memory_order_relaxed); }

void InstallBiosVectors()
{
    for (auto& vector : Vectors)
        vector.store(nullptr);
    for (int irq = 1; irq < 8; ++irq)
        Vectors[IrqVectorBase + irq].store(BiosUnclaimedIrq);
    Vectors[TimerVector].store(BiosTimerHandler);
    Vectors[UserTickVector].store(BiosUserTick);
    BiosTicks.store(0);
}
