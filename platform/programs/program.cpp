// The environment, the command line, and running a program the DOS way: wait for it,
// the console suspended around it, and, when asked, the caller's line as its standard
// input and output.
#include "platform/programs/program.h"
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <mutex>
#include <vector>
#include "platform/console/console.h"
#include "platform/machine/futex.h"
#include "platform/machine/idle.h"
#include "platform/machine/signals.h"
#include "platform/uart/uart.h"

namespace {

std::vector<std::string> CommandLine;

std::vector<std::string> SplitBlanks(std::string_view text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// The program's argv: its name, then the blank-separated words of `commandLine`.
std::vector<std::string> ProgramWords(std::string_view program, std::string_view commandLine)
{
    std::vector<std::string> words{std::string(program)};
    for (std::string& word : SplitBlanks(commandLine))
        words.push_back(std::move(word));
    return words;
}

// The program the main thread waits for, so that the watchdog can end it when the door
// is told to end. Its process group is only signalled while the child is not yet reaped
// (its pid cannot be taken by another process then); the mutex keeps the two apart.
struct RunningChild {
    std::mutex Mutex;
    pid_t Group = 0;   // guarded by Mutex; 0 when no program runs
    // Bumped (and woken) when the program has ended: the watchdog waits on it.
    std::atomic<uint32_t> Ended{0};
};

RunningChild Child;

// How long a program is given to end after each of its signals: a hang-up first (as a
// shell gets when its terminal goes, passing it on to its jobs), then a request to
// terminate, then the kill.
constexpr auto ChildEndStepTime = std::chrono::milliseconds(700);

// The terminal whose foreground the child is given: the sysop's, when the door holds it.
// A program in a process group of its own would otherwise be stopped by the terminal as
// soon as it reads from it.
int ForegroundTerminal()
{
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp())
        return -1;
    return STDIN_FILENO;
}

// tcsetpgrp from what has become a background group is allowed with SIGTTOU blocked.
// Async-signal-safe, for the child between fork and exec as well.
void GiveForeground(int terminal, pid_t group)
{
    sigset_t ttou, previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &previous);
    tcsetpgrp(terminal, group);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Only async-signal-safe calls between fork and exec: the parent has threads.
// With `ownTerminal`, `lineFd` is a terminal that the child takes as its controlling
// terminal in a session of its own, for its standard error too. Otherwise the child
// leads a process group of its own, so that it and everything it starts can be ended
// together; with `foreground` not -1 that group is given the terminal.
[[noreturn]] void ExecChild(char* const* argv, int lineFd, bool ownTerminal, int foreground,
                            int reportFd)
{
    if (ownTerminal) {
        setsid();
        ioctl(lineFd, TIOCSCTTY, 0);
        dup2(lineFd, STDERR_FILENO);
    } else {
        setpgid(0, 0);
        if (foreground >= 0)
            GiveForeground(foreground, getpid());
    }
    if (lineFd >= 0) {
        dup2(lineFd, STDIN_FILENO);
        dup2(lineFd, STDOUT_FILENO);
    }
    struct sigaction standard {};
    sigemptyset(&standard.sa_mask);
    standard.sa_handler = SIG_DFL;
    for (int number : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM})
        sigaction(number, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv);
    int error = errno;
    ssize_t ignored = write(reportFd, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

int WaitForChild(pid_t pid)
{
    // Waited for without reaping first, so that the group is forgotten while the pid is
    // still this child's.
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR)
            break;
    }
    {
        std::lock_guard lock(Child.Mutex);
        Child.Group = 0;
    }
    Child.Ended.fetch_add(1);
    FutexWakeAll(Child.Ended);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Forks and execs; -1 when the program could not be started.
int StartAndWait(const std::vector<std::string>& words, int lineFd, bool ownTerminal = false)
{
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    // The child reports a failed exec through a pipe that a successful exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return -1;
    std::fflush(stdout);
    std::fflush(stderr);
    const int foreground = ownTerminal ? -1 : ForegroundTerminal();
    pid_t pid = fork();
    if (pid == 0)
        ExecChild(argv.data(), lineFd, ownTerminal, foreground, report[1]);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return -1;
    }
    if (!ownTerminal) {
        // Both sides set the group, so that neither depends on the other being first.
        setpgid(pid, pid);
        if (foreground >= 0)
            GiveForeground(foreground, pid);
    }
    {
        std::lock_guard lock(Child.Mutex);
        Child.Group = pid;
    }
    int childError = 0;
    ssize_t got;
    do {
        got = read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    int code = WaitForChild(pid);
    if (foreground >= 0)
        GiveForeground(foreground, getpgrp());
    return got > 0 ? -1 : code;
}

}   // namespace

