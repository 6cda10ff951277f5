// The interrupt thread, the master 8259 and the PIT. A hardware interrupt is delivered in
// one of two places, both holding the interrupt lock for the whole handler: on the
// interrupt thread, or on a thread that enables interrupts again with a request pending
// (DeliverPendingInterrupts, from its outermost EnableInterrupts). Either takes a
// deliverable request, marks it in service and runs vector 8 + IRQ.
//
// Lock order: interrupt lock, then a device's own lock, then the PIC's mutex. Devices
// call SetIrqLine with their own lock held, so the PIC's mutex is never held while
// taking anything else, and the thread never waits for the interrupt lock holding it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/idle.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"
#include "platform/machine/vectors.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// After POST the AT BIOS leaves the timer, keyboard, cascade and floppy IRQs enabled
// and the serial and printer ones masked; a DOS driver unmasks its own.
constexpr uint8_t PicResetMask = 0xB8;
constexpr uint8_t PicOcw3 = 0x08;               // bits 4-3 = 01: operation command word 3
constexpr uint8_t PicOcw3ReadRegister = 0x02;   // RR: the next bit chooses the register
constexpr uint8_t PicOcw3ReadIsr = 0x01;        // RIS: ISR rather than IRR
constexpr uint8_t PicSpecificEoi = 0x60;        // with the IRQ number in bits 0-2

// A Real clock that fell further behind than this (a suspended host, a long stall of
// the main program with interrupts disabled) drops the rest rather than bursting.
constexpr uint64_t MaxCatchUpTicks = 4;
// The longest a declared wait holds the ticks back (about a minute): what is owed then is
// delivered in a burst that stays short, and a clock the program forgot to declare for is
// at most this late.
constexpr uint32_t MaxDeferredTicks = 1092;

struct PicState {
    std::mutex Mutex;
    std::condition_variable Wake;      // the interrupt thread: something to look at
    std::condition_variable Settled;   // StepClock: a handler ended or a register changed
    int SettledWaiters = 0;            // notified only when someone waits
    uint8_t Irr = 0;
    uint8_t Imr = PicResetMask;
    uint8_t Isr = 0;
    uint8_t Lines = 0;      // the level each device drives on its IRQ line
    bool ReadIsr = false;   // what port 0x20 reads, as OCW3 chose
    int Serving = -1;       // the IRQ whose handler runs now
    bool Running = false;
    // The Real clock: tick k is due at RealStart + k periods.
    SteadyClock::time_point RealStart{};
    uint64_t RealTickIndex = 0;
    // A declared wait of the main thread: ticks before DeferUntil are not raised while
    // it lasts; they are owed, up to OwedThrough, and delivered in full when it ends.
    bool Deferring = false;
    uint64_t DeferUntil = 0;
    uint64_t OwedThrough = 0;
    // The tick the interrupt thread sleeps until (0: it is not sleeping on the clock).
    uint64_t SleepUntilTick = 0;
    // A declared wait ended while the interrupt thread slept for its deadline, and it was
    // left asleep (a key would otherwise cost a wake-up of it): the ticks that come due
    // until it next looks at the clock are owed too, not dropped as a stalled clock's.
    bool OweUntilLooked = false;
};

PicState Pic;
// Whether an unmasked request may be waiting: EnableInterrupts looks at this before it
// takes the PIC's mutex, as nearly every enable finds nothing to deliver. Written under
// the mutex; a request another thread raises wakes the interrupt thread regardless.
std::atomic<bool> RequestsPending{false};
std::atomic<bool> Stopping{false};
std::atomic<ClockMode> Mode{ClockMode::Real};
std::atomic<uint64_t> VirtualTicks{0};
std::atomic<uint64_t> VirtualDelayMs{0};
std::thread InterruptThread;
std::atomic<std::thread::id> InterruptThreadId{};
// The main thread's declarations for the wait it is about to begin (0: none).
uint32_t DeclaredTicks = 0;
// Set when a deferral begins; the main thread's return from the wait looks at the PIC only then.
std::atomic<bool> DeferralBegun{false};
// Pic.OweUntilLooked, for the main thread's next wait to see without the mutex.
std::atomic<bool> SleepsPastTicks{false};

void NoteRequestsLocked()
{
    RequestsPending.store((Pic.Irr & ~Pic.Imr) != 0, std::memory_order_relaxed);
}

void NotifySettledLocked()
{
    if (Pic.SettledWaiters > 0)
        Pic.Settled.notify_all();
}

