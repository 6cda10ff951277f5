// Programs an exact line rate into a serial device where its driver allows (termios2).
#pragma once
#include <cstdint>

bool SetExactSerialRate(int fd, uint32_t bitsPerSecond);
// The output rate the device runs at; false when termios2 is not available.
bool GetSerialRate(int fd, uint32_t& bitsPerSecond);
