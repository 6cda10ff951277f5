// Program end: the exit chain, Halt inside an exit procedure, RunError, and the signals
// that end a program through the chain.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include "platform/console/console.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/idle.h"
#include "platform/boot/machine.h"
#include "platform/programs/program.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/machine_fixture.h"

namespace {

// Three exit procedures in the run-time's own pattern: each installed over the one
// before, each putting the saved head back before it returns.
std::string Ran;
int HaltFrom = 0;   // the procedure (1-3) that calls Halt(90 + n) itself; 0 none
int CodeSeenByFirst = -1;
ExitProcedure Saved[4];

template <int N> void Procedure()
{
    Ran += char('0' + N);
    SetExitProc(Saved[N]);
    if (N == 1)
        CodeSeenByFirst = GetExitCode();
    if (HaltFrom == N)
        Halt(90 + N);
}

template <int N> void Install(ExitProcedure procedure)
{
    Saved[N] = GetExitProc();
    SetExitProc(procedure);
}

struct ChainCase {
    const char* Name;
    int HaltFrom;
    std::string Expected;
    int Code;
    int CodeSeenByOldest;
};

class ExitChain : public MachineTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(ExitChain, EachProcedureRunsOnceNewestFirst)
{
    Ran.clear();
    CodeSeenByFirst = -1;
    HaltFrom = GetParam().HaltFrom;
    Install<1>(Procedure<1>);
    Install<2>(Procedure<2>);
    Install<3>(Procedure<3>);
    EXPECT_EQ(RunUntilHalt([] { Halt(7); }), GetParam().Code);
    EXPECT_EQ(Ran, GetParam().Expected);
    EXPECT_EQ(CodeSeenByFirst, GetParam().CodeSeenByOldest)
        << "the exit code as the first procedure saw it";
    EXPECT_EQ(GetExitProc(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Orders, ExitChain,
                         ::testing::Values(ChainCase{"PlainHalt", 0, "321", 7, 7},
                                           ChainCase{"HaltInTheNewest", 3, "321", 93, 93},
                                           ChainCase{"HaltInTheMiddle", 2, "321", 92, 92},
                                           ChainCase{"HaltInTheOldest", 1, "321", 91, 7}),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                             return std::string(info.param.Name);
                         });

// A procedure that does not put the saved head back ends the chain there, as in the
// DOS run time: the ones below it never run.
TEST_F(MachineTest, AProcedureThatDropsTheChainEndsIt)
{
    Ran.clear();
    HaltFrom = 0;
    Install<1>(Procedure<1>);
    Install<2>([] { Ran += 'x'; });
    EXPECT_EQ(RunUntilHalt([] { Halt(3); }), 3);
    EXPECT_EQ(Ran, "x");
}

TEST_F(MachineTest, RunErrorReportsOnTheConsoleAndHaltsWithTheNumber)
{
    Ran.clear();
    HaltFrom = 0;
    Install<1>(Procedure<1>);
    EXPECT_EQ(RunUntilHalt([] { RunError(DosInvalidNumber); }), 106);
    EXPECT_EQ(Ran, "1");
    int row = 0;
    int column = 0;
    GetCursor(row, column);
    ASSERT_GE(row, 2);
    EXPECT_EQ(ScreenRowText(row - 1), "Runtime error 106");
}

// Signals are tested in a child process that boots the whole machine.
struct Child {
    pid_t Pid = -1;
    int Report = -1;   // what the child writes: 'R' ready, 'X' its exit procedure ran
};

int ReportFd = -1;

void WriteReport(char c)
{
    ssize_t ignored = write(ReportFd, &c, 1);
    (void)ignored;
}

// With `program`, the child runs that shell script as the door runs a program and
// reports 'C' if it ever comes back from it.
Child StartChild(int signalExitCode, bool busy, const char* program = nullptr)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    pid_t pid = fork();
    if (pid != 0) {
        close(pipeFds[1]);
        return {pid, pipeFds[0]};
    }
    close(pipeFds[0]);
    ReportFd = pipeFds[1];
    setenv("LECTERN_CONSOLE", "none", 1);
    unsetenv("LECTERN_SPEAKER");
    static char name[] = "exitchain_child";
    static char* argv[] = {name, nullptr};
    if (!MachineStart(1, argv, MachineOptions{false, signalExitCode}))
        _exit(120);
    SetExitProc([] { WriteReport('X'); });
    WriteReport('R');
    if (program != nullptr) {
        RunProgram("/bin/sh", program);
        WriteReport('C');
    }
    if (busy) {
        volatile unsigned long spin = 0;
        for (;;)
            spin = spin + 1;
    }
    for (;;)
        WaitForEvent();
}

std::string ReadAll(int fd)
{
    std::string text;
    char c;
    while (read(fd, &c, 1) == 1)
        text += c;
    return text;
}

bool WaitReady(const Child& child)
{
    char c = 0;
    return read(child.Report, &c, 1) == 1 && c == 'R';
}

int ExitStatus(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct SignalCase {
    const char* Name;
    int Signal;
    int ExitCode;
};

class EndingSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EndingSignals, RunTheExitChainAndEndWithTheSetCode)
{
    Child child = StartChild(GetParam().ExitCode, false);
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(WaitReady(child));
    kill(child.Pid, GetParam().Signal);
    EXPECT_EQ(ExitStatus(child.Pid), GetParam().ExitCode);
    EXPECT_EQ(ReadAll(child.Report), "X") << "the exit procedure ran once";
    close(child.Report);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignals,
                         ::testing::Values(SignalCase{"TermForTheReader", SIGTERM, 0},
                                           SignalCase{"HangUpForTheTool", SIGHUP, 255},
                                           SignalCase{"Interrupt", SIGINT, 255},
                                           SignalCase{"TermWithOtherCode", SIGTERM, 4}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST(Watchdog, ABusyMainThreadIsEndedWithTheCodeAnyway)
{
    Child child = StartChild(9, true);
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(WaitReady(child));
    kill(child.Pid, SIGTERM);
    EXPECT_EQ(ExitStatus(child.Pid), 9);
    EXPECT_EQ(ReadAll(child.Report), "") << "the busy main thread never reached its chain";
    close(child.Report);
}

TEST(BrokenPipe, IsIgnored)
{
    Child child = StartChild(0, false);
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(WaitReady(child));
    kill(child.Pid, SIGPIPE);
    kill(child.Pid, SIGTERM);
    EXPECT_EQ(ExitStatus(child.Pid), 0) << "ended by SIGTERM through the chain, not by SIGPIPE";
    EXPECT_EQ(ReadAll(child.Report), "X");
    close(child.Report);
}

// The state letter of /proc/PID/stat ('R', 'S', 'T' stopped, 'Z' zombie); 0 when gone.
char ProcessState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() ? line[end + 2] : 0;
}

// What is neither running nor a zombie waiting for its parent.
bool ProcessGone(pid_t pid)
{
    char state = ProcessState(pid);
    return state == 0 || state == 'Z';
}

// Waits, with a long guard time, for `condition`; nothing signals the test when another
// process has written a file or ended, so it looks every few milliseconds.
template <typename Condition> bool WaitUntil(Condition condition)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct ProgramCase {
    const char* Name;
    const char* Prelude;   // shell lines before the program starts its own child
    bool Stops;            // the program stops itself once it has
};

class SignalDuringAProgram : public ::testing::TestWithParam<ProgramCase> {};

// The sysop's shell, or a receiver on the caller's line, with a program of its own
// running: the ending signal ends them all, and the door's exit chain runs.
TEST_P(SignalDuringAProgram, EndsTheProgramsProcessGroupThenRunsTheExitChain)
{
    ScratchDir dir("exitchain-program");
    ASSERT_TRUE(dir.Made());
    const std::string started = (dir.Path / "started").string();
    ASSERT_TRUE(dir.Put("program.sh", std::string(GetParam().Prelude) +
                                          "sleep 1000 &\n"
                                          "echo $! $$ > '" +
                                          started +
                                          ".tmp'\n"
                                          "mv '" +
                                          started + ".tmp' '" + started + "'\n" +
                                          (GetParam().Stops ? "kill -STOP $$\n" : "") + "wait\n"));
    const std::string script = (dir.Path / "program.sh").string();
    Child child = StartChild(3, false, script.c_str());
    ASSERT_GT(child.Pid, 0);
    // A failed step below must not leave the door and its program behind.
    struct Cleanup {
        pid_t Door = 0, Program = 0, Grandchild = 0;
        ~Cleanup()
        {
            for (pid_t pid : {Grandchild, Program, Door})
                if (pid > 0)
                    kill(pid, SIGKILL);
            if (Door > 0)
                waitpid(Door, nullptr, 0);
        }
    } cleanup{child.Pid};
    ASSERT_TRUE(WaitReady(child));
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(started); }));
    pid_t grandchild = 0, program = 0;
    std::ifstream(started) >> grandchild >> program;
    ASSERT_GT(grandchild, 0);
    cleanup.Program = program;
    cleanup.Grandchild = grandchild;
    if (GetParam().Stops) {
        ASSERT_TRUE(WaitUntil([&] { return ProcessState(program) == 'T'; }));
    }
    kill(child.Pid, SIGTERM);
    EXPECT_EQ(ExitStatus(child.Pid), 3);
    cleanup.Door = 0;
    EXPECT_EQ(ReadAll(child.Report), "X") << "the chain ran, from inside the wait for the program";
    close(child.Report);
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(grandchild); }))
        << "what the program started is not left running";
    EXPECT_TRUE(ProcessGone(program));
    for (pid_t* pid : {&cleanup.Program, &cleanup.Grandchild})
        if (ProcessGone(*pid))
            *pid = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SignalDuringAProgram,
    ::testing::Values(ProgramCase{"EndsOnAHangUp", "", false},
                      ProgramCase{"IgnoresHangUpAndTerminate", "trap '' HUP TERM\n", false},
                      ProgramCase{"StoppedItself", "", true}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.Name); });

}   // namespace