void ResetRealClockLocked()
{
    Pic.RealStart = SteadyClock::now();
    Pic.RealTickIndex = 0;
    Pic.Deferring = false;
    Pic.DeferUntil = 0;
    Pic.OwedThrough = 0;
}

void ResetPicLocked()
{
    Pic.Irr = 0;
    Pic.Imr = PicResetMask;
    Pic.Isr = 0;
    Pic.Lines = 0;
    Pic.ReadIsr = false;
    Pic.Serving = -1;
    NoteRequestsLocked();
}

void PicChangedLocked()
{
    NoteRequestsLocked();
    Pic.Wake.notify_all();
    NotifySettledLocked();
}

int DeliverableLocked();
bool InlineDeliveryComing() { return InterruptsDisabledByThisThread() && !OnInterruptThread(); }

// After a register write or a request: the interrupt thread is woken only when there is
// something for it to deliver, and not when this thread's own EnableInterrupts will
// deliver it; each EOI and mask write would otherwise cost a wake-up of it and back.
void PicRegistersChangedLocked()
{
    NoteRequestsLocked();
    NotifySettledLocked();
    if (DeliverableLocked() >= 0 && !InlineDeliveryComing())
        Pic.Wake.notify_all();
}

// The lowest-numbered unmasked request, when nothing is in service; else -1.
int DeliverableLocked()
{
    if (Pic.Isr != 0)
        return -1;
    uint8_t pending = uint8_t(Pic.Irr & ~Pic.Imr);
    for (int irq = 0; irq < 8; ++irq) {
        if (pending & (1u << irq))
            return irq;
    }
    return -1;
}

// Non-specific EOI: the highest-priority bit in service, which is the lowest number.
void EndOfInterruptLocked()
{
    for (int irq = 0; irq < 8; ++irq) {
        if (Pic.Isr & (1u << irq)) {
            Pic.Isr = uint8_t(Pic.Isr & ~(1u << irq));
            return;
        }
    }
}

class PicDevice : public PortDevice {
  public:
    uint8_t In(uint16_t offset) override
    {
        std::lock_guard lock(Pic.Mutex);
        if (offset == 1)
            return Pic.Imr;
        return Pic.ReadIsr ? Pic.Isr : Pic.Irr;
    }

    void Out(uint16_t offset, uint8_t value) override
    {
        std::lock_guard lock(Pic.Mutex);
        if (offset == 1) {
            Pic.Imr = value;
            PicRegistersChangedLocked();
            return;
        }
        if (value == PicEoi) {
            EndOfInterruptLocked();
            PicRegistersChangedLocked();
            return;
        }
        if ((value & 0xF8) == PicSpecificEoi) {
            Pic.Isr = uint8_t(Pic.Isr & ~(1u << (value & 0x07)));
            PicRegistersChangedLocked();
            return;
        }
        if ((value & 0x18) == PicOcw3 && (value & PicOcw3ReadRegister) != 0)
            Pic.ReadIsr = (value & PicOcw3ReadIsr) != 0;
        // Initialisation words and the rotating forms of OCW2 are not used on this machine.
    }
};

PicDevice PicPorts;

// One tick lasts TickNsNumerator / PitInputHz nanoseconds (65536 / 1193182 seconds). The
// numerator is held in 128 bits so that neither conversion overflows before it divides.
constexpr unsigned __int128 TickNsNumerator = (unsigned __int128)65536u * 1000000000u;
constexpr unsigned PitInputHz = unsigned(PitHz);

SteadyClock::duration TickOffset(uint64_t tick)
{
    unsigned __int128 ns = tick * TickNsNumerator / PitInputHz;
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::nanoseconds(uint64_t(ns)));
}

uint64_t TicksAt(SteadyClock::time_point now)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - Pic.RealStart).count();
    if (ns <= 0)
        return 0;
    return uint64_t((unsigned __int128)uint64_t(ns) * PitInputHz / TickNsNumerator);
}

SteadyClock::time_point NextDeadlineLocked()
{
    return Pic.RealStart + TickOffset(Pic.RealTickIndex + 1);
}

void EndDeferralLocked(uint64_t due)
{
    if (!Pic.Deferring)
        return;
    Pic.Deferring = false;
    Pic.OwedThrough = std::max(Pic.OwedThrough, std::min(due, Pic.DeferUntil));
}

