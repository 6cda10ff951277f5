// The command line, the environment, finding a DOS-named program and running one.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <unistd.h>
#include "platform/lines/hostline.h"
#include "platform/programs/program.h"
#include "platform/uart/uart.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Checks command-line access, the choice of the sysop's shell, the lookup of DOS-named programs
// and the running of a program, the last two against real files and processes. The fixture's
// scripts go into a scratch directory that is also the current one, which is why names are given
// and expected with "./". A script reports back through its exit code, through out.txt, or through
// a socket attached as a UART.
TEST(CommandLine, ParamsAreOneBasedWithTheProgramAtZero)
{
    static char program[] = "LECTERN";
    static char first[] = "C:\\BBS\\DOOR.SYS";
    static char second[] = "x";
    static char* argv[] = {program, first, second, nullptr};
    SetCommandLine(3, argv);
    EXPECT_EQ(ParamCount(), 2);
    EXPECT_EQ(ParamStr(0), "LECTERN");
    EXPECT_EQ(ParamStr(1), "C:\\BBS\\DOOR.SYS");
    EXPECT_EQ(ParamStr(2), "x");
    // An index past the last parameter or below zero gives an empty string rather than reading
    // outside argv.
    EXPECT_EQ(ParamStr(3), "");
    EXPECT_EQ(ParamStr(-1), "");
    // With no arguments at all, not even a program name, the count must be 0 and not 0 - 1.
    SetCommandLine(0, nullptr);
    EXPECT_EQ(ParamCount(), 0);
}

// A null value unsets the variable while an empty string sets it to nothing; the two are separate
// cases, and both must fall through to the next choice.
struct ShellCase {
    const char* Name;
    const char* Comspec;   // null: unset
    const char* Shell;
    const char* Expected;
};

class SysopShells : public ::testing::TestWithParam<ShellCase> {};

TEST_P(SysopShells, ComspecThenShellThenBinSh)
{
    auto set = [](const char* name, const char* value) {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    const char* oldShell = std::getenv("SHELL");
    // Copied before the environment changes, since setenv may invalidate what getenv returned;
    // afterwards oldShell is only compared with null.
    std::string savedShell = oldShell != nullptr ? oldShell : "";
    set("COMSPEC", GetParam().Comspec);
    set("SHELL", GetParam().Shell);
    EXPECT_EQ(SysopShell(), GetParam().Expected);
    EXPECT_EQ(GetEnv("COMSPEC"), GetParam().Comspec ? GetParam().Comspec : "");
    unsetenv("COMSPEC");
    set("SHELL", oldShell != nullptr ? savedShell.c_str() : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SysopShells,
    ::testing::Values(ShellCase{"Comspec", "/bin/dash", "/bin/bash", "/bin/dash"},
                      ShellCase{"EmptyComspecFallsToShell", "", "/bin/bash", "/bin/bash"},
                      ShellCase{"Shell", nullptr, "/bin/bash", "/bin/bash"},
                      ShellCase{"Neither", nullptr, nullptr, "/bin/sh"}),
    [](const ::testing::TestParamInfo<ShellCase>& info) { return std::string(info.param.Name); });

class ProgramTest : public MachineTest {
  protected:
    void Script(const std::string& name, const std::string& body)
    {
        // The temporary stream is closed at the end of the statement, so the script is complete on
        // disk before it is run.
        std::ofstream(Dir / name) << "#!/bin/sh\n" << body;
        fs::permissions(Dir / name, fs::perms::owner_all);
    }
    // Gives the first line only, without its newline, and an empty string if the file is missing.
    std::string Read(const std::string& name)
    {
        std::ifstream in(Dir / name);
        std::string text;
        std::getline(in, text);
        return text;
    }
    ScratchDir Scratch{"program-test", ScratchDir::Enter::Yes};
    // Must stay below Scratch, whose Path it refers to, because members are initialised in the
    // order of their declaration.
    const fs::path& Dir = Scratch.Path;
};

TEST_F(ProgramTest, DosNamesAreFoundIgnoringCaseExactMatchFirst)
{
    Script("DSZ.COM", "");
    Script("Tool.exe", "");
    Script("tool.EXE", "");
    EXPECT_EQ(FindDosProgram("dsz.com"), "./DSZ.COM");
    EXPECT_EQ(FindDosProgram("DSZ.COM"), "./DSZ.COM");
    EXPECT_EQ(FindDosProgram("tool.EXE"), "./tool.EXE");
    EXPECT_EQ(FindDosProgram("Tool.exe"), "./Tool.exe");
    // Neither file matches this spelling exactly, so either may be returned; the directory's order
    // is not fixed.
    EXPECT_NE(FindDosProgram("TOOL.EXE"), "");
    EXPECT_EQ(FindDosProgram("rz.com"), "");
    EXPECT_EQ(FindDosProgram(""), "");
    EXPECT_EQ(FindDosProgram("..\\DSZ.COM"), "") << "the current directory only";
}

TEST_F(ProgramTest, RunsWithBlankSeparatedArgumentsAndGivesItsExitCode)
{
    // The shell's printf repeats its format for each argument, so every argument ends in a bar;
    // with none it still prints the format once, giving a lone "|".
    Script("ARGS.SH", "printf '%s|' \"$@\" > out.txt\nexit 5\n");
    // Leading, repeated and trailing blanks and the tab must not produce empty arguments: exactly
    // three are left.
    EXPECT_EQ(RunProgram("./ARGS.SH", "  rz   -b\tfile  "), 5);
    EXPECT_EQ(Read("out.txt"), "rz|-b|file|");
    EXPECT_EQ(RunProgram("./ARGS.SH", ""), 5);
    EXPECT_EQ(Read("out.txt"), "|") << "no arguments at all";
}

TEST_F(ProgramTest, AProgramThatCannotStartGivesMinusOne)
{
    EXPECT_EQ(RunProgram("./NOSUCH.COM", "x"), -1);
    // The file exists but is created without execute permission, so this is a different failure
    // from the missing name above.
    std::ofstream(Dir / "PLAIN.TXT") << "not a program";
    EXPECT_EQ(RunProgram("./PLAIN.TXT", ""), -1);
    EXPECT_EQ(RunProgram("", ""), -1);
}

TEST_F(ProgramTest, TheCallersLineBecomesTheChildsInputAndOutput)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string error;
    std::unique_ptr<HostLine> line = OpenHostLine("fd:" + std::to_string(pair[0]), error);
    ASSERT_NE(line, nullptr) << error;
    // The UART takes over the line, and with it pair[0]; the test keeps only pair[1], the far end.
    ASSERT_TRUE(AddUart(0x3F8, 4, line.release()));
    // The far end answers only once the child is there: what comes before belongs to
    // the UART.
    std::string seen;
    // RunProgram blocks until the script ends, and the script waits for "ping", so the answer has
    // to come from another thread.
    std::thread farEnd([&] {
        char c;
        while (seen.find("ready\n") == std::string::npos && read(pair[1], &c, 1) == 1)
            seen += c;
        ssize_t ignored = write(pair[1], "ping\n", 5);
        (void)ignored;
        while (seen.find("got ping\n") == std::string::npos && read(pair[1], &c, 1) == 1)
            seen += c;
    });
    Script("ECHO.SH", "echo ready\nread word\necho \"got $word\"\n");
    EXPECT_EQ(RunProgram("./ECHO.SH", "", 0x3F8), 0);
    // The thread writes to seen without a lock, so it must be joined before seen is compared.
    farEnd.join();
    EXPECT_EQ(seen, "ready\ngot ping\n");
    RemoveAllUarts();
    close(pair[1]);
}

}   // namespace
