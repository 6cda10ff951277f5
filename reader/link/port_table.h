// COM port number -> base address and IRQ, from the fixed tables or "LECTERN.IRQ".
#pragma once
#include <cstdint>

void OpenComPort(uint16_t port, uint16_t& openStatus);
