// Bytes "from the caller" for fixtures: put straight into the driver's receive ring, as
// the UART interrupt handler would put them, without a line or a UART.
#pragma once
#include <cstdint>
#include <string_view>
#include "platform/machine/cpu.h"
#include "reader/link/queues.h"

// Takes the interrupt lock itself; it nests, so a test or a handler that already holds
// it may call this too. Bytes past a full ring are dropped, as the handler drops them.
inline void QueueFromCaller(std::string_view bytes)
{
    InterruptGuard guard;
    for (char c : bytes)
        (void)PutReceived(uint8_t(c));
}
