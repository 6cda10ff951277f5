#include "reader/link/queues.h"

bool PortOpen = false;
uint16_t PortBase = 0;
bool LocalEcho = true;
bool LocalKeyboardInput = true;
uint8_t ReceiveQueue[ReceiveQueueSize + 1] = {};
uint16_t RxHead = 1;
uint16_t RxTail = 1;
std::atomic<uint16_t> RxCount{0};
uint8_t TransmitQueue[TransmitQueueSize + 1] = {};
uint16_t TxHead = 1;
uint16_t TxTail = 1;
std::atomic<uint16_t> TxCount{0};
