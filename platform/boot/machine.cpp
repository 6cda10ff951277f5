// Boots and stops the emulated PC.
#include "platform/boot/machine.h"
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "platform/console/console.h"
#include "platform/machine/cpu.h"
#include "platform/machine/exitchain.h"
#include "platform/lines/hostline.h"
#include "platform/machine/idle.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/ports.h"
#include "platform/machine/signals.h"
#include "platform/machine/vectors.h"
#include "platform/programs/program.h"
#include "platform/machine/speaker.h"
#include "platform/uart/uart.h"
#include "platform/seat/watch.h"

namespace {

// Used when LECTERN_SERIAL is unset. Entries are parted by semicolons; 3F8:4=/dev/ttyS0 gives base
// 3F8, IRQ 4 and the endpoint /dev/ttyS0.
constexpr const char* StandardSerial =
    "3F8:4=/dev/ttyS0;2F8:3=/dev/ttyS1;3E8:4=/dev/ttyS2;2E8:3=/dev/ttyS3";
constexpr size_t MaxSerialEntries = 16;

// The endpoint text of every attached UART, for SerialEndpoint. Main thread only.
struct AttachedLine {
    uint16_t Base;
    std::string Endpoint;
};
std::vector<AttachedLine> AttachedLines;

// Keeps one record per base: attaching again at a known base replaces its endpoint text, so a
// lookup cannot meet an older one first.
void NoteAttached(uint16_t base, std::string_view endpoint)
{
    for (AttachedLine& line : AttachedLines) {
        if (line.Base == base) {
            line.Endpoint = std::string(endpoint);
            return;
        }
    }
    AttachedLines.push_back({base, std::string(endpoint)});
}

// Guards Running, whose change from true to false picks the one caller that tears the machine
// down.
std::mutex StopMutex;
bool Running = false;
bool ExitHookInstalled = false;

// A plain exit() (a return from main) must not leave threads behind.
void AtProcessExit() { MachineStop(); }

void InstallExitHook()
{
    // A handler given to atexit cannot be withdrawn, and the machine may boot several times in one
    // process, so it is registered once.
    if (ExitHookInstalled)
        return;
    ExitHookInstalled = true;
    std::atexit(AtProcessExit);
}

// The rooms below the boot room call up into the rooms above only through what is set
// here: the exit chain stops the machine and writes its run-time error on the console,
// the signal watchdog gives the terminal back and ends a child program.
void WireTheRooms()
{
    SetMachineStop(MachineStop);
    SetLocalLineWriter(WriteLine);
    SetSignalActions(ConsoleRestoreTerminal, EndChildProgram);
}

void BootCore(ClockMode mode)
{
    // A machine still running is stopped before its shared state is reset; on a first boot Running
    // is false and this returns at once.
    MachineStop();
    ResetInterruptLock();
    ResetExitChain();
    WireTheRooms();
    ResetPortBus();
    InstallBiosVectors();
    SetMainThread();
    InterruptsStart(mode);
    std::lock_guard lock(StopMutex);
    // Set last: until then MachineStop returns without stopping anything. From here on, a failed
    // later start step can call it to undo the boot.
    Running = true;
}

bool IsStdioEndpoint(const std::string& endpoint) { return endpoint.rfind("stdio", 0) == 0; }

// Attaches a UART for every entry whose line opens. False for a malformed setting.
bool StartSerial(bool& callerOnStdio)
{
    const char* value = std::getenv("LECTERN_SERIAL");
    // Only an unset variable selects the default; one that is set but empty goes to the parser as
    // it is.
    std::string text = value != nullptr ? value : StandardSerial;
    SerialSetting entries[MaxSerialEntries];
    size_t count = 0;
    std::string error;
    if (!ParseSerialSetting(text, entries, MaxSerialEntries, count, error)) {
        std::fprintf(stderr, "%s: LECTERN_SERIAL: %s\n", GetProgramName(), error.c_str());
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        if (IsStdioEndpoint(entries[i].Endpoint))
            callerOnStdio = true;
        std::string lineError;
        std::unique_ptr<HostLine> line = OpenHostLine(entries[i].Endpoint, lineError);
        // A line that does not open is a port that is not there.
        if (line == nullptr)
            continue;
        // The UART takes over the line through release(), and the endpoint is noted only once the
        // UART is in place.
        if (AddUart(entries[i].Base, entries[i].Irq, line.release()))
            NoteAttached(entries[i].Base, entries[i].Endpoint);
    }
    return true;
}

}   // namespace

