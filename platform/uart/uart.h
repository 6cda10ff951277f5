// The emulated 16550A UART (and, with the FIFOs left out, an 8250/16450), attached to
// the port bus at its base address and to an IRQ line of the 8259. Its serial side is a
// host line (hostline.h). Register names as the datasheet and Linux's serial_reg.h.
#pragma once
#include <cstdint>
#include "platform/lines/hostline.h"

// Register offsets from the base.
constexpr uint8_t UART_RX = 0;    // read: receive buffer
constexpr uint8_t UART_TX = 0;    // write: transmit holding
constexpr uint8_t UART_DLL = 0;   // divisor latch low (DLAB)
constexpr uint8_t UART_IER = 1;
constexpr uint8_t UART_DLM = 1;   // divisor latch high (DLAB)
constexpr uint8_t UART_IIR = 2;   // read
constexpr uint8_t UART_FCR = 2;   // write
constexpr uint8_t UART_LCR = 3;
constexpr uint8_t UART_MCR = 4;
constexpr uint8_t UART_LSR = 5;
constexpr uint8_t UART_MSR = 6;
constexpr uint8_t UART_SCR = 7;
constexpr uint16_t UartRegisterCount = SerialEntryPorts;   // the ports from the base it answers on

constexpr uint8_t UART_IER_RDI = 0x01;
constexpr uint8_t UART_IER_THRI = 0x02;
constexpr uint8_t UART_IER_RLSI = 0x04;
constexpr uint8_t UART_IER_MSI = 0x08;

constexpr uint8_t UART_IIR_NO_INT = 0x01;
constexpr uint8_t UART_IIR_ID = 0x0E;
constexpr uint8_t UART_IIR_MSI = 0x00;
constexpr uint8_t UART_IIR_THRI = 0x02;
constexpr uint8_t UART_IIR_RDI = 0x04;
constexpr uint8_t UART_IIR_RLSI = 0x06;
constexpr uint8_t UART_IIR_RX_TIMEOUT = 0x0C;
constexpr uint8_t UART_IIR_FIFO_ENABLED = 0xC0;

constexpr uint8_t UART_FCR_ENABLE_FIFO = 0x01;
constexpr uint8_t UART_FCR_CLEAR_RCVR = 0x02;
constexpr uint8_t UART_FCR_CLEAR_XMIT = 0x04;
constexpr uint8_t UART_FCR_TRIGGER_MASK = 0xC0;

constexpr uint8_t UART_LCR_WLEN8 = 0x03;
constexpr uint8_t UART_LCR_DLAB = 0x80;

constexpr uint8_t UART_MCR_DTR = 0x01;
constexpr uint8_t UART_MCR_RTS = 0x02;
constexpr uint8_t UART_MCR_OUT1 = 0x04;
constexpr uint8_t UART_MCR_OUT2 = 0x08;
constexpr uint8_t UART_MCR_LOOP = 0x10;

constexpr uint8_t UART_LSR_DR = 0x01;
constexpr uint8_t UART_LSR_OE = 0x02;
constexpr uint8_t UART_LSR_THRE = 0x20;
constexpr uint8_t UART_LSR_TEMT = 0x40;

constexpr uint8_t UART_MSR_DCTS = 0x01;
constexpr uint8_t UART_MSR_DDSR = 0x02;
constexpr uint8_t UART_MSR_TERI = 0x04;
constexpr uint8_t UART_MSR_DDCD = 0x08;
constexpr uint8_t UART_MSR_CTS = 0x10;
constexpr uint8_t UART_MSR_DSR = 0x20;
constexpr uint8_t UART_MSR_RI = 0x40;
constexpr uint8_t UART_MSR_DCD = 0x80;

constexpr uint32_t UartClockHz = 115200;   // the divisor divides this

enum class UartModel { Uart16550A, Uart16450 };

// Creates a UART at `base` (8 ports) on `irq`, its serial side on `line` (may be null:
// a UART with nothing attached, modem lines all low). Returns false when the ports are
// taken. The UART owns the line from then on.
bool AddUart(uint16_t base, int irq, HostLine* line, UartModel model = UartModel::Uart16550A);
void RemoveUart(uint16_t base);
void RemoveAllUarts();

// The host line behind the UART at `base`, or null.
HostLine* UartLine(uint16_t base);
// Lends the host line behind the UART at `base` to a child program, after what the UART
// has gathered for it: the line's descriptor for the child, or -1 (no UART, or a line
// that cannot be lent). ResumeUartLine takes it back.
int LendUartLine(uint16_t base);
void ResumeUartLine(uint16_t base);
// Every UART hands what it has gathered to its line; run whenever the program idles.
void FlushUartTransmitters();
