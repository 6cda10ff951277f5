// The stream backend in a child process whose standard input and output are pipes.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <gtest/gtest.h>
#include "platform/console/console.h"
#include "platform/boot/machine.h"
#include "tests/support/process_io.h"

namespace {

struct Child {
    pid_t Pid = -1;
    int In = -1;    // the child's standard input, written here
    int Out = -1;   // the child's standard output, read here
};

Child StartChild(const std::function<int()>& body)
{
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        unsetenv("LECTERN_CONSOLE");
        MachineStartForTest(ClockMode::Real);
        int code = body();
        MachineStop();
        ConsoleStop();
        _exit(code);
    }
    close(toChild[0]);
    close(fromChild[1]);
    return {pid, toChild[1], fromChild[0]};
}

// Reads until `until` has been seen anywhere in `seen` (or end of output, or a generous
// deadline that only a hang reaches).
std::string ReadUntil(int fd, std::string& seen, const std::string& until)
{
    size_t from = 0;
    (void)ReadUntilText(fd, seen, from, until, std::chrono::seconds(20));
    return seen;
}

int Finish(Child& child)
{
    close(child.In);
    close(child.Out);
    int status = 0;
    waitpid(child.Pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteBytes(int fd, const std::string& bytes)
{
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(ConsoleStream, TextGoesOutAsUtf8WithItsLineEndsOnly)
{
    Child child = StartChild([] {
        if (!ConsoleStart(ConsoleBackend::Stream) ||
            ActiveConsoleBackend() != ConsoleBackend::Stream)
            return 2;
        TextAttr(0x1E);
        WriteString("\xC9\xCD\xBB Box\r\n");
        GotoXY(40, 10);                   // no cursor moves in the copy
        WriteString("ab\bc\a\x01\x7f");   // BS and BEL are not copied
        ClrScr();
        WriteLine("");
        WriteLine("caf\x82 \xE1");
        return 0;
    });
    std::string out;
    ReadUntil(child.Out, out, "\xC3\x9F\r\n");
    EXPECT_EQ(Finish(child), 0);
    EXPECT_EQ(out, "\u2554\u2550\u2557 Box\r\nabc\u263A\u2302\r\ncaf\u00E9 \u00DF\r\n");
}

TEST(ConsoleStream, KeysComeFromAPipeAndOutputIsOutBeforeEachWait)
{
    Child child = StartChild([] {
        if (!ConsoleStart(ConsoleBackend::Stream))
            return 2;
        WriteString("Name? ");   // no line end: must still be out before the wait
        std::string name = ReadConsoleLine(20);
        WriteString("Key? ");
        std::string keys;
        for (int i = 0; i < 4; ++i) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02X ", ReadKey());
            keys += hex;
        }
        WriteLine("[" + name + "] " + keys);
        // The input is at its end: nothing more ever arrives.
        for (int i = 0; i < 50; ++i) {
            if (KeyPressed())
                return 3;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        WriteLine("done");
        return 0;
    });
    std::string out;
    ReadUntil(child.Out, out, "Name? ");
    ASSERT_EQ(out, "Name? ");
    WriteBytes(child.In, "Ann\xE9\n");
    ReadUntil(child.Out, out, "Key? ");
    EXPECT_EQ(out, "Name? Ann\u0398\r\nKey? ");
    // A 0 with the byte after it is an extended key; CR LF is one Enter.
    WriteBytes(child.In, std::string("x\0\x3b\r\n", 5));
    close(child.In);
    child.In = open("/dev/null", O_RDONLY);
    ReadUntil(child.Out, out, "done\r\n");
    EXPECT_EQ(Finish(child), 0);
    EXPECT_EQ(out, "Name? Ann\u0398\r\nKey? [Ann\u0398] 78 00 3B 0D \r\ndone\r\n");
}

// The status row goes to the copy as a line of its own, only when its text has changed
// other than in its digits (the clock that counts down), at the next wait (here
// ConsoleFlush), however often it is drawn.
TEST(ConsoleStream, TheStatusLineIsALineOfItsOwnWhenItChanges)
{
    Child child = StartChild([] {
        if (!ConsoleStart(ConsoleBackend::Stream))
            return 2;
        SetStatusRow(25);
        Window(1, 1, 80, 24);
        auto status = [](const char* text) {
            Window(1, 1, 80, 25);
            GotoXY(1, 25);
            ClrEol();
            WriteString(text);
            Window(1, 1, 80, 24);
            GotoXY(1, 24);
        };
        WriteLine("first line");
        status("Ann  59:3");
        ConsoleFlush();
        status("Ann  59:3");   // the same again: nothing
        ConsoleFlush();
        status("Ann  59:2");   // the clock alone: nothing
        ConsoleFlush();
        WriteString("Your choice: ");
        status("^Z = Exit  59:1");
        ConsoleFlush();
        WriteLine("W");
        status("^Z = Exit  59:1");
        status("Ann  59:0");
        status("^Z = Exit  58:59");   // changed and back before a wait: nothing
        ConsoleFlush();
        WriteLine("done");
        return 0;
    });
    std::string out;
    ReadUntil(child.Out, out, "done\r\n");
    EXPECT_EQ(Finish(child), 0);
    EXPECT_EQ(out, "first line\r\nAnn  59:3\r\nYour choice: \r\n^Z = Exit  59:1\r\nW\r\ndone\r\n");
}

// Keys come from standard input that is a terminal too (output on a pipe), and never
// from standard input that is the caller's line.
TEST(ConsoleStream, KeysFromATerminalAndNoneFromTheLine)
{
    for (bool stdinIsLine : {false, true}) {
        SCOPED_TRACE(stdinIsLine ? "the line" : "a terminal");
        int master = -1;
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        Child child = StartChild([slave, stdinIsLine] {
            dup2(slave, STDIN_FILENO);
            if (!ConsoleStart(ConsoleBackend::Stream, stdinIsLine))
                return 2;
            WriteString("Key? ");
            if (stdinIsLine) {
                for (int i = 0; i < 50; ++i) {
                    if (KeyPressed())
                        return 3;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                WriteLine("none");
                return 0;
            }
            char got[8];
            std::snprintf(got, sizeof got, "%02X", ReadKey());
            WriteLine(got);
            return 0;
        });
        close(slave);
        std::string out;
        ReadUntil(child.Out, out, "Key? ");
        ASSERT_EQ(write(master, "Q\n", 2), 2);
        ReadUntil(child.Out, out, "\r\n");
        EXPECT_EQ(Finish(child), 0);
        EXPECT_EQ(out, stdinIsLine ? "Key? none\r\n" : "Key? 51\r\n");
        close(master);
    }
}

TEST(ConsoleStream, TtyWithoutATerminalFallsBackToStream)
{
    Child child = StartChild([] {
        if (!ConsoleStart(ConsoleBackend::Tty))
            return 2;
        if (ActiveConsoleBackend() != ConsoleBackend::Stream)
            return 3;
        WriteLine("fell back");
        return 0;
    });
    std::string out;
    ReadUntil(child.Out, out, "\r\n");
    EXPECT_EQ(Finish(child), 0);
    EXPECT_EQ(out, "fell back\r\n");
}

TEST(ConsoleStream, DefaultIsStreamForPipesAndNoneForTheCallersLine)
{
    Child child = StartChild([] {
        if (DefaultConsoleBackend(false) != ConsoleBackend::Stream)
            return 2;
        if (DefaultConsoleBackend(true) != ConsoleBackend::None)
            return 3;
        return 0;
    });
    EXPECT_EQ(Finish(child), 0);
}

TEST(ConsoleStream, NoneWritesNothingAndReadsNoKeys)
{
    Child child = StartChild([] {
        if (!ConsoleStart(ConsoleBackend::None))
            return 2;
        WriteLine("not shown");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (KeyPressed())
            return 3;
        return ScreenRowText(1) == "not shown" ? 0 : 4;
    });
    WriteBytes(child.In, "keys");
    std::string out;
    ReadUntil(child.Out, out, "\n");   // ends at the child's exit
    EXPECT_EQ(Finish(child), 0);
    EXPECT_EQ(out, "");
}

}   // namespace
