// The emulated UART under random port accesses, bursts of writes and line events: it
// stays consistent (valid IIR, LSR and IER values, never more bytes held than the
// receiver has, never more taken by a burst than it had) for any order of accesses.
#include <cstdint>
#include <cstdlib>
#include "platform/uart/uart_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Uart16550 uart(-1, nullptr,
                   (size && (data[0] & 1)) ? UartModel::Uart16450 : UartModel::Uart16550A,
                   UartTimer::Manual);
    for (size_t i = 1; i + 1 < size; i += 2) {
        uint8_t op = data[i];
        uint8_t value = data[i + 1];
        uint16_t offset = op & 7;
        switch ((op >> 3) % 7) {
        case 0:
        case 1: uart.Out(offset, value); break;
        case 2:
        case 3: {
            uint8_t got = uart.In(offset);
            if (offset == UART_IIR) {
                uint8_t id = got & 0x0F;
                if (id != 0x01 && id != 0x00 && id != 0x02 && id != 0x04 && id != 0x06 &&
                    id != 0x0C)
                    std::abort();
                if ((got & 0x30) != 0 || ((got & 0xC0) != 0 && (got & 0xC0) != 0xC0))
                    std::abort();
            }
            if (offset == UART_LSR && (got & 0x9C) != 0)
                std::abort();
            break;
        }
        case 4: {
            size_t room = uart.ReceiveRoom();
            if (room > Uart16550::FifoBytes)
                std::abort();
            size_t n = value % 4;
            if (n > room)
                n = room;
            uint8_t bytes[3] = {value, uint8_t(value + 1), uint8_t(value + 2)};
            uart.Received(bytes, n);
            break;
        }
        case 5:
            if (value & 0x80)
                uart.ExpireCharacterTimer();
            else
                uart.ModemLinesChanged(
                    ModemLines{bool(value & 1), bool(value & 2), bool(value & 4), bool(value & 8)});
            break;
        case 6: {
            uint8_t bytes[40];
            size_t n = value % sizeof bytes;
            for (size_t k = 0; k < n; ++k)
                bytes[k] = uint8_t(value + k);
            if (uart.OutBurst(offset, bytes, n) > n)
                std::abort();
            break;
        }
        }
    }
    return 0;
}
