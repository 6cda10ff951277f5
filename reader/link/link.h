// The one road between the reader and its caller: every byte sent goes through SendByte
// or SendRun (mirrored on the local screen while LocalEcho is on, then handed to the
// UART driver), every byte received is taken with ReceiveByte.
#pragma once
#include <cstdint>
#include <string_view>
#include "reader/link/queues.h"

uint8_t ReceiveByte();   // 0 when nothing is waiting; never blocks
void SendByte(uint8_t b);
void SendString(std::string_view s);   // at most 255 bytes are sent
// Every byte as SendByte sends it, handed to the line in bursts rather than one by one.
void SendRun(std::string_view bytes);
// Asked before every run of a display file: a look at the count, not a call.
inline bool ReceiveQueueEmpty()
{
    return !(PortOpen && RxCount.load(std::memory_order_relaxed) != 0);
}

// For a long loop that neither reads the line nor waits (counting or searching a book):
// a caller who has hung up ends the session as a lost carrier does, and a pending
// signal ends the program, both through the exit chain.
void HaltWhenCallIsOver();
