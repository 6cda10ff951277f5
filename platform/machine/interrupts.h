// The interrupt thread with the 8259 and the PIT (interrupts.cpp), as the boot room, the
// interrupt lock and idle use them.
#pragma once
#include <cstdint>
#include "platform/machine/clock.h"

void InterruptsStart(ClockMode mode);
void InterruptsStop();
bool OnInterruptThread();
// Called by the outermost EnableInterrupts of a thread other than the interrupt thread,
// still holding the lock: runs the handlers of the requests now deliverable. True when
// it ran one.
bool DeliverPendingInterrupts();
// For a device's thread holding the lock through InterruptTryGuard: runs the handler of
// `irq` when that is the request the PIC delivers now. Nothing else runs there (a timer
// handler may end the program, which a device's thread cannot do); whatever is still
// deliverable goes to the interrupt thread. True when the handler ran.
bool DeliverInterruptOf(int irq);
// Wakes the interrupt thread when a request is waiting for it.
void PassPendingInterrupts();
// One timer tick; true when it was handled, false when the PIC holds it back (IRQ 0
// masked, or behind an IRQ still in service) or the machine is not running.
bool StepOneTick();
void AddVirtualMs(uint32_t ms);
// WaitForEvent's two ends on the main thread, for the Real clock: before it sleeps, what
// NeedTickWithin declared for this wait holds the ticks back; when it returns, the ticks
// that came due meanwhile are all delivered, in order, before the program goes on.
void DeferTicksForWait();
void DeliverOwedTicks();
