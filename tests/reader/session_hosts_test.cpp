// The programs as today's BBS hosts run them: a whole call through each kind of
// DOOR32.SYS line, the library in a directory of its own, the messages a sysop reads on
// standard error, and --help / --version.
// g++ 12 warns of a maybe-uninitialized member deep inside <regex> when it builds with the
// sanitizers; the warning is the compiler's own false alarm, not this file's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <regex>
#include <sstream>
#include <fstream>
#include <string>
#include <gtest/gtest.h>
#include "tests/reader/door_run.h"
#include "tests/support/process_io.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string DosLines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

std::string Door32(const std::string& commType, const std::string& handle,
                   const std::string& node = "2")
{
    return DosLines({commType, handle, "38400", "The Reading Room", "12", "Jane Reader", "jr", "30",
                     "60", "1", node});
}

// Settings the sysop's own environment must not change for the runs here.
std::map<std::string, std::string> Quiet(std::map<std::string, std::string> more = {})
{
    std::map<std::string, std::string> env = {
        {"LECTERN_CONSOLE", "stream"}, {"LECTERN_SPEAKER", "none"}, {"LECTERN_SERIAL", ""},
        {"LECTERN_LIBRARY", ""},       {"LECTERN_LOG", ""},         {"LECTERN_IDLE", ""}};
    for (const auto& [name, value] : more)
        env[name] = value;
    return env;
}

class HostsTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        Library = Dir / "library";
        fs::copy(SOURCE_DIR "/sample", Library, fs::copy_options::recursive);
        fs::permissions(Library, fs::perms::owner_all, fs::perm_options::add);
    }

    void Put(const fs::path& path, const std::string& bytes)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    ScratchDir Scratch{"lectern-hosts"};
    const fs::path& Dir = Scratch.Path;
    fs::path Library;
};

// The caller quits from the main menu: the call went over the line the file named.
void QuitFromTheMenu(DoorRun& door, bool overTheLine)
{
    if (overTheLine) {
        ASSERT_TRUE(door.WaitCaller("Your choice:")) << door.CallerSeen;
        EXPECT_NE(door.CallerSeen.find("Lectern V1.0"), std::string::npos);
        door.SendCaller("q");
    } else {
        ASSERT_TRUE(door.WaitConsole("Your choice:")) << door.ConsoleSeen;
        door.SendConsole("q");
    }
    EXPECT_EQ(door.Finish(), 0) << door.ErrorSeen;
    EXPECT_EQ(door.ErrorSeen, "");
}

TEST_F(HostsTest, Door32TelnetCallOverTheSocketItNames)
{
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    Put(Library / "DOOR32.SYS", Door32("2", "3"));
    DoorRun door(LECTERN_BIN, Library, {"DOOR32.SYS"}, Quiet(), line[1]);
    close(line[1]);
    door.SetCaller(line[0]);
    // A telnet line starts with its negotiation: the server will echo, and no go-ahead.
    ASSERT_TRUE(door.WaitCaller("Lectern V1.0"));
    EXPECT_EQ(door.CallerSeen.substr(0, 3), "\xff\xfb\x01");
    QuitFromTheMenu(door, true);
    EXPECT_NE(door.ConsoleSeen.find("Jane Reader"), std::string::npos);
}

TEST_F(HostsTest, Door32SerialCallOverTheDeviceItNames)
{
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Put(Library / "DOOR32.SYS", Door32("1", "3"));
    DoorRun door(LECTERN_BIN, Library, {"DOOR32.SYS"}, Quiet(), slave);
    close(slave);
    door.SetCaller(master);
    ASSERT_TRUE(door.WaitCaller("Lectern V1.0")) << door.ErrorSeen;
    // No telnet negotiation on a serial line.
    EXPECT_EQ(door.CallerSeen.find('\xff'), std::string::npos);
    QuitFromTheMenu(door, true);
}

