// The CPU's interrupt flag. One global interrupt lock stands for it: every handler runs
// holding it from start to end (on the interrupt thread, or on the thread whose outermost
// EnableInterrupts found a request pending), so a handler never runs while the main
// program has interrupts disabled, and two handlers never run at once.
#pragma once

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
