// The built door at the two ends of a DOOR32.SYS call: the caller's terminal handed back
// whole on every way out with the caller still on the line; a telnet line's UTF-8 found
// from the terminal's answer; a handle that is one of the door's own descriptors refused.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <gtest/gtest.h>
#include "tests/reader/door_run.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// What the caller's terminal gets last: the whole screen to scroll in, the cursor where
// it was, the default attribute.
const std::string HandBack = "\x1b[s\x1b[r\x1b[u\x1b[0m";

std::string Door32(const std::string& commType, const std::string& handle,
                   const std::string& minutes = "60")
{
    std::string text;
    for (const std::string& line :
         {commType, handle, std::string("38400"), std::string("The Reading Room"),
          std::string("12"), std::string("Jane Reader"), std::string("jr"), std::string("30"),
          minutes, std::string("1"), std::string("2")})
        text += line + "\r\n";
    return text;
}

std::map<std::string, std::string> Quiet(std::map<std::string, std::string> more = {})
{
    std::map<std::string, std::string> env = {
        {"LECTERN_CONSOLE", "stream"}, {"LECTERN_SPEAKER", "none"}, {"LECTERN_SERIAL", ""},
        {"LECTERN_LIBRARY", ""},       {"LECTERN_LOG", "none"},     {"LECTERN_IDLE", ""},
        {"LECTERN_WATCH", ""}};
    for (const auto& [name, value] : more)
        env[name] = value;
    return env;
}

class SessionEnd : public ::testing::Test {
  protected:
    void SetUp() override
    {
        Library = Scratch.Path / "library";
        fs::copy(SOURCE_DIR "/sample", Library, fs::copy_options::recursive);
        fs::permissions(Library, fs::perms::owner_all, fs::perm_options::add);
    }

    void Put(const std::string& name, const std::string& bytes)
    {
        std::ofstream(Library / name, std::ios::binary) << bytes;
    }