// The PIT's output rises once per period: each due tick requests IRQ 0. A tick that
// comes while the last one is still requested merges with it, as on the real part;
// ticks owed by a declared wait never merge, they wait their turn.
void RaiseDueTickLocked()
{
    SteadyClock::time_point now = SteadyClock::now();
    if (Pic.OweUntilLooked) {
        Pic.OweUntilLooked = false;
        SleepsPastTicks.store(false);
        Pic.OwedThrough = std::max(Pic.OwedThrough, TicksAt(now));
    }
    if (now < NextDeadlineLocked())
        return;
    uint64_t due = TicksAt(now);
    if (Pic.Deferring) {
        if (due < Pic.DeferUntil)
            return;
        EndDeferralLocked(due);
    }
    bool owed = Pic.RealTickIndex < Pic.OwedThrough;
    if (owed && (Pic.Irr & 0x01) != 0)
        return;
    // A clock behind by more than was owed on purpose (a suspended host) drops the rest.
    if (!owed && due > Pic.RealTickIndex + MaxCatchUpTicks)
        Pic.RealTickIndex = due - 1;
    ++Pic.RealTickIndex;
    Pic.Irr |= 0x01;
    NoteRequestsLocked();
}

// When the interrupt thread next needs to look at the clock.
SteadyClock::time_point ClockWakeLocked()
{
    Pic.SleepUntilTick = Pic.Deferring ? Pic.DeferUntil : Pic.RealTickIndex + 1;
    return Pic.RealStart + TickOffset(Pic.SleepUntilTick);
}

// The CPU's interrupt acknowledge: the request goes in service and its handler runs.
void AcknowledgeLocked(int irq)
{
    uint8_t bit = uint8_t(1u << irq);
    Pic.Isr |= bit;
    Pic.Irr = uint8_t(Pic.Irr & ~bit);
    Pic.Serving = irq;
    NoteRequestsLocked();
}

void HandlerDoneLocked()
{
    Pic.Serving = -1;
    NotifySettledLocked();
}

void RunHandler(int irq)
{
    InterruptHandler handler = GetVector(uint8_t(IrqVectorBase + irq));
    if (handler != nullptr)
        handler();
}

void InterruptThreadMain()
{
    InterruptThreadId.store(std::this_thread::get_id());
    std::unique_lock lock(Pic.Mutex);
    while (!Stopping.load()) {
        if (Mode.load() == ClockMode::Real)
            RaiseDueTickLocked();
        int irq = DeliverableLocked();
        if (irq < 0) {
            if (Mode.load() == ClockMode::Real)
                Pic.Wake.wait_until(lock, ClockWakeLocked());
            else
                Pic.Wake.wait(lock);
            Pic.SleepUntilTick = 0;
            continue;
        }
        lock.unlock();
        bool disabled = DisableInterruptsUnless(Stopping);
        lock.lock();
        if (!disabled)
            break;
        // The main program may have masked it or taken it meanwhile.
        irq = DeliverableLocked();
        if (irq < 0) {
            lock.unlock();
            EnableInterrupts();
            lock.lock();
            continue;
        }
        AcknowledgeLocked(irq);
        lock.unlock();
        RunHandler(irq);
        EnableInterrupts();
        SignalEvent();
        lock.lock();
        HandlerDoneLocked();
    }
    Pic.Serving = -1;
    NotifySettledLocked();
}

// Whether a tick requested by StepOneTick has come to rest: handled, or held back by the
// PIC until the program unmasks IRQ 0 or ends the interrupt in service.
bool TickSettledLocked()
{
    if (!Pic.Running || Stopping.load())
        return true;
    if (Pic.Serving == 0)
        return false;
    if ((Pic.Irr & 0x01) == 0)
        return true;
    if (Pic.Imr & 0x01)
        return true;
    return Pic.Isr != 0 && Pic.Serving < 0;
}

}   // namespace

void SetIrqLine(int irq, bool high)
{
    if (irq < 0 || irq > 7)
        return;
    uint8_t bit = uint8_t(1u << irq);
    std::lock_guard lock(Pic.Mutex);
    bool wasHigh = (Pic.Lines & bit) != 0;
    Pic.Lines = high ? uint8_t(Pic.Lines | bit) : uint8_t(Pic.Lines & ~bit);
    if (!high) {
        // A request whose line fell before it was acknowledged is withdrawn: the device
        // has nothing for a handler any more (the driver took it with interrupts off).
        if (wasHigh && (Pic.Irr & bit) != 0) {
            Pic.Irr = uint8_t(Pic.Irr & ~bit);
            NoteRequestsLocked();
        }
        return;
    }
    if (wasHigh)
        return;
    Pic.Irr |= bit;
    // A request raised with interrupts disabled on this thread is taken by its own
    // EnableInterrupts; waking the interrupt thread would only make it wait for the lock.
    PicRegistersChangedLocked();
}

