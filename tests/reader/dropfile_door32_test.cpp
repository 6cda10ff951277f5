// DOOR32.SYS in the program: what each of its lines does to the session, where the
// caller's line is put, the messages and exit codes; and the node number every drop file
// gives.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "platform/console/console.h"
#include "platform/boot/machine.h"
#include "platform/uart/uart.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "reader/session/dropfiles.h"
#include "reader/session/state.h"
#include "tests/reader/driver_line.h"
#include "tests/reader/dropfile_fixture.h"
#include "tests/support/machine_fixture.h"

namespace {

using Lines = std::map<int, std::string>;
using Messages = std::vector<std::string>;

// A telnet call on `handle` unless the case changes lines; `lineCount` cuts it short.
std::string Door32(const Lines& changes, int handle, int lineCount = 11)
{
    Lines lines = {{1, "2"},       {2, std::to_string(handle)},
                   {3, "38400"},   {4, "The Reading Room"},
                   {5, "12"},      {6, "Jane Reader"},
                   {7, "jreader"}, {8, "30"},
                   {9, "60"},      {10, "1"},
                   {11, "3"}};
    // A change may also name a line past the eleventh. It reaches the file only if `lineCount`
    // goes that far.
    for (const auto& [number, text] : changes)
        lines[number] = text;
    std::vector<std::string> out;
    // Indexing the map makes an empty string for a number it lacks, so a `lineCount` past the last
    // given line yields blank lines, not a failure.
    for (int i = 1; i <= lineCount; ++i)
        out.push_back(lines[i]);
    return DosLines(out);
}

// The readers leave their results in globals, so the fixture's work is to put those back between
// cases and to supply a connected socket as the handed-over line.
class Door32Test : public MachineTest {
  protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        // A setting inherited from the environment could count as the sysop's own entry for COM1
        // and take the place of the drop file's handle.
        unsetenv("LECTERN_SERIAL");
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Socket), 0);
        Reset();
    }
    void TearDown() override
    {
        // The port and its UARTs are let go first, because a line opened by the test may still be
        // working on Socket[1].
        ClosePort();
        RemoveAllUarts();
        // The environment belongs to the process, so a setting made by one test would otherwise
        // still be there for the next test run in it.
        unsetenv("LECTERN_SERIAL");
        close(Socket[0]);
        close(Socket[1]);
        MachineTest::TearDown();
    }

    // Table-driven tests call this before each case, so that a value expected at its default is
    // not one left by the case before. It leaves LECTERN_SERIAL alone: a test that changes the
    // setting does so itself, after or apart from this call.
    void Reset()
    {
        ClosePort();
        RemoveAllUarts();
        ResetSessionValues();
        CallerHasRip = false;
        NodeNumber = 0;
        // The cases compare the whole of `ConsoleLines()`, so a message from an earlier case must
        // be off the screen.
        ClrScr();
    }

    // Reads `contents` as the drop file `name`; the exit code, or -1 when it returned.
    int Read(const std::string& name, const std::string& contents, void (*reader)())
    {
        Dir.Put(name, contents);
        // The reader functions take no arguments; they learn the file's name from this global,
        // which must be set before they run.
        DropFileName = name;
        return RunUntilHalt(reader);
    }

    // Socket[0] is the caller's end. No test here reads or writes it; it stays open so that the
    // handle has a connected peer until TearDown.
    int Socket[2] = {-1, -1};   // [1] is the handle the BBS hands over
    ScratchDir Dir{"lectern-drop", ScratchDir::Enter::Yes};
};

TEST_F(Door32Test, TheNameIsDoor32InAnyCaseWhereverItLies)
{
    // Both kinds of slash separate directories, and only what follows the last one is compared,
    // without regard to case.
    for (const char* name : {"DOOR32.SYS", "door32.sys", "NODE1\\Door32.Sys", "/bbs/n1/DOOR32.SYS"})
        EXPECT_TRUE(IsDoor32Name(name)) << name;
    // The name must match as a whole, so a longer name on either side fails. The last entry ends
    // in a separator, which leaves no file name after it.
    for (const char* name : {"DOOR.SYS", "XDOOR32.SYS", "DOOR32.SYS.BAK", "DOOR32", "DOOR32.SYS\\"})
        EXPECT_FALSE(IsDoor32Name(name)) << name;
}

