// The caller line's state: which port is open, and the serial driver's two rings,
// shared between the link operations (main program) and the UART interrupt handler.
// Ring contents and positions are touched only with interrupts disabled (or in the
// handler, which holds the interrupt lock), and only through the operations below; the
// counts are atomics because the predicates read them without disabling interrupts.
#pragma once
#include <atomic>
#include <cstdint>

constexpr uint16_t ReceiveQueueSize = 16000;
constexpr uint16_t TransmitQueueSize = 16;

extern uint16_t ComPort;   // the COM port the drop file named; 0 = no port
extern bool PortOpen;
extern uint16_t PortBase;
extern bool LocalEcho;
extern bool LocalKeyboardInput;

// Slots are numbered from 1, as the driver counts them; index 0 is unused.
extern uint8_t ReceiveQueue[ReceiveQueueSize + 1];
extern uint16_t RxHead;
extern uint16_t RxTail;
extern std::atomic<uint16_t> RxCount;
// Every byte PutReceived has put in the ring since the program started (wrapping): a
// change tells that the caller sent something, read without disabling interrupts.
extern std::atomic<uint32_t> ReceivedBytes;
extern uint8_t TransmitQueue[TransmitQueueSize + 1];
extern uint16_t TxHead;
extern uint16_t TxTail;
extern std::atomic<uint16_t> TxCount;

// The slot after `slot` in a ring of `size` slots numbered from 1.
constexpr uint16_t NextSlot(uint16_t slot, uint16_t size)
{
    return slot >= size ? uint16_t(1) : uint16_t(slot + 1);
}

// With interrupts disabled. A full receive ring drops the byte and says so.
bool PutReceived(uint8_t b);
// With interrupts disabled; the ring must not be empty.
uint8_t TakeReceived();
// With interrupts disabled; the ring must have room.
void PutTransmit(uint8_t b);
// With interrupts disabled; the ring must not be empty.
uint8_t TakeTransmit();
// The handler's two halves of a take: the byte goes to THR before the count falls, so that
// a count of 0 seen without the interrupt lock means no queued byte is still on its way.
uint8_t OldestTransmit();
void DropOldestTransmit();
// With interrupts disabled: both positions back to the first slot, nothing queued.
void ClearReceiveRing();
void ClearTransmitRing();