bool DeliverPendingInterrupts()
{
    // A bound, so that a device that requests again at once cannot keep the main program
    // from running; what is left is taken by the interrupt thread.
    constexpr int MaxInlineHandlers = 8;
    bool delivered = false;
    if (!RequestsPending.load(std::memory_order_relaxed))
        return false;
    std::unique_lock lock(Pic.Mutex);
    for (int i = 0; i < MaxInlineHandlers; ++i) {
        if (!Pic.Running || Stopping.load() || Pic.Serving >= 0)
            break;
        int irq = DeliverableLocked();
        if (irq < 0)
            break;
        AcknowledgeLocked(irq);
        lock.unlock();
        RunHandler(irq);
        lock.lock();
        HandlerDoneLocked();
        delivered = true;
    }
    // Whatever is still requested is the interrupt thread's.
    if (DeliverableLocked() >= 0 || (Pic.Irr & ~Pic.Imr) != 0)
        Pic.Wake.notify_all();
    return delivered;
}

bool DeliverInterruptOf(int irq)
{
    if (!RequestsPending.load(std::memory_order_relaxed))
        return false;
    std::unique_lock lock(Pic.Mutex);
    bool delivered = false;
    if (Pic.Running && !Stopping.load() && Pic.Serving < 0 && DeliverableLocked() == irq) {
        AcknowledgeLocked(irq);
        lock.unlock();
        RunHandler(irq);
        lock.lock();
        HandlerDoneLocked();
        delivered = true;
    }
    if (DeliverableLocked() >= 0)
        Pic.Wake.notify_all();
    return delivered;
}

