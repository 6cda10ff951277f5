// The master 8259 interrupt controller: mask register at port 0x21, non-specific end
// of interrupt by writing 0x20 to port 0x20. A rising edge on an IRQ line sets its
// request bit; a request is delivered (vector 8 + IRQ, on the interrupt thread or at the
// outermost EnableInterrupts of another thread) when its mask bit is clear and no IRQ is
// in service. In-service lasts until the end of interrupt.
#pragma once
#include <cstdint>

constexpr uint16_t PicCommandPort = 0x20;
constexpr uint16_t PicMaskPort = 0x21;
constexpr uint8_t PicEoi = 0x20;

// Devices drive their IRQ line (0-7) with this; only a low-to-high change requests.
void SetIrqLine(int irq, bool high);

// For tests: the registers as the 8259 holds them.
uint8_t PicRequestBits();
uint8_t PicInServiceBits();
