// The interrupt-driven UART driver: the port's programming, the two rings, the line
// rate, DTR, and the clean-up on every way out.
#pragma once
#include <cstdint>

constexpr uint16_t OpenStatusOpened = 0;
constexpr uint16_t OpenStatusBadPort = 1;
constexpr uint16_t OpenStatusNoUart = 2;
constexpr uint16_t OpenStatusAlreadyOpen = 3;

void SerialInit();
// `irq` 0 and `base` 0 stand for the port's defaults.
void OpenPort(uint16_t port, uint16_t& openStatus, uint8_t irq, uint16_t base);
void ClosePort();
void SetBaudRate(int32_t bitsPerSecond);
void LowerDtr();
void RaiseDtr();
void ResetReceiveQueue();
void ResetTransmitQueue();
void UartInterrupt();
void SerialExit();