void PassPendingInterrupts()
{
    if (!RequestsPending.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(Pic.Mutex);
    if (DeliverableLocked() >= 0)
        Pic.Wake.notify_all();
}

uint8_t PicRequestBits()
{
    std::lock_guard lock(Pic.Mutex);
    return Pic.Irr;
}

uint8_t PicInServiceBits()
{
    std::lock_guard lock(Pic.Mutex);
    return Pic.Isr;
}

void SetClockMode(ClockMode mode)
{
    std::lock_guard lock(Pic.Mutex);
    Mode.store(mode);
    ResetRealClockLocked();
    PicChangedLocked();
}

ClockMode GetClockMode() { return Mode.load(); }

bool StepOneTick()
{
    std::unique_lock lock(Pic.Mutex);
    if (!Pic.Running || OnInterruptThread())
        return false;
    VirtualTicks.fetch_add(1);
    Pic.Irr |= 0x01;
    PicChangedLocked();
    ++Pic.SettledWaiters;
    Pic.Settled.wait(lock, [] { return TickSettledLocked(); });
    --Pic.SettledWaiters;
    return (Pic.Irr & 0x01) == 0;
}

void StepClock(uint32_t ticks)
{
    for (uint32_t i = 0; i < ticks; ++i)
        StepOneTick();
}

uint64_t MachineMs()
{
    if (Mode.load() == ClockMode::Real) {
        auto now = SteadyClock::now().time_since_epoch();
        return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    // ticks * 65536 / 1193182 seconds, in whole milliseconds.
    uint64_t tickMs = VirtualTicks.load() * 65536000u / 1193182u;
    return tickMs + VirtualDelayMs.load();
}

void AddVirtualMs(uint32_t ms) { VirtualDelayMs.fetch_add(ms); }

void InterruptsStart(ClockMode mode)
{
    InterruptsStop();
    {
        std::lock_guard lock(Pic.Mutex);
        ResetPicLocked();
        Mode.store(mode);
        ResetRealClockLocked();
        Pic.Running = true;
    }
    VirtualTicks.store(0);
    VirtualDelayMs.store(0);
    Stopping.store(false);
    AttachPorts(PicCommandPort, 2, &PicPorts);
    InterruptThread = std::thread(InterruptThreadMain);
    InterruptThreadId.store(InterruptThread.get_id());
}

void InterruptsStop()
{
    if (!InterruptThread.joinable())
        return;
    {
        std::lock_guard lock(Pic.Mutex);
        Stopping.store(true);
        Pic.Running = false;
        PicChangedLocked();
    }
    WakeInterruptLockWaiters();
    // A handler that ends the program runs on this thread: it cannot wait for itself.
    if (OnInterruptThread())
        InterruptThread.detach();
    else
        InterruptThread.join();
    InterruptThreadId.store(std::thread::id{});
    DetachPorts(PicCommandPort);
}

void NeedTickWithin(uint32_t ticks)
{
    if (!OnMainThread() || ticks == 0)
        return;
    if (DeclaredTicks == 0 || ticks < DeclaredTicks)
        DeclaredTicks = ticks;
}

// Under the PIC's mutex: periodic ticks again from the next one, as the interrupt thread
// may sleep for a deadline that a wait without a declaration cannot keep to.
static void ResumePeriodicTicksLocked()
{
    if (Pic.SleepUntilTick > Pic.RealTickIndex + 1 || DeliverableLocked() >= 0)
        Pic.Wake.notify_all();
}

static void ResumePeriodicTicks()
{
    if (!SleepsPastTicks.load())
        return;
    std::lock_guard lock(Pic.Mutex);
    ResumePeriodicTicksLocked();
}

void DeferTicksForWait()
{
    if (!OnMainThread())
        return;
    uint32_t declared = std::min(DeclaredTicks, MaxDeferredTicks);
    DeclaredTicks = 0;
    // A tick owed must be deliverable the moment the wait ends, on this thread.
    if (declared <= 1 || Mode.load() != ClockMode::Real || InterruptsDisabledByThisThread()) {
        ResumePeriodicTicks();
        return;
    }
    std::lock_guard lock(Pic.Mutex);
    if (!Pic.Running || Pic.RealTickIndex < Pic.OwedThrough) {
        ResumePeriodicTicksLocked();
        return;
    }
    // The count the program has seen lags the tick index by one still requested.
    uint64_t handled = Pic.RealTickIndex - ((Pic.Irr & 0x01) != 0 ? 1 : 0);
    Pic.Deferring = true;
    Pic.DeferUntil = handled + declared;
    DeferralBegun.store(true);
    // The interrupt thread learns of it when it next wakes, which is due anyway; only a
    // deadline before the one it sleeps for needs it now.
    if (Pic.SleepUntilTick != 0 && Pic.DeferUntil < Pic.SleepUntilTick)
        Pic.Wake.notify_all();
}

// After a declared wait the interrupt thread is left to sleep for its deadline: the
// program then runs, mostly for less than a tick, until its next wait, which declares
// again or asks for periodic ticks. What it misses meanwhile is owed, not lost.
static void LeaveTicksToDeadlineLocked()
{
    if (Pic.SleepUntilTick > Pic.RealTickIndex + 1) {
        Pic.OweUntilLooked = true;
        SleepsPastTicks.store(true);
    }
    if (DeliverableLocked() >= 0)
        Pic.Wake.notify_all();
}

void DeliverOwedTicks()
{
    if (!OnMainThread())
        return;
    DeclaredTicks = 0;
    // Also after a wait that began no deferral while the clock sleeps past the ticks the
    // program worked through: they are due to it now, as they would have been on time.
    if (!DeferralBegun.load() && !SleepsPastTicks.load())
        return;
    if (InterruptsDisabledByThisThread()) {
        // Not deliverable here: the interrupt thread delivers them when they are enabled.
        std::lock_guard lock(Pic.Mutex);
        DeferralBegun.store(false);
        EndDeferralLocked(TicksAt(SteadyClock::now()));
        LeaveTicksToDeadlineLocked();
        return;
    }
    DisableInterrupts();
    {
        std::unique_lock lock(Pic.Mutex);
        DeferralBegun.store(false);
        EndDeferralLocked(TicksAt(SteadyClock::now()));
        // The interrupt thread marks its handler done only after it has enabled interrupts
        // and woken this thread; with the lock held here it cannot start another, so the
        // owed ticks wait for that mark, not for it to deliver them one wake-up each.
        ++Pic.SettledWaiters;
        Pic.Settled.wait(lock, [] { return Pic.Serving < 0 || !Pic.Running || Stopping.load(); });
        --Pic.SettledWaiters;
        // One handler run per tick, in order, as the interrupt thread would have run them.
        while (Pic.Running && !Stopping.load() && Pic.Serving < 0 &&
               Mode.load() == ClockMode::Real) {
            RaiseDueTickLocked();
            if (DeliverableLocked() != 0)
                break;
            AcknowledgeLocked(0);
            lock.unlock();
            RunHandler(0);
            lock.lock();
            HandlerDoneLocked();
        }
        LeaveTicksToDeadlineLocked();
    }
    EnableInterrupts();
}

bool OnInterruptThread() { return InterruptThreadId.load() == std::this_thread::get_id(); }