TEST_F(Door32Test, SessionValues)
{
    // What the standard drop file gives; each case names only what it changes.
    struct Session {
        std::string userName = "Jane Reader";
        // The expected ticks are minutes times 1092 (60 seconds at 18.2 ticks a second) less one:
        // 60 minutes give 65520 - 1 = 65519, one minute gives 1091, and none gives -1.
        int32_t ticks = 65519;
        bool ansi = true;
        bool avatar = false;
        // RIP comes on top of ANSI, so its case leaves `ansi` true, while AVATAR replaces ANSI and
        // its case turns `ansi` off.
        bool rip = false;
        uint16_t node = 3;
        int32_t baudRate = 38400;
    };
    struct Case {
        const char* what;
        Lines lines;
        // A designated initializer names only the fields that differ; the others keep the defaults
        // above, so {} expects the standard session unchanged.
        Session expected;
    } cases[] = {
        {"ANSI over telnet", {}, {}},
        {"the real name, not the handle", {{7, "jr"}}, {}},
        {"blanks after the name go", {{6, "Jane Reader  "}}, {}},
        {"ASCII: no graphics", {{10, "0"}}, {.ansi = false}},
        {"AVATAR", {{10, "2"}}, {.ansi = false, .avatar = true}},
        {"RIP", {{10, "3"}}, {.rip = true}},
        {"emulation 4 and up is ANSI", {{10, "7"}}, {}},
        {"one minute", {{9, "1"}}, {.ticks = 1091}},
        {"no minutes", {{9, "0"}}, {.ticks = -1}},
        {"minutes with a blank behind", {{9, "5 "}}, {.ticks = 5459}},
        {"node 0", {{11, "0"}}, {.node = 0}},
        {"node past 255", {{11, "300"}}, {.node = 300}},
        {"a telnet rate of 0", {{3, "0"}}, {.baudRate = 0}},
        {"lines after the eleventh are not read", {{12, "anything"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        // Without the longer count, Door32 would cut the extra line off and the case would test an
        // ordinary file of eleven lines.
        int lineCount = c.lines.count(12) ? 12 : 11;
        EXPECT_EQ(Read("DOOR32.SYS", Door32(c.lines, Socket[1], lineCount), ReadDoor32Sys), -1);
        EXPECT_EQ(ConsoleLines(), Messages{});
        EXPECT_EQ(UserName, c.expected.userName);
        EXPECT_EQ(TimeLeftTicks.load(), c.expected.ticks);
        EXPECT_EQ(CallerHasAnsi, c.expected.ansi);
        EXPECT_EQ(CallerHasAvatar, c.expected.avatar);
        EXPECT_EQ(CallerHasRip, c.expected.rip);
        EXPECT_EQ(NodeNumber, c.expected.node);
        EXPECT_EQ(BaudRate, c.expected.baudRate);
        // This holds for every case in the table, the rate of 0 included: a telnet line opens
        // without a usable rate.
        EXPECT_TRUE(PortOpen);
    }
}

TEST_F(Door32Test, TheCommTypeChoosesTheCallersLine)
{
    int master = -1;
    int slave = -1;
    // The pty's slave side is a terminal, which lets it pass for a serial device where a socket
    // would not.
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct Case {
        const char* what;
        std::string commType;
        int handle;
        bool opened;
        // What `SerialEndpoint` reports for COM1's base address. It stays empty when the drop file
        // opens nothing.
        std::string endpoint;
    } cases[] = {
        {"0: local, nothing opened", "0", Socket[1], false, ""},
        {"0 needs no handle", "0", -1, false, ""},
        {"1 on a socket: the socket as it is", "1", Socket[1], true,
         "fd:" + std::to_string(Socket[1])},
        {"1 on a serial device: the device with its modem lines", "1", slave, true,
         "/dev/fd/" + std::to_string(slave)},
        {"2: telnet on the socket, UTF-8 when the terminal shows it is", "2", Socket[1], true,
         "fd:" + std::to_string(Socket[1]) + ",telnet,utf8=auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        Lines lines = {{1, c.commType}};
        if (c.handle < 0)
            lines[2] = "";
        EXPECT_EQ(Read("DOOR32.SYS", Door32(lines, c.handle), ReadDoor32Sys), -1);
        EXPECT_EQ(ConsoleLines(), Messages{});
        EXPECT_EQ(PortOpen, c.opened);
        EXPECT_EQ(SerialEndpoint(0x3F8), c.endpoint);
        if (c.opened) {
            EXPECT_EQ(PortBase, 0x3F8);
            EXPECT_EQ(ComPort, 1);
        }
    }
    // The port is closed before the descriptors its line may rest on.
    Reset();
    close(master);
    close(slave);
}

TEST_F(Door32Test, TheSysopsEntryForCom1Wins)
{
    setenv("LECTERN_SERIAL", "3F8:4=/dev/ttyS0", 1);
    // The UART is put in place by hand with a test line, so the device named in the setting is not
    // needed. The setting is what marks this UART as the sysop's.
    ASSERT_TRUE(AddUart(0x3F8, 4, new DriverTestLine));
    // The pointer is kept to compare identity: the same line on the port afterwards shows that the
    // handle did not replace it.
    HostLine* sysopsLine = UartLine(0x3F8);
    EXPECT_EQ(Read("DOOR32.SYS", Door32({}, Socket[1]), ReadDoor32Sys), -1);
    EXPECT_TRUE(PortOpen);
    EXPECT_EQ(UartLine(0x3F8), sysopsLine);

    // The standard ports (no setting) are no entry of the sysop's: the handle replaces them.
    Reset();
    unsetenv("LECTERN_SERIAL");
    // The same UART as before, but now with no setting behind it, so the only difference between
    // the two halves is LECTERN_SERIAL.
    ASSERT_TRUE(AddUart(0x3F8, 4, new DriverTestLine));
    HostLine* standardLine = UartLine(0x3F8);
    EXPECT_EQ(Read("DOOR32.SYS", Door32({}, Socket[1]), ReadDoor32Sys), -1);
    EXPECT_TRUE(PortOpen);
    EXPECT_NE(UartLine(0x3F8), standardLine);
    EXPECT_EQ(SerialEndpoint(0x3F8), "fd:" + std::to_string(Socket[1]) + ",telnet,utf8=auto");
}

TEST_F(Door32Test, ADoor32EntryGivesTheHandlesOptions)
{
    // The sysop names the line without its number: the entry's options are the line's,
    // in place of the telnet line's own.
    struct Case {
        const char* setting;
        std::string commType;
        // The text expected after "fd:N". A bare `door32` gives none, even for comm type 2, which
        // without an entry would get ",telnet,utf8=auto"; and comm type 1 gets telnet when the
        // entry asks for it. The last case shows that the options keep the entry's order and that
        // the entry is found behind another port's.
        std::string options;
    } cases[] = {
        {"3F8:4=door32", "2", ""},
        {"3F8:4=door32,telnet", "2", ",telnet"},
        {"3F8:4=door32,utf8", "2", ",utf8"},
        {"3F8:4=door32,telnet,utf8=auto", "1", ",telnet,utf8=auto"},
        {"2F8:3=/dev/null-not-there;3F8:4=door32,utf8=auto,telnet", "2", ",utf8=auto,telnet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        Reset();
        setenv("LECTERN_SERIAL", c.setting, 1);
        EXPECT_EQ(Read("DOOR32.SYS", Door32({{1, c.commType}}, Socket[1]), ReadDoor32Sys), -1);
        EXPECT_EQ(ConsoleLines(), Messages{});
        EXPECT_TRUE(PortOpen);
        EXPECT_EQ(SerialEndpoint(0x3F8), "fd:" + std::to_string(Socket[1]) + c.options);
    }
}

TEST_F(Door32Test, TheHandleMustBeWhatTheCommTypeSays)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // A descriptor of the program's own, as every one it opens is: close-on-exec.
    int own[2];
    // These differ from the fixture's sockets only in the close-on-exec flag, so a refusal here
    // can come only from that flag, not from the kind of descriptor.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, own), 0);
    int file = open("PLAIN.TXT", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    struct Case {
        const char* what;
        const char* commType;
        int handle;
        bool taken;
    } cases[] = {
        {"telnet on a socket", "2", Socket[1], true},
        {"telnet on a pipe", "2", pipeFds[0], false},
        {"telnet on a terminal", "2", slave, false},
        {"telnet on a file", "2", file, false},
        {"serial on a terminal", "1", slave, true},
        {"serial on a socket", "1", Socket[1], true},
        {"serial on a pipe", "1", pipeFds[1], false},
        {"serial on a file", "1", file, false},
        {"telnet on the program's own socket", "2", own[0], false},
        {"serial on the program's own socket", "1", own[1], false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        int exit = Read("DOOR32.SYS", Door32({{1, c.commType}}, c.handle), ReadDoor32Sys);
        // A refused handle ends the program with code 2, and the port must then still be closed.
        EXPECT_EQ(exit, c.taken ? -1 : 2);
        EXPECT_EQ(ConsoleLines(), c.taken ? Messages{} : Messages{"DOOR32.SYS handle corrupt!"});
        EXPECT_EQ(PortOpen, c.taken);
    }
    Reset();
    for (int fd : {pipeFds[0], pipeFds[1], master, slave, own[0], own[1], file})
        close(fd);
}

TEST_F(Door32Test, FailuresEndWithTheirMessageAndCode)
{
    // The cases that pass 3 as the handle have not prepared that descriptor. They expect the
    // message about the faulty line alone, so the line's fault has to be reported before the
    // handle is tried.
    struct Case {
        const char* what;
        std::string contents;   // empty: no such file
        // A bad comm type or handle line gives 2; the other failures give 1, among them a
        // well-formed handle that turns out not to be open.
        int exit;
        // These are screen rows, not messages: the long hint is 80 characters wide at "BBS dr" and
        // goes on in the next row. The empty file is written as a lone \x1a, the DOS end-of-file
        // mark, because empty contents already mean no file.
        Messages console;
    } cases[] = {
        {"no file",
         "",
         1,
         {"DOOR32.SYS not found!",
          "The first parameter should be the filename of the DORINFO.DEF or DOOR.SYS BBS dr",
          "op file", "To use locally, type \"LECTERN\" with no parameters."}},
        {"an empty file", "\x1a", 1, {"DOOR32.SYS is short: 0 of 11 lines!"}},
        {"ten lines", Door32({}, 3, 10), 1, {"DOOR32.SYS is short: 10 of 11 lines!"}},
        {"comm type 3", Door32({{1, "3"}}, 3), 2, {"DOOR32.SYS comm type corrupt!"}},
        {"comm type a word", Door32({{1, "telnet"}}, 3), 2, {"DOOR32.SYS comm type corrupt!"}},
        {"comm type empty", Door32({{1, ""}}, 3), 2, {"DOOR32.SYS comm type corrupt!"}},
        {"handle empty", Door32({{2, ""}}, 3), 2, {"DOOR32.SYS handle corrupt!"}},
        {"handle negative", Door32({{2, "-1"}}, 3), 2, {"DOOR32.SYS handle corrupt!"}},
        {"rate a word", Door32({{3, "fast"}}, 3), 1, {"DOOR32.SYS baud rate corrupt!"}},
        {"no real name", Door32({{6, ""}}, 3), 1, {"DOOR32.SYS caller's name missing!"}},
        {"minutes a word", Door32({{9, "lots"}}, 3), 1, {"DOOR32.SYS minutes left corrupt!"}},
        {"emulation a word", Door32({{10, "ANSI"}}, 3), 1, {"DOOR32.SYS emulation corrupt!"}},
        {"node past 16 bits", Door32({{11, "65536"}}, 3), 1, {"DOOR32.SYS node number corrupt!"}},
        {"a handle that is not open",
         Door32({{2, "999"}}, 999),
         1,
         {"DOOR32.SYS: endpoint \"fd:999\": Bad file descriptor",
          "COM 1 failing to respond properly"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        // Takes away the file left by the case before, which the case without a file would
        // otherwise read.
        unlink("DOOR32.SYS");
        // With no contents only the name is set, by the comma expression, and the reader runs
        // without `Read` writing a file.
        int exit = c.contents.empty() ? (DropFileName = "DOOR32.SYS", RunUntilHalt(ReadDoor32Sys))
                                      : Read("DOOR32.SYS", c.contents, ReadDoor32Sys);
        EXPECT_EQ(exit, c.exit);
        EXPECT_EQ(ConsoleLines(), c.console);
        EXPECT_FALSE(PortOpen);
    }
}

TEST_F(Door32Test, EveryDropFileGivesTheNode)
{
    auto doorSys = [](const std::string& node) {
        std::vector<std::string> lines(20);
        lines[0] = "COM0:";
        lines[2] = "8";
        lines[3] = node;
        lines[4] = "19200";
        lines[9] = "Jane Reader";
        lines[17] = "3600";
        return DosLines(lines);
    };
    // The same contents serve every DORINFO case, since the node comes from the digits in the
    // file's name and not from a line in it.
    const std::string dorinfo = DosLines({"BBS", "SYSOP", "NAME", "COM0", "2400 BAUD,N,8,1", "0",
                                          "JANE", "READER", "TOWN", "1", "100", "60"});
    struct Case {
        const char* what;
        std::string name;
        std::string contents;
        void (*reader)();
        uint16_t node;
    } cases[] = {
        {"DOOR.SYS line 4", "DOOR.SYS", doorSys("7"), ReadDoorSys, 7},
        {"DOOR.SYS line 4 not a number: unknown", "DOOR.SYS", doorSys("x"), ReadDoorSys, 0},
        {"DOOR.SYS line 4 empty", "DOOR.SYS", doorSys(""), ReadDoorSys, 0},
        {"DORINFO1.DEF", "DORINFO1.DEF", dorinfo, ReadDorinfo, 1},
        {"dorinfo12.def", "dorinfo12.def", dorinfo, ReadDorinfo, 12},
        {"DORINFO.DEF: unknown", "DORINFO.DEF", dorinfo, ReadDorinfo, 0},
        {"DORINFOA.DEF: unknown", "DORINFOA.DEF", dorinfo, ReadDorinfo, 0},
        {"DOOR32.SYS line 11", "DOOR32.SYS", Door32({{1, "0"}, {11, "42"}}, 0), ReadDoor32Sys, 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        EXPECT_EQ(Read(c.name, c.contents, c.reader), -1);
        EXPECT_EQ(ConsoleLines(), Messages{});
        EXPECT_EQ(NodeNumber, c.node);
    }
}

}   // namespace
