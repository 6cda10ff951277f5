// Program end as a DOS run time does it: the exit chain, Halt and RunError.
#include "platform/machine/exitchain.h"
#include <atomic>
#include <cstdio>
#include <string>
#include <unistd.h>
#include "platform/machine/signals.h"

namespace {

std::atomic<ExitProcedure> ExitProcHead{nullptr};
std::atomic<int> ExitCode{0};
std::atomic<bool> Halting{false};
std::atomic<HaltHook> HaltHookSlot{nullptr};
std::atomic<MachineStopProcedure> MachineStopSlot{nullptr};
std::atomic<LocalLineWriter> LocalLineSlot{nullptr};
// The message that ends the run, for standard error: written once the sysop's terminal
// is back from the alternate screen, where it would otherwise vanish with the screen, and
// seen in a BBS's log when there is no console at all. The first one noted is the cause.
std::string PendingErrorLine;
std::string ProgramName = "lectern";

}   // namespace

ExitProcedure GetExitProc() { return ExitProcHead.load(); }
void SetExitProc(ExitProcedure procedure) { ExitProcHead.store(procedure); }
int GetExitCode() { return ExitCode.load(); }
void SetHaltHook(HaltHook hook) { HaltHookSlot.store(hook); }
void SetMachineStop(MachineStopProcedure stop) { MachineStopSlot.store(stop); }
void SetLocalLineWriter(LocalLineWriter write) { LocalLineSlot.store(write); }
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
    if (MachineStopProcedure stop = MachineStopSlot.load(); stop != nullptr)
        stop();
    if (!PendingErrorLine.empty()) {
        std::fprintf(stderr, "%s: %s\n", ProgramName.c_str(), PendingErrorLine.c_str());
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
    if (LocalLineWriter write = LocalLineSlot.load(); write != nullptr)
        write(text);
    NoteEndingMessage(text);
    Halt(number);
}

void SetProgramName(std::string_view name) { ProgramName = std::string(name); }
const char* GetProgramName() { return ProgramName.c_str(); }

void NoteEndingMessage(std::string_view text)
{
    if (!PendingErrorLine.empty())
        return;
    // One line whatever the console shows: the message's own line breaks become blanks.
    std::string line;
    for (char c : text) {
        if (c == '\r')
            continue;
        line.push_back(c == '\n' ? ' ' : c);
    }
    PendingErrorLine = line;
}

void ResetExitChain()
{
    ExitProcHead.store(nullptr);
    ExitCode.store(0);
    Halting.store(false);
    PendingErrorLine.clear();
}
