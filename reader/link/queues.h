// The serial driver's state, shared between the link operations (main program) and the
// UART interrupt handler. Ring contents and positions are touched only with interrupts
// disabled (or in the handler, which holds the interrupt lock); the counts are atomics
// because the predicates read them without disabling interrupts.
#pragma once
#include <atomic>
#include <cstdint>

constexpr uint16_t ReceiveQueueSize = 16000;
constexpr uint16_t TransmitQueueSize = 16;

extern bool PortOpen;
extern uint16_t PortBase;
extern bool LocalEcho;
extern bool LocalKeyboardInput;

// Slots are numbered from 1, as the driver counts them; index 0 is unused.
extern uint8_t ReceiveQueue[ReceiveQueueSize + 1];
extern uint16_t RxHead;
extern uint16_t RxTail;
extern std::atomic<uint16_t> RxCount;
extern uint8_t TransmitQueue[TransmitQueueSize + 1];
extern uint16_t TxHead;
extern uint16_t TxTail;
extern std::atomic<uint16_t> TxCount;
