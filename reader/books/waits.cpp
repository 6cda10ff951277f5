/*
 * Waits for a key, for the stopwatch, or for whichever comes first. The key waits poll, then sleep
 * until the next event, with LastKey 0 meaning no key yet. Both timed waits restart the one shared
 * StopwatchTicks, so they cannot be nested.
 */
#include "reader/books/waits.h"
#include "platform/machine/clock.h"
#include "platform/machine/idle.h"
#include "reader/link/queues.h"
#include "reader/session/input.h"

uint8_t WaitKeyIn(std::string_view keys)
{
    for (;;) {
        uint8_t key = WaitInput(true);
        if (keys.find(char(key)) != std::string_view::npos)
            return key;
    }
}

static uint8_t PollPagerKey()
{
    PollSession();
    if (ComPort > 0 && !ReceiveQueueEmpty())
        LastKey = ReceiveByte();
    return LastKey;
}

uint8_t WaitPagerKey()
{
    while (PollPagerKey() == 0)
        WaitForSessionEvent();
    return LastKey;
}

void WaitKeyOrTicks(uint16_t limitTicks)
{
    StopwatchTicks.store(0, std::memory_order_relaxed);
    while (PollPagerKey() == 0) {
        uint16_t elapsed = StopwatchTicks.load(std::memory_order_relaxed);
        if (elapsed > limitTicks)
            return;
        // The time is up only once the limit is passed: with a limit of 18 and 5 elapsed, 14 ticks
        // are left.
        NeedTickWithin(uint32_t(limitTicks) + 1 - elapsed);
        WaitForSessionEvent();
    }
}

void PauseTicks(uint16_t ticks)
{
    StopwatchTicks.store(0, std::memory_order_relaxed);
    for (;;) {
        uint16_t elapsed = StopwatchTicks.load(std::memory_order_relaxed);
        if (elapsed > ticks)
            return;
        NeedTickWithin(uint32_t(ticks) + 1 - elapsed);
        WaitForEvent();
    }
}