TEST_F(HostsTest, Door32HandleOnStandardInputKeepsTheLocalScreenOffTheLine)
{
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    Put(Library / "DOOR32.SYS", Door32("2", "0"));
    std::map<std::string, std::string> env = Quiet();
    env["LECTERN_CONSOLE"] = "";   // chosen by the door: a stream, as stdout is no terminal
    DoorRun door(LECTERN_BIN, Library, {"DOOR32.SYS"}, env, line[1], true);
    close(line[1]);
    door.SetCaller(line[0]);
    ASSERT_TRUE(door.WaitCaller("Your choice:")) << door.ErrorSeen;
    door.SendCaller("q");
    EXPECT_EQ(door.Finish(), 0) << door.ErrorSeen;
    // Only the sysop's screen shows the status line.
    EXPECT_EQ(door.CallerSeen.find("F1=Dump"), std::string::npos) << door.CallerSeen;
}

TEST_F(HostsTest, Door32LocalCallAtTheConsole)
{
    Put(Library / "DOOR32.SYS", Door32("0", "0"));
    DoorRun door(LECTERN_BIN, Library, {"DOOR32.SYS"}, Quiet());
    QuitFromTheMenu(door, false);
    // The caller of the file, not the sysop of a session without one.
    EXPECT_EQ(door.ConsoleSeen.find("No BBS dropfile specified"), std::string::npos);
}

TEST_F(HostsTest, TheLibraryDirectoryWithADropFileFromTheNodeDirectory)
{
    // The BBS starts the door in the node's directory and names the drop file from there.
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    fs::path node = Dir / "node2";
    Put(node / "DOOR32.SYS", Door32("2", "3"));
    DoorRun door(LECTERN_BIN, node, {"DOOR32.SYS"}, Quiet({{"LECTERN_LIBRARY", Library}}), line[1]);
    close(line[1]);
    door.SetCaller(line[0]);
    ASSERT_TRUE(door.WaitCaller("Your choice:")) << door.ErrorSeen;
    door.SendCaller("q");
    EXPECT_EQ(door.Finish(), 0) << door.ErrorSeen;
    // The door worked in the library: its user index is there, not in the node directory.
    EXPECT_TRUE(fs::exists(Library / "USERS.DAT"));
    EXPECT_FALSE(fs::exists(node / "USERS.DAT"));
}

