// The CPU's interrupt flag. One global interrupt lock stands for it: the interrupt
// thread holds it for the whole of every handler, so a handler never runs while the
// main program has interrupts disabled, and two handlers never run at once.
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
