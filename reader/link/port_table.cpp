// The COM port tables and the sysop's port file "LECTERN.IRQ", which gives a base
// address (hexadecimal line) and an IRQ (decimal line) for each of COM1 to COM8.
#include "reader/link/port_table.h"
#include <string>
#include "platform/console/console.h"
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/speaker.h"
#include "reader/link/number_text.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"

const uint8_t IrqVector[SupportedIrqs] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};

namespace {

constexpr int PortFileEntries = 8;
constexpr size_t BaseLineChars = 4;   // only the first four characters count
constexpr uint32_t PortFileErrorPauseMs = 1000;

struct PortEntries {
    uint16_t Base[PortFileEntries + 1] = {};   // index 1 to 8; 0 = the port's default
    uint8_t Irq[PortFileEntries + 1] = {};
};

void ReadPortFile(PortEntries& entries)
{
    TextFile file;
    if (OpenText(file, "LECTERN.IRQ") != 0)
        return;   // no file: the defaults
    for (int i = 1; i <= PortFileEntries; ++i) {
        if (TextEof(file))
            continue;
        std::string line;
        int error = ReadTextLine(file, line, BaseLineChars);
        if (error != 0)
            RunError(error);
        int32_t base = 0;
        if (!ConvertNumber("$" + line, base)) {
            WriteLine("Error reading nonstandard COM ports (LECTERN.IRQ)\a");
            Delay(PortFileErrorPauseMs);
        }
        entries.Base[i] = uint16_t(base);   // four hexadecimal digits at most
        int32_t irq = 0;
        ReadTextNumber(file, irq);   // a bad token is run-time error 106
        entries.Irq[i] = uint8_t(irq & 0xFF);
        error = ReadTextLine(file, line);
        if (error != 0)
            RunError(error);
    }
    CloseText(file);
}

}   // namespace

void OpenComPort(uint16_t port, uint16_t& openStatus)
{
    ComPort = port;
    PortEntries entries;
    ReadPortFile(entries);
    uint8_t irq = 0;
    uint16_t base = 0;
    if (port >= 1 && port <= PortFileEntries) {
        irq = entries.Irq[port];
        base = entries.Base[port];
    }
    OpenPort(port, openStatus, irq, base);
    // OpenPort refuses an IRQ past the table as a port that does not answer; the sysop
    // is told why, before the caller's "failing to respond" message.
    if (openStatus == OpenStatusNoUart && irq >= SupportedIrqs)
        WriteLine("IRQ " + std::to_string(irq) +
                  " in LECTERN.IRQ is not supported; use IRQ 0 to 6.");
}