TEST_F(HostsTest, ARunEndedWithAMessageTellsStandardErrorInOneLine)
{
    struct Case {
        const char* what;
        const char* program;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int exit;
        std::string error;
    } cases[] = {
        {"a drop file that is not there",
         LECTERN_BIN,
         {"DOOR.SYS"},
         {},
         0,
         "lectern: DOOR.SYS not found!\n"},
        {"a parameter that is no drop file",
         LECTERN_BIN,
         {"--nonsense"},
         {},
         0,
         "lectern: --nonsense not found!\n"},
        {"a DOOR32.SYS that is not there",
         LECTERN_BIN,
         {"DOOR32.SYS-NOT-HERE/DOOR32.SYS"},
         {},
         1,
         "lectern: DOOR32.SYS-NOT-HERE/DOOR32.SYS not found!\n"},
        {"a port that fails",
         LECTERN_BIN,
         {"DOOR32.SYS"},
         {{"LECTERN_SERIAL", "3F8:4=fd:9"}},
         1,
         "lectern: COM 1 failing to respond properly\n"},
        {"a library that is not there",
         LECTERN_BIN,
         {},
         {{"LECTERN_LIBRARY", "/nonexistent/lib"}},
         1,
         "lectern: LECTERN_LIBRARY: \"/nonexistent/lib\": No such file or directory\n"},
        {"a malformed serial setting",
         LECTERN_BIN,
         {},
         {{"LECTERN_SERIAL", "3F8=stdio"}},
         1,
         "lectern: LECTERN_SERIAL: serial entry \"3F8=stdio\": expected BASE:IRQ before \"=\"\n"},
        {"a port over the interrupt controller",
         LECTERN_BIN,
         {"DOOR32.SYS"},
         {{"LECTERN_SERIAL", "20:4=stdio"}},
         1,
         "lectern: LECTERN_SERIAL: serial entry \"20:4=stdio\": ports 20-27 overlap the machine's "
         "own interrupt controller (20-21) or timer (40-43)\n"},
        {"the tool's library not there",
         SHELVER_BIN,
         {"/A"},
         {{"LECTERN_LIBRARY", "/nonexistent/lib"}},
         1,
         "shelver: LECTERN_LIBRARY: \"/nonexistent/lib\": No such file or directory\n"},
        {"the tool's console setting",
         SHELVER_BIN,
         {"/A"},
         {{"LECTERN_CONSOLE", "fancy"}},
         1,
         "shelver: LECTERN_CONSOLE must be tty, stream or none, not \"fancy\"\n"},
    };
    Put(Library / "DOOR32.SYS", Door32("2", "3"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DoorRun run(c.program, Library, c.args, Quiet(c.env));
        EXPECT_EQ(run.Finish(), c.exit);
        EXPECT_EQ(run.ErrorSeen, c.error);
    }
}

TEST_F(HostsTest, ADoor32HandleThatIsNotOpenEndsTheRunAsAFailingPort)
{
    // No setting of the sysop's: the standard ports are there, and one of them may well
    // open at COM1's base; the BBS's handle is the call all the same.
    Put(Library / "DOOR32.SYS", Door32("2", "63"));
    DoorRun run(LECTERN_BIN, Library, {"DOOR32.SYS"}, Quiet());
    EXPECT_EQ(run.Finish(), 1);
    EXPECT_EQ(run.ErrorSeen, "lectern: COM 1 failing to respond properly\n");
    EXPECT_NE(run.ConsoleSeen.find("fd:63"), std::string::npos) << run.ConsoleSeen;
    EXPECT_EQ(run.ConsoleSeen.find("Your choice:"), std::string::npos) << run.ConsoleSeen;
}

TEST_F(HostsTest, ARunTimeErrorReachesStandardErrorToo)
{
    // Seconds that are no number: the reader's run-time error 106, on both ends.
    std::vector<std::string> lines(20);
    lines[0] = "COM0:";
    lines[2] = "8";
    lines[4] = "19200";
    lines[9] = "Jane Reader";
    lines[17] = "soon";
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    Put(Library / "DOOR.SYS", text);
    DoorRun run(LECTERN_BIN, Library, {"DOOR.SYS"}, Quiet());
    EXPECT_EQ(run.Finish(), 106);
    EXPECT_EQ(run.ErrorSeen, "lectern: Runtime error 106\n");
    EXPECT_NE(run.ConsoleSeen.find("Runtime error 106"), std::string::npos);
}

TEST_F(HostsTest, HelpAndVersionAnswerWithoutStartingAnything)
{
    struct Case {
        const char* program;
        const char* option;
        std::vector<std::string> shown;
    } cases[] = {
        {LECTERN_BIN, "--version", {"lectern 1.0\n"}},
        {SHELVER_BIN, "--version", {"shelver 1.0\n"}},
        {LECTERN_BIN,
         "--help",
         {"Usage: lectern [DROPFILE...]", "DOOR32.SYS", "LECTERN_LIBRARY", "LECTERN_SERIAL",
          "LECTERN_CONSOLE", "LECTERN_SPEAKER", "LECTERN_LOG", "LECTERN_IDLE", "LECTERN_WATCH",
          "--watch", "BOOKLIST", ",utf8=auto", "Exit codes:", "  0  ", "  1  ", "  2  ", "  3  "}},
        {SHELVER_BIN,
         "--help",
         {"Usage: shelver [ /I | /A | /E | /? ]", "LECTERN_LIBRARY", "Exit codes:", "  0  ",
          "  1  ", "  3  "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.option);
        DoorRun run(c.program, Library, {c.option}, Quiet());
        EXPECT_EQ(run.Finish(), 0);
        EXPECT_EQ(run.ErrorSeen, "");
        for (const std::string& text : c.shown)
            EXPECT_NE(run.ConsoleSeen.find(text), std::string::npos) << text;
    }
    // Nothing of a run happened: no user index, no directories made.
    EXPECT_FALSE(fs::exists(Library / "USERS.DAT"));
}

TEST_F(HostsTest, TheToolWorksInTheLibraryDirectory)
{
    fs::path elsewhere = Dir / "elsewhere";
    fs::create_directories(elsewhere);
    fs::path empty = Dir / "newlibrary";
    fs::create_directories(empty);
    DoorRun run(SHELVER_BIN, elsewhere, {"/A"}, Quiet({{"LECTERN_LIBRARY", empty}}));
    EXPECT_EQ(run.Finish(), 0) << run.ErrorSeen;
    for (const char* name : {"BOOKS", "MARKS", "TEXT"}) {
        EXPECT_TRUE(fs::is_directory(empty / name)) << name;
        EXPECT_FALSE(fs::exists(elsewhere / name)) << name;
    }
}

// The log's lines, each without its time and node, checked to have both.
std::vector<std::string> LogEvents(const fs::path& log)
{
    std::vector<std::string> events;
    std::istringstream lines(ReadWholeFile(log));
    const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d node 2 (.*)\r$)");
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, stamp)) {
            events.push_back("malformed: " + line);
            continue;
        }
        events.push_back(match[1]);
    }
    return events;
}

