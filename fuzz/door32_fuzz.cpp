// DOOR32.SYS on a file of fuzzer bytes, with the caller's handle and the sysop's setting
// for COM1 chosen by the input: every outcome is a return with the caller's port open or
// one of the defined exits with the port closed, never a crash or undefined behaviour.
//
// Input: byte 0 chooses the sysop's entry for COM1 (bits 0-1: none, a "door32" entry with
// the options of bits 2-3, or a line of his own that wins) and, with bit 4, puts the
// first two lines in front of the rest: a comm type from bit 5 and the number of a socket
// the harness holds, the only descriptor of this process a handle may name (every other
// one is made close-on-exec, as the door's own are). The rest is the drop file.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include "fuzz/scratch_descriptors.h"
#include "platform/boot/machine.h"
#include "platform/machine/clock.h"
#include "platform/machine/exitchain.h"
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

std::string ScratchPath;
int CallerSocket = -1;   // the harness's end that a handle may name
int FarEnd = -1;

void StartMachine()
{
    MachineStartForTest(ClockMode::Fast);
    SetHaltHook(ThrowHalt);
    if (!AddUart(0x3F8, 4, nullptr))
        std::abort();
}

// The fuzzer's own descriptors (its output, its files) must never become a caller's line:
// close-on-exec marks them as the process's own, which the reader refuses.
void MarkDescriptorsOwn()
{
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        std::abort();
    while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        int fd = std::atoi(entry->d_name);
        if (fd != CallerSocket)
            fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    }
    closedir(fds);
}

void Boot()
{
    static ScratchDir scratch("door32-fuzz");
    if (!scratch.Made())
        std::abort();
    ScratchPath = scratch.Path.string();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        std::abort();
    CallerSocket = pair[0];
    FarEnd = pair[1];
    fcntl(FarEnd, F_SETFD, FD_CLOEXEC);
    StartMachine();
}

const char* const Options[] = {"", ",telnet", ",utf8=auto", ",telnet,utf8"};

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (ScratchPath.empty())
        Boot();
    MarkDescriptorsOwn();
    const uint8_t choice = data[0];
    switch (choice & 3) {
    case 1:
        setenv("LECTERN_SERIAL", (std::string("3F8:4=door32") + Options[(choice >> 2) & 3]).c_str(),
               1);
        break;
    case 2: setenv("LECTERN_SERIAL", "3F8:4=/dev/null-not-there", 1); break;
    default: unsetenv("LECTERN_SERIAL"); break;
    }
    const std::string path = ScratchPath + "/DOOR32.SYS";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if ((choice & 16) != 0)
            out << ((choice & 32) != 0 ? "2" : "1") << "\r\n" << CallerSocket << "\r\n";
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    UserName.clear();
    BaudRate = 0;
    NodeNumber = 0;
    TimeLeftTicks.store(182);
    DropFileName = path;
    SetExitProc(nullptr);
    SerialInit();
    int code = -1;
    try {
        ReadDoor32Sys();
    } catch (const Halted& halted) {
        code = halted.Code;
    }
    // 1 a file the door cannot use, 2 a comm type or handle corrupt, or a run-time error
    // reading the file.
    if (code != -1 && code != 1 && code != 2 && code != DosInvalidNumber &&
        code != DosDiskReadError)
        std::abort();
    if (code != -1 && PortOpen)
        std::abort();   // the exit chain closes the port on every way out
    if (code == -1 && UserName.empty())
        std::abort();   // a file that is taken names its caller
    ClosePort();
    SetExitProc(nullptr);
    if (code != -1) {
        CloseDescriptorsUnder(ScratchPath);
        StartMachine();
    }
    return 0;
}
