/*
 * Keeps two rings in fixed arrays: bytes are written at the head slot and read at the tail slot,
 * and both wrap to slot 1 after the last. Equal positions mean either empty or full, so only the
 * count tells which.
 */
#include "reader/link/queues.h"

uint16_t ComPort = 0;
bool PortOpen = false;
uint16_t PortBase = 0;
bool LocalEcho = true;
bool LocalKeyboardInput = true;
uint8_t ReceiveQueue[ReceiveQueueSize + 1] = {};
uint16_t RxHead = 1;
uint16_t RxTail = 1;
std::atomic<uint16_t> RxCount{0};
std::atomic<uint32_t> ReceivedBytes{0};
uint8_t TransmitQueue[TransmitQueueSize + 1] = {};
uint16_t TxHead = 1;
uint16_t TxTail = 1;
std::atomic<uint16_t> TxCount{0};

bool PutReceived(uint8_t b)
{
    uint16_t count = RxCount.load(std::memory_order_relaxed);
    if (count >= ReceiveQueueSize)
        return false;
    ReceiveQueue[RxHead] = b;
    RxHead = NextSlot(RxHead, ReceiveQueueSize);
    // Load and store need not be one atomic step, as the interrupt lock keeps other writers out.
    RxCount.store(uint16_t(count + 1), std::memory_order_relaxed);
    // Dropped bytes are not counted; those TakeLineBack puts back are.
    ReceivedBytes.fetch_add(1, std::memory_order_relaxed);
    return true;
}

uint8_t TakeReceived()
{
    uint8_t b = ReceiveQueue[RxTail];
    RxTail = NextSlot(RxTail, ReceiveQueueSize);
    RxCount.fetch_sub(1, std::memory_order_relaxed);
    return b;
}

void PutTransmit(uint8_t b)
{
    TransmitQueue[TxHead] = b;
    TxHead = NextSlot(TxHead, TransmitQueueSize);
    TxCount.fetch_add(1, std::memory_order_relaxed);
}

uint8_t TakeTransmit()
{
    uint8_t b = OldestTransmit();
    DropOldestTransmit();
    return b;
}

uint8_t OldestTransmit() { return TransmitQueue[TxTail]; }

void DropOldestTransmit()
{
    TxTail = NextSlot(TxTail, TransmitQueueSize);
    // Pairs with the acquire load in Transmit: a 0 read there comes after the handler's write to
    // THR.
    TxCount.fetch_sub(1, std::memory_order_release);
}

void ClearReceiveRing()
{
    // ReceivedBytes is left running, so clearing does not look like new input.
    RxCount.store(0, std::memory_order_relaxed);
    RxHead = 1;
    RxTail = 1;
}

void ClearTransmitRing()
{
    TxCount.store(0, std::memory_order_relaxed);
    TxHead = 1;
    TxTail = 1;
}
