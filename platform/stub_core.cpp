// Placeholder until the machine core lands; removed by its owner.
#include <cstdio>
#include <cstdlib>
#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/exitchain.h"
#include "platform/idle.h"
#include "platform/machine.h"
#include "platform/pic.h"
#include "platform/ports.h"
#include "platform/program.h"
#include "platform/speaker.h"
#include "platform/vectors.h"
// Keeps three pieces of state, the interrupt vectors, the head of the exit chain and the exit
// code, and answers the clock, port, speaker and event calls with constants or nothing. Halt ties
// the last two together: it runs the chain and then ends the process.
void DisableInterrupts() {}
void EnableInterrupts() {}
static InterruptHandler Vectors[256];
InterruptHandler GetVector(uint8_t n) { return Vectors[n]; }
void SetVector(uint8_t n, InterruptHandler h) { Vectors[n] = h; }
// An empty vector is skipped, so calling an interrupt without a handler does nothing.
void CallInterrupt(uint8_t n) { if (Vectors[n]) Vectors[n](); }
void SetIrqLine(int, bool) {}
uint8_t PicRequestBits() { return 0; }
uint8_t PicInServiceBits() { return 0; }
void SetClockMode(ClockMode) {}
ClockMode GetClockMode() { return ClockMode::Real; }
void StepClock(uint32_t) {}
uint32_t BiosTickCount() { return 0; }
// Time stands still at 0, so a loop that waits for elapsed milliseconds would not finish.
uint64_t MachineMs() { return 0; }
uint8_t InPort(uint16_t) { return 0xFF; }
void OutPort(uint16_t, uint8_t) {}
bool AttachPorts(uint16_t, uint16_t, PortDevice*) { return true; }
void DetachPorts(uint16_t) {}
void WaitForEvent() {}
void SignalEvent() {}
static ExitProcedure Head = nullptr;
ExitProcedure GetExitProc() { return Head; }
void SetExitProc(ExitProcedure p) { Head = p; }
static int Code = 0;
int GetExitCode() { return Code; }
// The code is stored first so that exit procedures can read it with GetExitCode. Head is cleared
// before each call, so a procedure continues the chain by putting its saved predecessor back with
// SetExitProc: if B was installed over A, B runs, restores A, A runs, and the empty Head ends the
// loop.
void Halt(int code) { Code = code; while (Head) { auto p = Head; Head = nullptr; p(); } std::exit(code); }
void RunError(int n) { std::fprintf(stderr, "Runtime error %d\n", n); Halt(n); }
void SetSignalExitCode(int) {}
void SetHaltHook(HaltHook) {}
bool MachineStart(int, char**, const MachineOptions&) { return true; }
void MachineStop() {}
void MachineStartForTest(ClockMode) {}
void Sound(uint32_t) {}
void NoSound() {}
void Delay(uint32_t) {}
bool SpeakerStart(const char*) { return true; }
void SpeakerStop() {}
// The copy gives getenv the terminating null a string_view may lack. Unset and empty variables
// both come back as "".
std::string GetEnv(std::string_view n) { const char* v = std::getenv(std::string(n).c_str()); return v ? v : ""; }
int ParamCount() { return 0; }
std::string ParamStr(int) { return ""; }
void SetCommandLine(int, char**) {}
std::string FindDosProgram(std::string_view) { return ""; }
std::string SysopShell() { return "/bin/sh"; }
int RunProgram(std::string_view, std::string_view, uint16_t) { return -1; }
