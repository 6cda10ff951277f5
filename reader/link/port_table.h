// COM port number -> base address and IRQ, from the fixed tables or "LECTERN.IRQ".
#pragma once
#include <cstdint>

void OpenComPort(uint16_t port, uint16_t& openStatus);

// The standard ports COM1 to COM4 (index 0 is COM1).
constexpr int StandardPorts = 4;
inline constexpr uint16_t ComBaseAddress[StandardPorts] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr uint8_t DefaultIrq[StandardPorts] = {4, 3, 4, 3};

// The vectors of the master 8259's IRQs that the driver supports, IRQ 0 to 6; there are
// no more entries, so an IRQ of 7 or more is refused before it is looked up.
constexpr int SupportedIrqs = 7;
extern const uint8_t IrqVector[SupportedIrqs];
