// Signals. SIGHUP, SIGTERM and SIGINT end the program through the exit chain: the
// handler only notes the signal and wakes the waiters, and the main thread's next
// WaitForEvent halts. A watchdog thread ends a main thread that is too busy to wait
// within two seconds. A fatal signal gives the sysop's terminal back before the default
// action runs.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>
#include "platform/console.h"
#include "platform/exitchain.h"
#include "platform/idle.h"
#include "platform/machine_internal.h"

namespace {

constexpr auto WatchdogGrace = std::chrono::seconds(2);

std::atomic<int> SignalExitCode{0};
std::atomic<uint32_t> PendingSignal{0};
// Bumped by a terminating signal, by Halt and by SignalsStop: the watchdog sleeps on it.
std::atomic<uint32_t> WatchdogWake{0};
std::atomic<bool> WatchdogStop{false};
std::atomic<bool> HaltReached{false};
std::thread Watchdog;
bool Installed = false;

const int EndingSignals[] = {SIGHUP, SIGTERM, SIGINT};
const int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction PreviousFatal[sizeof(FatalSignals) / sizeof(FatalSignals[0])];
struct sigaction PreviousInterrupt {};
struct sigaction PreviousQuit {};

void OnEndingSignal(int number)
{
    int savedErrno = errno;
    PendingSignal.store(uint32_t(number));
    WatchdogWake.fetch_add(1);
    FutexWakeAll(WatchdogWake);
    SignalEvent();
    errno = savedErrno;
}

void OnFatalSignal(int number, siginfo_t* info, void*)
{
    ConsoleRestoreTerminal();
    for (size_t i = 0; i < sizeof(FatalSignals) / sizeof(FatalSignals[0]); ++i) {
        if (FatalSignals[i] == number)
            sigaction(number, &PreviousFatal[i], nullptr);
    }
    // A fault comes back when the instruction is retried, now to the earlier handler;
    // a sent or raised signal has to be sent again.
    if (info == nullptr || info->si_code <= 0 || number == SIGABRT)
        raise(number);
}

void WatchdogMain()
{
    bool counting = false;
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        uint32_t wake = WatchdogWake.load();
        if (WatchdogStop.load() || HaltReached.load())
            return;
        if (PendingSignal.load() != 0 && !counting) {
            counting = true;
            deadline = std::chrono::steady_clock::now() + WatchdogGrace;
        }
        if (!counting) {
            FutexWait(WatchdogWake, wake, nullptr);
            continue;
        }
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            // ConsoleStop would join the console's threads, which a stuck main thread may
            // hold up; this puts the terminal back with write() and tcsetattr() alone.
            ConsoleRestoreTerminal();
            _exit(SignalExitCode.load() & 0xFF);
        }
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
        FutexWait(WatchdogWake, wake, &timeout);
    }
}

}  // namespace

void SetSignalExitCode(int code) { SignalExitCode.store(code); }

bool SignalPending() { return PendingSignal.load() != 0; }

void HaltOnPendingSignal()
{
    if (PendingSignal.load() == 0 || !OnMainThread() || HaltStarted())
        return;
    Halt(SignalExitCode.load());
}

void NoteHaltReached()
{
    HaltReached.store(true);
    WatchdogWake.fetch_add(1);
    FutexWakeAll(WatchdogWake);
}

void SignalsStart()
{
    SignalsStop();
    PendingSignal.store(0);
    HaltReached.store(false);
    WatchdogStop.store(false);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnEndingSignal;
    action.sa_flags = SA_RESTART;
    for (int number : EndingSignals)
        sigaction(number, &action, nullptr);
    struct sigaction ignore {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction fatal {};
    sigemptyset(&fatal.sa_mask);
    fatal.sa_sigaction = OnFatalSignal;
    fatal.sa_flags = SA_SIGINFO;
    for (size_t i = 0; i < sizeof(FatalSignals) / sizeof(FatalSignals[0]); ++i)
        sigaction(FatalSignals[i], &fatal, &PreviousFatal[i]);
    Installed = true;
    Watchdog = std::thread(WatchdogMain);
}

void SignalsStop()
{
    if (Watchdog.joinable()) {
        WatchdogStop.store(true);
        WatchdogWake.fetch_add(1);
        FutexWakeAll(WatchdogWake);
        if (Watchdog.get_id() == std::this_thread::get_id())
            Watchdog.detach();
        else
            Watchdog.join();
    }
    if (!Installed)
        return;
    Installed = false;
    // The ending signals stay caught: a second SIGTERM during the exit procedures must
    // not cut them short. The fatal ones go back to what they were.
    for (size_t i = 0; i < sizeof(FatalSignals) / sizeof(FatalSignals[0]); ++i)
        sigaction(FatalSignals[i], &PreviousFatal[i], nullptr);
}

void IgnoreTerminalInterrupts(bool ignore)
{
    if (!Installed)
        return;
    if (ignore) {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = SIG_IGN;
        sigaction(SIGINT, &action, &PreviousInterrupt);
        sigaction(SIGQUIT, &action, &PreviousQuit);
        return;
    }
    sigaction(SIGINT, &PreviousInterrupt, nullptr);
    sigaction(SIGQUIT, &PreviousQuit, nullptr);
}
