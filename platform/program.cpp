// The environment, the command line, and running a program the DOS way: wait for it,
// the console suspended around it, and, when asked, the caller's line as its standard
// input and output.
#include "platform/program.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include "platform/console.h"
#include "platform/hostline.h"
#include "platform/machine_internal.h"
#include "platform/uart.h"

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

// Only async-signal-safe calls between fork and exec: the parent has threads.
// With `ownTerminal`, `lineFd` is a terminal that the child takes as its controlling
// terminal in a session of its own, for its standard error too.
[[noreturn]] void ExecChild(char* const* argv, int lineFd, bool ownTerminal, int reportFd)
{
    if (ownTerminal) {
        setsid();
        ioctl(lineFd, TIOCSCTTY, 0);
        dup2(lineFd, STDERR_FILENO);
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
    pid_t pid = fork();
    if (pid == 0)
        ExecChild(argv.data(), lineFd, ownTerminal, report[1]);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return -1;
    }
    int childError = 0;
    ssize_t got;
    do {
        got = read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    int code = WaitForChild(pid);
    return got > 0 ? -1 : code;
}

}   // namespace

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

int PauseCallerLine(uint16_t base)
{
    HostLine* line = base != 0 ? UartLine(base) : nullptr;
    return line != nullptr ? line->PauseForChild() : -1;
}

void ResumeCallerLine(uint16_t base)
{
    HostLine* line = base != 0 ? UartLine(base) : nullptr;
    if (line != nullptr)
        line->ResumeAfterChild();
}

int RunProgramOnLine(std::string_view program, std::string_view commandLine, int lineFd)
{
    if (program.empty())
        return -1;
    std::vector<std::string> words{std::string(program)};
    for (std::string& word : SplitBlanks(commandLine))
        words.push_back(std::move(word));
    ConsoleSuspend();
    IgnoreTerminalInterrupts(true);
    int code = StartAndWait(words, lineFd);
    IgnoreTerminalInterrupts(false);
    ConsoleResume();
    return code;
}

int RunProgramOnTerminal(std::string_view program, std::string_view commandLine, int terminalFd)
{
    if (program.empty() || terminalFd < 0)
        return -1;
    std::vector<std::string> words{std::string(program)};
    for (std::string& word : SplitBlanks(commandLine))
        words.push_back(std::move(word));
    // The sysop's own terminal, if there is one, is not involved: no suspend, and the
    // program's Ctrl-C is its terminal's, never ours.
    return StartAndWait(words, terminalFd, true);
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
