// Idle without spinning: an event generation counter on a futex. SignalEvent bumps it
// and wakes the waiters; WaitForEvent returns at once when the counter moved since this
// thread last returned, else sleeps in the kernel until it moves. The futex compares
// the word before sleeping, so an event between the check and the sleep is not lost,
// and a signal handler may bump and wake it too (a futex call is one system call).
#include "platform/machine/idle.h"
#include <atomic>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include "platform/machine/clock.h"
#include "platform/machine/cpu.h"
#include "platform/machine/futex.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/signals.h"

namespace {

std::atomic<uint32_t> Generation{0};
std::atomic<uint32_t> Waiters{0};
thread_local uint32_t SeenGeneration = 0;
std::atomic<std::thread::id> MainThreadId{};
std::atomic<IdleHook> BeforeIdle{nullptr};
std::atomic<IdleHook> FlushBeforeIdle{nullptr};
thread_local int BatchDepth = 0;
thread_local bool BatchSignalled = false;

// The returns of WaitForEvent that take the tick of the Fast clock: never on the
// interrupt thread, nor with interrupts disabled, where the tick could not be handled.
bool MayStepClock() { return !OnInterruptThread() && !InterruptsDisabledByThisThread(); }

}   // namespace

void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout)
{
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout,
            nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

void SignalEvent()
{
    if (BatchDepth > 0) {
        BatchSignalled = true;
        return;
    }
    Generation.fetch_add(1);
    // Waiters is raised before a waiter reads Generation, both in one total order, so
    // either the waiter sees the new value or this sees the waiter.
    if (Waiters.load() != 0)
        FutexWakeAll(Generation);
}

EventBatch::EventBatch() { ++BatchDepth; }

EventBatch::~EventBatch()
{
    if (--BatchDepth > 0 || !BatchSignalled)
        return;
    BatchSignalled = false;
    SignalEvent();
}

namespace {

void AwaitEvent()
{
    HaltOnPendingSignal();
    uint32_t seen = Generation.load();
    if (seen != SeenGeneration) {
        SeenGeneration = seen;
        return;
    }
    if (GetClockMode() == ClockMode::Fast && MayStepClock() && StepOneTick()) {
        SeenGeneration = Generation.load();
        return;
    }
    if (IdleHook hook = BeforeIdle.load(); hook != nullptr && OnMainThread())
        hook();
    if (IdleHook flush = FlushBeforeIdle.load(); flush != nullptr)
        flush();
    DeferTicksForWait();
    Waiters.fetch_add(1);
    seen = Generation.load();
    if (seen == SeenGeneration)
        FutexWait(Generation, seen, nullptr);
    Waiters.fetch_sub(1);
    SeenGeneration = Generation.load();
    HaltOnPendingSignal();
}

}   // namespace

void WaitForEvent()
{
    AwaitEvent();
    // The program looks at what the ticks count as soon as it returns.
    DeliverOwedTicks();
}

void SetIdleHook(IdleHook hook) { BeforeIdle.store(hook); }

void SetIdleFlushHook(IdleHook hook) { FlushBeforeIdle.store(hook); }

void SetMainThread() { MainThreadId.store(std::this_thread::get_id()); }

bool OnMainThread() { return MainThreadId.load() == std::this_thread::get_id(); }
