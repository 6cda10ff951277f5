// Program end as a DOS run time does it: the exit chain, Halt and RunError.
#include "platform/exitchain.h"
#include <atomic>
#include <cstdio>
#include <string>
#include <unistd.h>
#include "platform/console.h"
#include "platform/machine.h"
#include "platform/machine_internal.h"

namespace {

std::atomic<ExitProcedure> ExitProcHead{nullptr};
std::atomic<int> ExitCode{0};
std::atomic<bool> Halting{false};
std::atomic<HaltHook> HaltHookSlot{nullptr};
// A run-time error for standard error, written once the sysop's terminal is back from
// the alternate screen, where it would otherwise vanish with the screen.
std::string PendingErrorLine;

}   // namespace

ExitProcedure GetExitProc() { return ExitProcHead.load(); }
void SetExitProc(ExitProcedure procedure) { ExitProcHead.store(procedure); }
int GetExitCode() { return ExitCode.load(); }
void SetHaltHook(HaltHook hook) { HaltHookSlot.store(hook); }
bool HaltStarted() { return Halting.load(); }

void Halt(int code)
{
    // Halt from inside an exit procedure takes the new code and goes on with the rest
    // of the chain: the running procedure was already taken off it.
    ExitCode.store(code);
    Halting.store(true);
    NoteHaltReached();
    for (ExitProcedure procedure = ExitProcHead.exchange(nullptr); procedure != nullptr;
         procedure = ExitProcHead.exchange(nullptr))
        procedure();
    MachineStop();
    if (!PendingErrorLine.empty()) {
        std::fprintf(stderr, "%s\n", PendingErrorLine.c_str());
        PendingErrorLine.clear();
    }
    int finalCode = ExitCode.load();
    HaltHook hook = HaltHookSlot.load();
    if (hook != nullptr) {
        // The hook may throw back to a test; the next run starts clean.
        Halting.store(false);
        hook(finalCode);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(finalCode & 0xFF);
}

void RunError(int number)
{
    std::string text = "Runtime error " + std::to_string(number);
    WriteLine(text);
    // The stream console already copies the line to standard output.
    if (ActiveConsoleBackend() != ConsoleBackend::Stream)
        PendingErrorLine = text;
    Halt(number);
}

void ResetExitChain()
{
    ExitProcHead.store(nullptr);
    ExitCode.store(0);
    Halting.store(false);
    PendingErrorLine.clear();
}
