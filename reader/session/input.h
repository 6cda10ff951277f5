// The input idiom: every wait for input in the reader is this loop, and it never
// spins: between rounds it gives the processor up until something happens.
#pragma once
#include <cstdint>
#include "library/text.h"
#include "platform/machine/idle.h"
#include "reader/link/link.h"
#include "reader/session/clock.h"
#include "reader/session/state.h"

// One round: PollSession, then a byte from the line overwrites a local key.
inline uint8_t PollInput(bool upperCase)
{
    PollSession();
    if (!ReceiveQueueEmpty()) {
        uint8_t b = ReceiveByte();
        LastKey = upperCase ? UpperChar(b) : b;
    }
    return LastKey;
}

// Rounds until LastKey is not 0.
inline uint8_t WaitInput(bool upperCase)
{
    while (PollInput(upperCase) == 0)
        WaitForSessionEvent();
    return LastKey;
}
