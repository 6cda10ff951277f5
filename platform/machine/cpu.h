// The CPU's interrupt flag. One global interrupt lock stands for it: every handler runs
// holding it from start to end (on the interrupt thread, or on the thread whose outermost
// EnableInterrupts found a request pending), so a handler never runs while the main
// program has interrupts disabled, and two handlers never run at once.
#pragma once
#include <atomic>

// Nesting is allowed on one thread (a routine that disables interrupts may call one
// that does the same); interrupts are enabled again when the outermost caller enables.
void DisableInterrupts();
void EnableInterrupts();

class InterruptGuard {
  public:
    InterruptGuard() { DisableInterrupts(); }
    ~InterruptGuard() { EnableInterrupts(); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// For a device's own thread (a host line's I/O thread), which may deliver its device's
// interrupt itself but must never wait for the lock: a main program may hold it while it
// waits for that very thread. Takes the lock only when no thread holds it, this one
// included (a handler must not run inside a section with interrupts disabled), and gives
// it back without running anything pending: that is the interrupt thread's.
class InterruptTryGuard {
  public:
    InterruptTryGuard();
    ~InterruptTryGuard();
    InterruptTryGuard(const InterruptTryGuard&) = delete;
    InterruptTryGuard& operator=(const InterruptTryGuard&) = delete;
    bool Held() const { return Taken; }

  private:
    bool Taken = false;
};

// For the machine's own parts. The interrupt thread takes the lock through this, so that
// stopping the machine never waits on a main program that halted with interrupts
// disabled; false when `cancel` became true first.
bool DisableInterruptsUnless(const std::atomic<bool>& cancel);
void WakeInterruptLockWaiters();
// Whether this thread holds the interrupt lock (a lock-free read of its own depth).
bool InterruptsDisabledByThisThread();
// Forgets every holder: for a fresh machine.
void ResetInterruptLock();
