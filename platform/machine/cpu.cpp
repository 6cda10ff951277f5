// The CPU's interrupt flag as one lock, recursive per thread. It is one futex word rather
// than a mutex, so that taking and releasing it uncontended is an atomic operation each,
// no system call and no condition broadcast (the driver takes it for every byte sent), and
// so that the interrupt thread's wait for it can be cancelled: a program may halt with
// interrupts disabled, and the machine must still stop.
#include "platform/machine/cpu.h"
#include <atomic>
#include <cstdint>
#include "platform/machine/futex.h"
#include "platform/machine/idle.h"
#include "platform/machine/interrupts.h"

namespace {

// Bit 0: held. Bit 1: a thread may be sleeping on the word. Above: a count that moves
// when waiters are told to look at their cancel flag, so none sleeps through it.
constexpr uint32_t LockHeld = 1;
constexpr uint32_t LockWaiting = 2;
constexpr uint32_t LockEpochStep = 4;

std::atomic<uint32_t> LockWord{0};
// This thread's nesting depth; above 0 exactly while this thread holds the lock.
thread_local int HeldDepth = 0;

// Takes the lock for this thread; false only when `cancel` is set while it waits.
bool Take(const std::atomic<bool>* cancel)
{
    for (;;) {
        uint32_t word = LockWord.load(std::memory_order_relaxed);
        if ((word & LockHeld) == 0) {
            if (LockWord.compare_exchange_weak(word, word | LockHeld, std::memory_order_acquire,
                                               std::memory_order_relaxed))
                return true;
            continue;
        }
        if (cancel != nullptr && cancel->load())
            return false;
        if ((word & LockWaiting) == 0 &&
            !LockWord.compare_exchange_weak(word, word | LockWaiting, std::memory_order_relaxed))
            continue;
        FutexWait(LockWord, word | LockWaiting, nullptr);
    }
}

void Release()
{
    uint32_t word = LockWord.load(std::memory_order_relaxed);
    while (!LockWord.compare_exchange_weak(word, word & ~(LockHeld | LockWaiting),
                                           std::memory_order_release, std::memory_order_relaxed)) {
    }
    if (word & LockWaiting)
        FutexWakeAll(LockWord);
}

}   // namespace

void DisableInterrupts()
{
    if (HeldDepth > 0) {
        ++HeldDepth;
        return;
    }
    Take(nullptr);
    HeldDepth = 1;
}

void EnableInterrupts()
{
    // An enable without a disable on this thread is ignored, as STI with IF set is.
    if (HeldDepth == 0)
        return;
    if (HeldDepth > 1) {
        --HeldDepth;
        return;
    }
    // The outermost enable. As a CPU takes a pending interrupt right after STI, a request
    // raised while this thread had interrupts disabled (the driver enabling THR-empty, say)
    // is handled here, on this thread, still holding the lock: no hand-over to the
    // interrupt thread and back for every byte sent.
    bool delivered = !OnInterruptThread() && DeliverPendingInterrupts();
    HeldDepth = 0;
    Release();
    if (delivered)
        SignalEvent();
}

InterruptTryGuard::InterruptTryGuard()
{
    if (HeldDepth > 0)
        return;
    uint32_t word = LockWord.load(std::memory_order_relaxed);
    while ((word & LockHeld) == 0) {
        if (LockWord.compare_exchange_weak(word, word | LockHeld, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
            HeldDepth = 1;
            Taken = true;
            return;
        }
    }
}

InterruptTryGuard::~InterruptTryGuard()
{
    if (!Taken)
        return;
    HeldDepth = 0;
    Release();
    // A request raised meanwhile did not wake the interrupt thread (this thread was to
    // deliver it); what this thread left is handed over now.
    PassPendingInterrupts();
}

bool DisableInterruptsUnless(const std::atomic<bool>& cancel)
{
    if (HeldDepth > 0) {
        ++HeldDepth;
        return true;
    }
    if (!Take(&cancel))
        return false;
    HeldDepth = 1;
    return true;
}

void WakeInterruptLockWaiters()
{
    LockWord.fetch_add(LockEpochStep, std::memory_order_relaxed);
    FutexWakeAll(LockWord);
}

bool InterruptsDisabledByThisThread() { return HeldDepth > 0; }

void ResetInterruptLock()
{
    HeldDepth = 0;
    LockWord.store(0, std::memory_order_release);
    FutexWakeAll(LockWord);
}