// Reads the setting afresh and does not fall back on the standard ports, so an unset variable
// gives false. The first entry with this base wins, and `entry` is left alone when none matches.
bool SerialSettingEntry(uint16_t base, SerialSetting& entry)
{
    const char* value = std::getenv("LECTERN_SERIAL");
    if (value == nullptr)
        return false;
    SerialSetting entries[MaxSerialEntries];
    size_t count = 0;
    std::string error;
    if (!ParseSerialSetting(value, entries, MaxSerialEntries, count, error))
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (entries[i].Base == base) {
            entry = std::move(entries[i]);
            return true;
        }
    }
    return false;
}

bool AttachSerialLine(uint16_t base, int irq, std::string_view endpoint, std::string& error)
{
    // The new line is opened before the old UART is removed, so an endpoint that fails to open
    // leaves the existing port working. A failure in AddUart comes after the removal and leaves
    // the base empty.
    std::unique_ptr<HostLine> line = OpenHostLine(endpoint, error);
    if (line == nullptr)
        return false;
    RemoveUart(base);
    std::erase_if(AttachedLines, [base](const AttachedLine& a) { return a.Base == base; });
    if (!AddUart(base, irq, line.release())) {
        error = "no UART can be put at that base";
        return false;
    }
    NoteAttached(base, endpoint);
    return true;
}

bool SerialLineTranslatesUtf8(uint16_t base)
{
    HostLine* line = UartLine(base);
    return line != nullptr && line->TranslatesUtf8();
}

std::string SerialEndpoint(uint16_t base)
{
    // The UART itself is asked first, so a noted endpoint is reported only while a UART is present
    // at that base.
    if (UartLine(base) == nullptr)
        return "";
    for (const AttachedLine& line : AttachedLines) {
        if (line.Base == base)
            return line.Endpoint;
    }
    return "";
}

bool MachineStart(int argc, char** argv, const MachineOptions& options)
{
    SetCommandLine(argc, argv);
    MachineStop();
    // Done before BootCore because a new thread inherits the signal mask of its creator; a mask
    // set later would miss threads already started.
    BlockEndingSignals();
    BootCore(ClockMode::Real);
    InstallExitHook();
    SetSignalExitCode(options.SignalExitCode);
    SignalsStart();
    if (!SpeakerStart(std::getenv("LECTERN_SPEAKER"))) {
        MachineStop();
        return false;
    }
    bool callerOnStdio = false;
    // Serial comes before the console, since an endpoint beginning with stdio sets callerOnStdio,
    // which then chooses the console backend.
    if (options.WithSerial && !StartSerial(callerOnStdio)) {
        MachineStop();
        return false;
    }
    if (!ConsoleStart(DefaultConsoleBackend(callerOnStdio), callerOnStdio)) {
        MachineStop();
        return false;
    }
    return true;
}

// Boots with the given clock and no console backend, and leaves out the speaker, serial lines and
// signal handling that MachineStart sets up.
void MachineStartForTest(ClockMode clockMode)
{
    BootCore(clockMode);
    InstallExitHook();
    ConsoleStart(ConsoleBackend::None);
}

// May be called repeatedly: only the call that finds Running true does the teardown. The lock is
// dropped before the stop calls, so a nested call from one of them returns instead of deadlocking
// on the mutex. After a failed start, parts that never started are stopped too; when the speaker
// fails, ConsoleStop still runs. Each stop function must therefore accept that.
void MachineStop()
{
    {
        std::lock_guard lock(StopMutex);
        if (!Running)
            return;
        Running = false;
    }
    RemoveAllUarts();
    AttachedLines.clear();
    SpeakerStop();
    WatchStop();
    ConsoleStop();
    InterruptsStop();
    SignalsStop();
}