TEST_F(HostsTest, TheCallLogTellsWhoCalledWhatHeReadAndHowTheCallEnded)
{
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    Put(Library / "DOOR32.SYS", Door32("2", "3"));
    // The sysop's "door32" entry: telnet alone, as this caller answers no cursor query.
    DoorRun door(LECTERN_BIN, Library, {"DOOR32.SYS"},
                 Quiet({{"LECTERN_SERIAL", "3F8:4=door32,telnet"}}), line[1]);
    close(line[1]);
    door.SetCaller(line[0]);
    auto step = [&](const std::string& shown, const std::string& keys) {
        ASSERT_TRUE(door.WaitCaller(shown)) << shown << "\n" << door.CallerSeen;
        door.SendCaller(keys);
    };
    step("Your choice:", "l");
    step("Which list?", "a");
    step(">>", "\r");   // the first book
    // The log is rotated while the caller reads: the next line starts a new one. The
    // key goes after the rename, as the door may act on it at once.
    ASSERT_TRUE(door.WaitCaller("arrow keys.")) << door.CallerSeen;
    fs::rename(Library / "LECTERN.LOG", Library / "LECTERN.OLD");
    door.SendCaller("m");
    step("Bookmark added at line", "q");
    step("Mark this book here", "n");
    step("Your choice:", "s");
    step("Search which list?", "a");
    step("Search for what (case insensitive): ", "e\r");
    step(">>", "q");
    step("Your choice:", "e");
    step("Number to erase (ESC to exit): ", "1");
    step("Erase 1 (Y/N)? ", "y");
    step("Number to erase (ESC to exit): ", "\x1b");
    step("Your choice:", "q");
    EXPECT_EQ(door.Finish(), 0) << door.ErrorSeen;

    std::vector<std::string> before = LogEvents(Library / "LECTERN.OLD");
    std::vector<std::string> after = LogEvents(Library / "LECTERN.LOG");
    ASSERT_EQ(before.size(), 2u) << ReadWholeFile(Library / "LECTERN.OLD");
    EXPECT_EQ(before[0], "Jane Reader: call start, line fd:3,telnet, rate 38400, terminal ANSI");
    std::smatch opened;
    ASSERT_TRUE(std::regex_match(before[1], opened, std::regex(R"(Jane Reader: open (\S+))")))
        << before[1];
    std::string book = opened[1];
    ASSERT_EQ(after.size(), 4u) << ReadWholeFile(Library / "LECTERN.LOG");
    EXPECT_TRUE(std::regex_match(after[0],
                                 std::regex("Jane Reader: bookmark set, " + book + " line [0-9]+")))
        << after[0];
    EXPECT_TRUE(std::regex_match(
        after[1], std::regex(R"(Jane Reader: search "E" in Author, [1-9][0-9]* found)")))
        << after[1];
    EXPECT_EQ(after[2], "Jane Reader: bookmark erased, " + book);
    EXPECT_EQ(after[3], "Jane Reader: call end, quit");
}

