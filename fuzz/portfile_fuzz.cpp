// "LECTERN.IRQ" from fuzzer bytes, opened for each COM port number: the status is one
// of the driver's, an IRQ past the vector table is never looked up, and the vectors and
// the interrupt mask are as they were once the port is closed again.
//
// Input: byte 0 is the port number to open (0 to 255); the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include "fuzz/scratch_descriptors.h"
#include "platform/machine/clock.h"
#include "platform/machine/exitchain.h"
#include "platform/boot/machine.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"
#include "platform/uart/uart.h"
#include "platform/machine/vectors.h"
#include "reader/link/port_table.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "tests/support/scratch_dir.h"

namespace {

struct Halted {
    int Code;
};
void ThrowHalt(int code) { throw Halted{code}; }

std::string ScratchPath;   // the run's own directory, made once
int StartDir = -1;

// Halt stops the machine after the exit chain, so a run that halted starts a new one.
void StartMachine()
{
    MachineStartForTest(ClockMode::Fast);
    SetHaltHook(ThrowHalt);
    // UARTs where a port file is likely to point; the rest of the bus reads 0xFF.
    if (!AddUart(0x3F8, 4, nullptr) || !AddUart(0x2E8, 5, nullptr))
        std::abort();
}

void Boot()
{
    // Removed when the fuzzer ends.
    static ScratchDir scratch("portfile-fuzz");
    const char* made = scratch.Made() ? scratch.Path.c_str() : nullptr;
    if (made == nullptr)
        std::abort();
    ScratchPath = made;
    StartDir = open(".", O_RDONLY | O_DIRECTORY);
    if (StartDir < 0)
        std::abort();
    StartMachine();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (ScratchPath.empty())
        Boot();
    {
        std::ofstream out(ScratchPath + "/LECTERN.IRQ", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    InterruptHandler before[256];
    for (int i = 0; i < 256; ++i)
        before[i] = GetVector(uint8_t(i));
    const uint8_t mask = InPort(PicMaskPort);
    uint16_t status = 0xFFFF;
    int code = -1;
    // The port file is read from the current directory; libFuzzer's own paths are
    // relative to the one it started in.
    if (chdir(ScratchPath.c_str()) != 0)
        std::abort();
    try {
        OpenComPort(data[0], status);
    } catch (const Halted& halted) {
        code = halted.Code;
    }
    if (fchdir(StartDir) != 0)
        std::abort();
    if (code != -1 && code != DosInvalidNumber && code != DosDiskReadError)
        std::abort();
    if (code == -1 && status > OpenStatusAlreadyOpen)
        std::abort();
    if (PortOpen != (code == -1 && status == OpenStatusOpened))
        std::abort();
    if (PortOpen) {
        // Exactly one of the table's vectors, IRQ 0 to 6, is the driver's.
        int hooked = 0;
        for (int vector = 0x08; vector <= 0x0E; ++vector)
            hooked += GetVector(uint8_t(vector)) == UartInterrupt ? 1 : 0;
        if (hooked != 1)
            std::abort();
    }
    ClosePort();
    if (code != -1) {
        CloseDescriptorsUnder(ScratchPath);
        StartMachine();   // a new machine has its own start vectors and mask
        return 0;
    }
    // Whatever base the file names, the driver never programs the machine's own
    // devices: the interrupt mask is as it was.
    for (int i = 0; i < 256; ++i)
        if (GetVector(uint8_t(i)) != before[i])
            std::abort();
    if (InPort(PicMaskPort) != mask)
        std::abort();
    return 0;
}