    // A serial DOOR32.SYS call on a plain socket: the bytes arrive as the door sent them.
    std::unique_ptr<DoorRun> Call(const std::string& drop,
                                  std::map<std::string, std::string> env = {})
    {
        int line[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
        Put("DOOR32.SYS", drop);
        auto door = std::make_unique<DoorRun>(LECTERN_BIN, Library.string(),
                                              std::vector<std::string>{"DOOR32.SYS"},
                                              Quiet(std::move(env)), line[1]);
        close(line[1]);
        door->SetCaller(line[0]);
        return door;
    }

    ScratchDir Scratch{"lectern-end"};
    fs::path Library;
};

TEST_F(SessionEnd, EveryWayOutHandsTheTerminalBack)
{
    struct Case {
        const char* what;
        std::string minutes;
        void (*act)(DoorRun&);   // once the main menu is shown; null: none
        int exit;
    } cases[] = {
        {"the caller leaves the menu", "60", [](DoorRun& d) { d.SendCaller("q"); }, 0},
        {"the caller's time is used up", "0", nullptr, 2},
        // F1 from a piped console: a 0 byte, then its scan code.
        {"the sysop's F1", "60", [](DoorRun& d) { d.SendConsole(std::string("\0;", 2)); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DoorRun> door = Call(Door32("1", "3", c.minutes));
        if (c.act != nullptr) {
            ASSERT_TRUE(door->WaitCaller("Your choice:")) << door->ErrorSeen;
            c.act(*door);
        }
        EXPECT_EQ(door->Finish(), c.exit) << door->ErrorSeen;
        ASSERT_GE(door->CallerSeen.size(), HandBack.size());
        EXPECT_EQ(door->CallerSeen.substr(door->CallerSeen.size() - HandBack.size()), HandBack);
        // The session narrowed the region once; the hand-back is the only widening.
        EXPECT_EQ(door->CallerSeen.find("\x1b[r"), door->CallerSeen.size() - HandBack.size() + 3);
    }
}

TEST_F(SessionEnd, ARunTimeErrorAfterTheGreetingHandsTheTerminalBack)
{
    // The user index cannot be opened: a run-time error once the caller has been greeted.
    fs::remove(Library / "USERS.DAT");
    fs::create_directory(Library / "USERS.DAT");
    std::unique_ptr<DoorRun> door = Call(Door32("1", "3"));
    int exit = door->Finish();
    EXPECT_NE(exit, 0);
    EXPECT_NE(door->ErrorSeen.find("Runtime error"), std::string::npos) << door->ErrorSeen;
    ASSERT_NE(door->CallerSeen.find("Lectern V1.0"), std::string::npos) << door->CallerSeen;
    ASSERT_GE(door->CallerSeen.size(), HandBack.size());
    EXPECT_EQ(door->CallerSeen.substr(door->CallerSeen.size() - HandBack.size()), HandBack);
}

TEST_F(SessionEnd, NothingIsHandedBackBeforeTheGreetingOrToAPlainTerminal)
{
    // A drop file the door cannot use ends before the caller has seen anything.
    std::unique_ptr<DoorRun> early = Call(Door32("1", "3", "lots"));
    EXPECT_EQ(early->Finish(), 1);
    EXPECT_EQ(early->CallerSeen, "");
    // An ASCII caller whose terminal does not answer the greeting's query: no ANSI at all.
    std::string drop = Door32("1", "3");
    drop.replace(drop.rfind("1\r\n2\r\n"), 6, "0\r\n2\r\n");
    std::unique_ptr<DoorRun> plain = Call(drop);
    ASSERT_TRUE(plain->WaitCaller("Your choice:")) << plain->ErrorSeen;
    plain->SendCaller("q");
    EXPECT_EQ(plain->Finish(), 0);
    EXPECT_EQ(plain->CallerSeen.find(HandBack), std::string::npos);
}

// A telnet DOOR32.SYS line with no setting of the sysop's: after the greeting's cursor
// query the door probes, and the terminal's answer says how it shows the door's glyphs.
TEST_F(SessionEnd, ATelnetLineFindsTheCallersTerminal)
{
    struct Case {
        const char* what;
        std::string probeAnswer;
        std::string corner;   // the menu box's top left corner as the caller gets it
    } cases[] = {
        {"a UTF-8 terminal", "\x1b[5;2R", "\xe2\x95\x94"},
        {"a CP437 terminal", "\x1b[5;3R", "\xc9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DoorRun> door = Call(Door32("2", "3"));
        ASSERT_TRUE(door->WaitCaller("\r\xc3\xa9\x1b[6n\r  \r")) << door->CallerSeen;
        door->SendCaller("\x1b[5;1R" + c.probeAnswer);
        ASSERT_TRUE(door->WaitCaller("Your choice:")) << door->ErrorSeen;
        door->SendCaller("q");
        EXPECT_EQ(door->Finish(), 0) << door->ErrorSeen;
        size_t menu = door->CallerSeen.find("\x1b[1;24r");
        ASSERT_NE(menu, std::string::npos);
        EXPECT_NE(door->CallerSeen.find("\x1b[1;34m" + c.corner, menu), std::string::npos)
            << door->CallerSeen.substr(menu);
    }
}

// Every descriptor the door opens for itself is close-on-exec, and a DOOR32.SYS handle
// that names one of them is refused: here the console's key reader and a TCP line of the
// sysop's setting are open while the drop file is read.
TEST_F(SessionEnd, AHandleThatIsOneOfTheDoorsOwnIsRefused)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(listen(listener, 64), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    std::string tcp = "2F8:3=tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    for (int handle = 3; handle <= 16; ++handle) {
        for (const char* commType : {"1", "2"}) {
            SCOPED_TRACE("comm type " + std::string(commType) + ", handle " +
                         std::to_string(handle));
            // No minutes: a door that took the handle would end at once, not sit on it.
            Put("DOOR32.SYS", Door32(commType, std::to_string(handle), "0"));
            DoorRun door(LECTERN_BIN, Library.string(), {"DOOR32.SYS"},
                         Quiet({{"LECTERN_SERIAL", tcp}}));
            int exit = door.Finish();
            bool refused = door.ErrorSeen == "lectern: DOOR32.SYS handle corrupt!\n";
            bool notOpen = door.ErrorSeen == "lectern: COM 1 failing to respond properly\n";
            EXPECT_TRUE((refused && exit == 2) || (notOpen && exit == 1))
                << exit << ": " << door.ErrorSeen;
            EXPECT_EQ(door.ConsoleSeen.find("Your choice:"), std::string::npos);
        }
    }
    close(listener);
}

}   // namespace