TEST_F(HostsTest, TheCallLogGoesWhereTheSettingSays)
{
    struct Case {
        const char* what;
        std::string setting;
        std::string where;   // relative to the test directory; empty: no log anywhere
    } cases[] = {
        {"in the library by default", "", "library/LECTERN.LOG"},
        {"a path of the sysop's", (fs::path("..") / "calls.log").string(), "calls.log"},
        {"none", "none", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Library / "LECTERN.LOG");
        fs::remove(Dir / "calls.log");
        fs::remove(Dir / "CALLS.LOG");
        int line[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
        Put(Library / "DOOR32.SYS", Door32("2", "3"));
        DoorRun door(LECTERN_BIN, Library, {"DOOR32.SYS"}, Quiet({{"LECTERN_LOG", c.setting}}),
                     line[1]);
        close(line[1]);
        door.SetCaller(line[0]);
        ASSERT_TRUE(door.WaitCaller("Your choice:"));
        close(line[0]);   // the caller hangs up
        door.SetCaller(-1);
        EXPECT_EQ(door.Finish(), 0);
        if (c.where.empty()) {
            EXPECT_FALSE(fs::exists(Library / "LECTERN.LOG"));
            continue;
        }
        // The default log is a DOS file of the library; a host path the sysop names keeps
        // the name he gave it (his log rotation looks for that name).
        fs::path log = Dir / c.where;
        ASSERT_TRUE(fs::exists(log)) << log;
        EXPECT_FALSE(fs::exists(Dir / "CALLS.LOG"));
        std::vector<std::string> events = LogEvents(log);
        ASSERT_EQ(events.size(), 2u) << ReadWholeFile(log);
        EXPECT_EQ(events[1], "Jane Reader: call end, hang-up");
    }
}

}   // namespace

TEST_F(HostsTest, AKeyAfterAFloodOfBytesTheMenuHasNoUseForIsAnswered)
{
    // Far more than the driver's receive ring and the host line's buffers hold at once.
    const std::string flood(200 * 1024, 'j');
    for (const char* ext : {".ANS", ".ASC", ".RIP"})
        Put(Library / "ANSI" / (std::string("WHATISIT") + ext), "<<what it is>>");
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    Put(Library / "DOOR32.SYS", Door32("2", "3"));
    DoorRun door(LECTERN_BIN, Library, {"DOOR32.SYS"}, Quiet(), line[1]);
    close(line[1]);
    door.SetCaller(line[0]);
    ASSERT_TRUE(door.WaitCaller("Your choice:")) << door.ErrorSeen;
    door.SendCaller(flood);
    // A full receive ring drops what comes, as the driver always has: the key is pressed
    // again until the door, done with the flood, answers it.
    bool answered = false;
    for (int press = 0; press < 60 && !answered; ++press) {
        door.SendCaller("W");
        answered = door.WaitCaller("<<what it is>>", std::chrono::seconds(2));
    }
    ASSERT_TRUE(answered) << door.ErrorSeen;
    door.SendCaller("q");
    EXPECT_EQ(door.Finish(), 0) << door.ErrorSeen;
}
