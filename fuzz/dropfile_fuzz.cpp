// The drop-file readers on a file of fuzzer bytes: every outcome is a return with the
// session set up or one of the defined exits, never a crash or undefined behaviour.
//
// Input: byte 0 picks the reader (even: DOOR.SYS, odd: DORINFO) and whether an earlier
// file already fixed the line rate; the rest is the drop file.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include "fuzz/scratch_descriptors.h"
#include "platform/machine/clock.h"
#include "platform/machine/exitchain.h"
#include "platform/boot/machine.h"
#include "platform/uart/uart.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "reader/session/dropfiles.h"
#include "reader/session/state.h"
#include "tests/support/scratch_dir.h"

namespace {

struct Halted {
    int Code;
};
void ThrowHalt(int code) { throw Halted{code}; }

std::string ScratchPath;   // the run's own directory, made once

// Halt stops the machine after the exit chain, so a run that halted starts a new one.
void StartMachine()
{
    MachineStartForTest(ClockMode::Fast);
    SetHaltHook(ThrowHalt);
    // COM1 answers (with nothing on its line); the other ports do not.
    if (!AddUart(0x3F8, 4, nullptr))
        std::abort();
}

void Boot()
{
    // Removed when the fuzzer ends.
    static ScratchDir scratch("dropfile-fuzz");
    const char* made = scratch.Made() ? scratch.Path.c_str() : nullptr;
    if (made == nullptr)
        std::abort();
    ScratchPath = made;
    StartMachine();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (ScratchPath.empty())
        Boot();
    const bool dorinfo = (data[0] & 1) != 0;
    const std::string name = dorinfo ? "DORINFO1.DEF" : "DOOR.SYS";
    {
        std::ofstream out(ScratchPath + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    UserName.clear();
    BaudRate = (data[0] & 2) != 0 ? 2400 : 0;
    TimeLeftTicks.store(182);
    DropFileName = ScratchPath + "/" + name;
    SetExitProc(nullptr);
    SerialInit();
    int code = -1;
    try {
        if (dorinfo)
            ReadDorinfo();
        else
            ReadDoorSys();
    } catch (const Halted& halted) {
        code = halted.Code;
    }
    if (code != -1 && code != 0 && code != 2 && code != DosInvalidNumber &&
        code != DosDiskReadError)
        std::abort();
    if (code != -1 && PortOpen)
        std::abort();   // the exit chain closes the port on every way out
    if (UserName.size() > 255)
        std::abort();
    ClosePort();
    SetExitProc(nullptr);
    if (code != -1) {
        CloseDescriptorsUnder(ScratchPath);
        StartMachine();
    }
    return 0;
}