void EndChildProgram()
{
    for (int number : {SIGHUP, SIGTERM, SIGKILL}) {
        uint32_t ended = Child.Ended.load();
        {
            std::lock_guard lock(Child.Mutex);
            if (Child.Group == 0)
                return;
            kill(-Child.Group, number);
            if (number == SIGHUP)
                kill(-Child.Group, SIGCONT);   // a stopped program could not act on it
        }
        auto deadline = std::chrono::steady_clock::now() + ChildEndStepTime;
        while (Child.Ended.load() == ended) {
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec timeout{time_t(ns / 1000000000), long(ns % 1000000000)};
            FutexWait(Child.Ended, ended, &timeout);
        }
        if (Child.Ended.load() != ended)
            return;
    }
}

std::string GetEnv(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    return value == nullptr ? std::string() : std::string(value);
}

void SetCommandLine(int argc, char** argv)
{
    CommandLine.clear();
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
        CommandLine.emplace_back(argv[i]);
}

int ParamCount() { return CommandLine.empty() ? 0 : int(CommandLine.size()) - 1; }

std::string ParamStr(int index)
{
    if (index < 0 || size_t(index) >= CommandLine.size())
        return std::string();
    return CommandLine[size_t(index)];
}

std::string FindDosProgram(std::string_view dosName)
{
    if (dosName.empty() || dosName.find_first_of("\\/") != std::string_view::npos)
        return std::string();
    std::string wanted(dosName);
    DIR* directory = opendir(".");
    if (directory == nullptr)
        return std::string();
    std::string found;
    while (dirent* entry = readdir(directory)) {
        if (wanted == entry->d_name) {
            found = entry->d_name;
            break;
        }
        if (found.empty() && strcasecmp(wanted.c_str(), entry->d_name) == 0)
            found = entry->d_name;
    }
    closedir(directory);
    return found.empty() ? std::string() : "./" + found;
}

std::string SysopShell()
{
    std::string shell = GetEnv("COMSPEC");
    if (shell.empty())
        shell = GetEnv("SHELL");
    return shell.empty() ? std::string("/bin/sh") : shell;
}

int PauseCallerLine(uint16_t base) { return base != 0 ? LendUartLine(base) : -1; }

void ResumeCallerLine(uint16_t base)
{
    if (base != 0)
        ResumeUartLine(base);
}

int RunProgramOnLine(std::string_view program, std::string_view commandLine, int lineFd)
{
    if (program.empty())
        return -1;
    std::vector<std::string> words = ProgramWords(program, commandLine);
    ConsoleSuspend();
    IgnoreTerminalInterrupts(true);
    int code = StartAndWait(words, lineFd);
    IgnoreTerminalInterrupts(false);
    ConsoleResume();
    // A program ended because the door is to end: the exit chain runs now.
    HaltOnPendingSignal();
    return code;
}

int RunProgramOnTerminal(std::string_view program, std::string_view commandLine, int terminalFd)
{
    if (program.empty() || terminalFd < 0)
        return -1;
    std::vector<std::string> words = ProgramWords(program, commandLine);
    // The sysop's own terminal, if there is one, is not involved: no suspend, and the
    // program's Ctrl-C is its terminal's, never ours.
    int code = StartAndWait(words, terminalFd, true);
    HaltOnPendingSignal();
    return code;
}

int RunProgram(std::string_view program, std::string_view commandLine, uint16_t callerLineBase)
{
    if (program.empty())
        return -1;
    int lineFd = PauseCallerLine(callerLineBase);
    int code = RunProgramOnLine(program, commandLine, lineFd);
    ResumeCallerLine(callerLineBase);
    return code;
}
