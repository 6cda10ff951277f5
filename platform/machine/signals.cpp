// Signals. SIGHUP, SIGTERM and SIGINT end the program through the exit chain. They are
// blocked in every thread of the machine and taken synchronously by a watchdog thread
// (sigtimedwait), which notes the signal and wakes the waiters; the main thread's next
// WaitForEvent halts. A program the main thread waits for is ended first (its process
// group signalled, then waited for), so that the main thread gets to the chain as well.
// A main thread too busy to wait is ended by the watchdog two seconds after that. Taking them
// synchronously also means no handler ever interrupts a thread in the middle of a lock. A fatal
// signal gives the sysop's terminal back before the default action runs.
#include "platform/machine/signals.h"
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include "platform/machine/exitchain.h"
#include "platform/machine/futex.h"
#include "platform/machine/idle.h"

namespace {

constexpr auto WatchdogGrace = std::chrono::seconds(2);

std::atomic<int> SignalExitCode{0};
std::atomic<uint32_t> PendingSignal{0};
// Bumped by Halt and by SignalsStop while the watchdog counts down its grace.
std::atomic<uint32_t> WatchdogWake{0};
std::atomic<bool> WatchdogStop{false};
std::atomic<bool> HaltReached{false};
std::atomic<bool> ChildOnTerminal{false};
std::thread Watchdog;
std::atomic<SignalAction> RestoreTerminal{nullptr};
std::atomic<SignalAction> EndChild{nullptr};

void Run(const std::atomic<SignalAction>& action)
{
    if (SignalAction run = action.load(); run != nullptr)
        run();
}
bool Installed = false;

const int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t FatalCount = sizeof(FatalSignals) / sizeof(FatalSignals[0]);
struct sigaction PreviousFatal[FatalCount];
struct sigaction PreviousQuit {};

// Ends the watchdog's wait when the machine stops. A signal of its own rather than one
// of the ending ones, so that a stop is never taken for a request to end the program.
int WatchdogWakeSignal() { return SIGRTMIN; }

// The ending signals and the watchdog's wake-up: blocked in every thread, taken only by
// the watchdog's wait.
sigset_t EndingSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, WatchdogWakeSignal());
    return set;
}

void OnFatalSignal(int number, siginfo_t* info, void*)
{
    Run(RestoreTerminal);
    for (size_t i = 0; i < FatalCount; ++i) {
        if (FatalSignals[i] == number)
            sigaction(number, &PreviousFatal[i], nullptr);
    }
    // A fault comes back when the instruction is retried, now to the earlier handler;
    // a sent or raised signal has to be sent again.
    if (info == nullptr || info->si_code <= 0 || number == SIGABRT)
        raise(number);
}

// Gives the main thread the grace to reach Halt; ends the process when it does not.
void GraceThenEnd()
{
    auto deadline = std::chrono::steady_clock::now() + WatchdogGrace;
    for (;;) {
        uint32_t wake = WatchdogWake.load();
        if (WatchdogStop.load() || HaltReached.load())
            return;
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
        FutexWait(WatchdogWake, wake, &timeout);
    }
    // ConsoleStop would join the console's threads, which a stuck main thread may hold
    // up; this puts the terminal back with write() and tcsetattr() alone.
    Run(RestoreTerminal);
    _exit(SignalExitCode.load() & 0xFF);
}

void WatchdogMain()
{
    sigset_t set = EndingSet();
    for (;;) {
        siginfo_t info{};
        int number = sigwaitinfo(&set, &info);
        if (WatchdogStop.load())
            return;
        if (number < 0 || number == WatchdogWakeSignal())
            continue;
        // The sysop's Ctrl-C in a shell run from the door belongs to the shell.
        if (number == SIGINT && ChildOnTerminal.load())
            continue;
        PendingSignal.store(uint32_t(number));
        SignalEvent();
        // A main thread waiting for a program gets to the exit chain once the program
        // has ended; the grace counts from then.
        Run(EndChild);
        GraceThenEnd();
        return;
    }
}

}   // namespace

void SetSignalExitCode(int code) { SignalExitCode.store(code); }

int GetSignalExitCode() { return SignalExitCode.load(); }

void SetSignalActions(SignalAction restoreTerminal, SignalAction endChildProgram)
{
    RestoreTerminal.store(restoreTerminal);
    EndChild.store(endChildProgram);
}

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

void BlockEndingSignals()
{
    sigset_t set = EndingSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SignalsStart()
{
    SignalsStop();
    PendingSignal.store(0);
    HaltReached.store(false);
    WatchdogStop.store(false);
    BlockEndingSignals();
    struct sigaction ignore {};
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction fatal {};
    sigemptyset(&fatal.sa_mask);
    fatal.sa_sigaction = OnFatalSignal;
    fatal.sa_flags = SA_SIGINFO;
    for (size_t i = 0; i < FatalCount; ++i)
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
        if (Watchdog.get_id() == std::this_thread::get_id()) {
            Watchdog.detach();
        } else {
            // A signal of its set, to this thread alone, ends its sigwaitinfo.
            pthread_kill(Watchdog.native_handle(), WatchdogWakeSignal());
            Watchdog.join();
        }
    }
    if (!Installed)
        return;
    Installed = false;
    // The ending signals stay blocked: a second SIGTERM during the last steps of Halt
    // must not cut them short. The fatal ones go back to what they were.
    for (size_t i = 0; i < FatalCount; ++i)
        sigaction(FatalSignals[i], &PreviousFatal[i], nullptr);
}

void IgnoreTerminalInterrupts(bool ignore)
{
    ChildOnTerminal.store(ignore);
    if (!Installed)
        return;
    if (ignore) {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = SIG_IGN;
        sigaction(SIGQUIT, &action, &PreviousQuit);
        return;
    }
    sigaction(SIGQUIT, &PreviousQuit, nullptr);
}
