// Futex waits on one 32-bit word: the only wake-up that a signal handler may also send.
// The machine's locks and waits (the interrupt lock, idle, the watchdog) and the wait for
// a child program sleep on these.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>

// Returns when the word differs from `expected`, on a wake, a signal or the timeout
// (relative; null waits without end).
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout);
void FutexWakeAll(std::atomic<uint32_t>& word);
