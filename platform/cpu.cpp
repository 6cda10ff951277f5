// The CPU's interrupt flag as one lock, recursive per thread. It is built from a mutex
// and a condition variable rather than a recursive_mutex so that the interrupt thread's
// wait for it can be cancelled: a program may halt with interrupts disabled, and the
// machine must still stop.
#include "platform/cpu.h"
#include <condition_variable>
#include <mutex>
#include <thread>
#include "platform/idle.h"
#include "platform/machine_internal.h"

namespace {

struct InterruptFlag {
    std::mutex Mutex;
    std::condition_variable Released;
    std::thread::id Owner{};   // no owner: interrupts enabled
    int Depth = 0;
};

InterruptFlag Cpu;
// This thread's share of Depth, readable without the mutex (by the PIC, under its own).
thread_local int HeldDepth = 0;

}   // namespace

void DisableInterrupts()
{
    std::unique_lock lock(Cpu.Mutex);
    std::thread::id self = std::this_thread::get_id();
    if (Cpu.Owner == self) {
        ++Cpu.Depth;
        ++HeldDepth;
        return;
    }
    Cpu.Released.wait(lock, [] { return Cpu.Owner == std::thread::id{}; });
    Cpu.Owner = self;
    Cpu.Depth = 1;
    HeldDepth = 1;
}

void EnableInterrupts()
{
    {
        std::lock_guard lock(Cpu.Mutex);
        // An enable without a disable on this thread is ignored, as STI with IF set is.
        if (Cpu.Owner != std::this_thread::get_id())
            return;
        if (Cpu.Depth > 1) {
            --Cpu.Depth;
            --HeldDepth;
            return;
        }
    }
    // The outermost enable. As a CPU takes a pending interrupt right after STI, a request
    // raised while this thread had interrupts disabled (the driver enabling THR-empty, say)
    // is handled here, on this thread, still holding the lock: no hand-over to the
    // interrupt thread and back for every byte sent.
    bool delivered = !OnInterruptThread() && DeliverPendingInterrupts();
    {
        std::lock_guard lock(Cpu.Mutex);
        Cpu.Depth = 0;
        HeldDepth = 0;
        Cpu.Owner = std::thread::id{};
        Cpu.Released.notify_all();
    }
    if (delivered)
        SignalEvent();
}

bool InterruptsHeldHere() { return HeldDepth > 0; }

bool DisableInterruptsUnless(const std::atomic<bool>& cancel)
{
    std::unique_lock lock(Cpu.Mutex);
    std::thread::id self = std::this_thread::get_id();
    if (Cpu.Owner == self) {
        ++Cpu.Depth;
        ++HeldDepth;
        return true;
    }
    Cpu.Released.wait(lock, [&] { return Cpu.Owner == std::thread::id{} || cancel.load(); });
    if (Cpu.Owner != std::thread::id{})
        return false;
    Cpu.Owner = self;
    Cpu.Depth = 1;
    HeldDepth = 1;
    return true;
}

void WakeInterruptLockWaiters()
{
    std::lock_guard lock(Cpu.Mutex);
    Cpu.Released.notify_all();
}

bool InterruptsDisabledByThisThread()
{
    std::lock_guard lock(Cpu.Mutex);
    return Cpu.Owner == std::this_thread::get_id();
}

void ResetInterruptLock()
{
    std::lock_guard lock(Cpu.Mutex);
    Cpu.Owner = std::thread::id{};
    Cpu.Depth = 0;
    HeldDepth = 0;
    Cpu.Released.notify_all();
}
