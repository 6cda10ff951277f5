// The book reader's waits, all built on the input idiom.
#pragma once
#include <cstdint>
#include <string_view>

// Waits until LastKey, upper-cased, is one of `keys`; returns it.
uint8_t WaitKeyIn(std::string_view keys);

// The pagers' command wait: a byte from the line counts only while a port is open
// (ComPort above 0). The key is not upper-cased.
uint8_t WaitPagerKey();

// Waits for a key (the pagers' rule) until one arrives or StopwatchTicks exceeds
// `limitTicks`; LastKey is the key, or 0 when the time ran out.
void WaitKeyOrTicks(uint16_t limitTicks);

// A pause of `ticks` + 1 ticks on the stopwatch, without polling the session.
void PauseTicks(uint16_t ticks);
