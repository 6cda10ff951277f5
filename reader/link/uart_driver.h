// The interrupt-driven UART driver: the port's programming, the two rings, the line
// rate, DTR, sending, lending the line, and the clean-up on every way out. The only part
// of the reader that speaks to the UART.
#pragma once
#include <cstddef>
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

// False without an open port.
bool CarrierPresent();
// Whether the transmit ring takes another byte (always, without an open port).
bool TransmitHasRoom();
// Hands `count` bytes to the UART in order, waiting for room as long as the line takes
// bytes; a line that takes none for a minute ends the session as a lost carrier does.
// Without an open port the bytes go nowhere.
void Transmit(const uint8_t* bytes, size_t count);

// Lending the caller's line to another program. LendLine waits (up to ten seconds) until
// what the door queued has reached the line, pauses the line and returns its descriptor
// for the program (-1 without an open port). LendLineWithPortClosed also closes the port
// and keeps what the caller had sent. TakeLineBack ends either: what was kept goes into
// the receive ring of the port open by then, ahead of what the line brings next.
int LendLine();
void LendLineWithPortClosed();
void TakeLineBack();
