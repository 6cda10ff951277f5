// The door's side of the seat, in process: the socket's life, the watcher's messages, the
// frames it is sent, and a lent pseudo-terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include "platform/console/console.h"
#include "platform/machine/idle.h"
#include "platform/boot/machine.h"
#include "platform/programs/program.h"
#include "platform/seat/watch.h"
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Tests the seat from both ends in one process: the test thread plays the door, writing to the
// screen and reading the keyboard, while a hand-made watcher, Peer, talks to the socket. After
// WatchStart a Peer connects, sends sizes, keys or summary requests, and decodes the replies into
// a SeatView that is compared with what the door wrote. Keys go the other way and are picked up by
// KeysArrive, which also tells which watcher they came from. The server works alongside the test,
// so results are waited for with a deadline instead of being expected at once.
sockaddr_un Address(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and at most size - 1 bytes are copied, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

std::string SizeMessage(int rows, int columns)
{
    return WatchMessage(WatchSizeMessage, WatchSizePayload(rows, columns));
}

// A watcher by hand, on the protocol itself.
struct Peer {
    int Fd = -1;
    // Everything received since connecting, never trimmed; Reads and Decode each keep their own
    // position in it, From and Decoded.
    std::string Got;
    size_t From = 0;

    bool Connect(const std::string& path)
    {
        Fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = Address(path);
        return connect(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // ASSERT needs a void function and returns from this one only: after a short write the caller
    // goes on, with the test already marked as failed.
    void Send(const std::string& bytes) const
    {
        ASSERT_EQ(write(Fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Reads until `text` has come since the last text waited for; false at the end of
    // the connection or after a long while.
    bool Reads(const std::string& text)
    {
        auto giveUp = Clock::now() + std::chrono::seconds(20);
        // Searches the whole buffer from From each time, so text split over two reads is still
        // found.
        while (Got.find(text, From) == std::string::npos) {
            if (Clock::now() > giveUp || !ReadSome(100))
                return false;
        }
        // Moves past the match so that one occurrence cannot satisfy two waits: with From 0 and
        // "ab\ncd" received, waiting for "\n" leaves From at 3.
        From = Got.find(text, From) + text.size();
        return true;
    }
    // True while the connection is open (data or not); false once the door closed it.
    bool ReadSome(int ms)
    {
        pollfd p{Fd, POLLIN, 0};
        // A quiet connection counts as open, so true does not mean that data came; callers need a
        // deadline of their own.
        if (poll(&p, 1, ms) <= 0)
            return true;
        char buffer[8192];
        ssize_t got = read(Fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        Got.append(buffer, size_t(got));
        return true;
    }
    bool Closed()
    {
        // Whatever still arrives before the end is read into Got, so a greeting or a reply sent
        // first does not hide the close.
        auto giveUp = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < giveUp)
            if (!ReadSome(100))
                return true;
        return false;
    }
    // The screen as the door's messages after the greeting draw it, and what a lent
    // terminal's program wrote; false once a message breaks the protocol.
    SeatView View;
    std::string LentOutput;
    // Bytes after the greeting that are not yet decoded; the tail of an incomplete message waits
    // here for the next Decode.
    std::string Pending;
    // How much of Got has been moved to Pending; 0 also means that the greeting has not been
    // skipped yet.
    size_t Decoded = 0;
    bool Broken = false;
    // Stays true once a bell was seen; nothing resets it.
    bool Rang = false;
    void Decode()
    {
        if (Decoded == 0) {
            // The greeting is not framed as a message, so it must be complete and skipped before
            // any framing is read. Only its length counts here; its text is checked with Reads.
            if (Got.size() < WatchGreeting.size())
                return;
            Decoded = WatchGreeting.size();
        }
        Pending += Got.substr(Decoded);
        Decoded = Got.size();
        auto take = [this](char type, std::string_view payload) {
            // Bells is compared before and after the message, so only a change counts as a ring,
            // not a value that is merely above zero.
            uint32_t bells = View.Screen.Bells;
            SeatUpdate update = View.Apply(type, payload);
            if (update == SeatUpdate::TerminalBytes)
                LentOutput.append(View.Output);
            Rang = Rang || View.Screen.Bells != bells;
            return update != SeatUpdate::Bad;
        };
        if (!TakeWatchMessages(Pending, take))
            Broken = true;
    }
    // Characters only, without attributes. The newline after each row means that text running over
    // the edge of a row is not found.
    std::string ScreenText() const
    {
        std::string text;
        for (const auto& row : View.Screen.Cells) {
            for (const Cell& cell : row)
                text.push_back(char(cell.Char));
            text.push_back('\n');
        }
        return text;
    }
    // Waits until the decoded screen, drawn again after a lent terminal (or, with `lent`,
    // the lent program's output) holds `text`.
    bool Shows(const std::string& text, bool lent = false)
    {
        auto giveUp = Clock::now() + std::chrono::seconds(20);
        for (;;) {
            // Decodes before reading, so text that already came is found without waiting for more.
            Decode();
            if (Broken)
                return false;
            // While the terminal is lent the screen is not looked at, as the cells from before the
            // loan would match at once.
            if (lent ? LentOutput.find(text) != std::string::npos
                     : !View.Lent && ScreenText().find(text) != std::string::npos)
                return true;
            if (Clock::now() > giveUp || !ReadSome(100))
                return false;
        }
    }
    ~Peer()
    {
        if (Fd >= 0)
            close(Fd);
    }
};

// Plays the door reading its keyboard until as many characters as expected have come. An extended
// key counts as two, a zero and its scan code. On a timeout source is left as it was; otherwise it
// is the source of the last key read.
bool KeysArrive(const std::string& expected, int& source)
{
    std::string keys;
    auto giveUp = Clock::now() + std::chrono::seconds(20);
    while (keys.size() < expected.size()) {
        if (Clock::now() > giveUp)
            return false;
        if (!KeyPressed()) {
            // Also returns at a tick, which is what lets the loop look at its deadline when no key
            // ever comes.
            WaitForEvent();   // a key or the next tick
            continue;
        }
        keys.push_back(char(ReadKey()));
    }
    source = LastKeySource();
    return keys == expected;
}

class WatchServer : public ::testing::Test {
  protected:
    void SetUp() override
    {
        Path = (Dir / "node-3.sock").string();
        MachineStartForTest(ClockMode::Real);
    }
    void TearDown() override
    {
        // Runs after a failed ASSERT too, and after tests that stopped the seat themselves; the
        // seat goes before the machine whose screen and keyboard it uses.
        WatchStop();
        MachineStop();
    }
    ScratchDir Scratch{"lectern-seat"};
    const std::filesystem::path& Dir = Scratch.Path;
    std::string Path;
};

TEST_F(WatchServer, SeatPathsFromTheSetting)
{
    EXPECT_EQ(WatchSocketPath(Dir.string(), 3), Path);
    // A slash at the end of the setting must not be doubled in the path.
    EXPECT_EQ(WatchSocketPath(Dir.string() + "/", 12), (Dir / "node-12.sock").string());
    EXPECT_EQ(WatchSocketPath(Path, 3), Path) << "not a directory: the socket itself";
}

TEST_F(WatchServer, TheSocketIsOnlyOursAndGoesAtTheEnd)
{
    std::string error;
    ASSERT_TRUE(WatchStart(Path, error)) << error;
    struct stat info {};
    // lstat does not follow links, so the name itself has to be the socket.
    ASSERT_EQ(lstat(Path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    WatchStop();
    EXPECT_FALSE(std::filesystem::exists(Path));
    WatchStop();   // twice is harmless
}

TEST_F(WatchServer, WhatIsAlreadyAtThePath)
{
    struct Case {
        const char* Name;
        bool Live;   // a listening socket
        bool Dead;   // a socket nobody answers
        bool File;   // a plain file
        bool Starts;
        // Part of the expected error; the empty string for a successful start is found in any
        // text, so the check then asks nothing.
        const char* Error;
    };
    const Case cases[] = {
        {"nothing", false, false, false, true, ""},
        {"a dead door's socket", false, true, false, true, ""},
        {"a running door's socket", true, false, false, false,
         "is the seat of a door that is running"},
        {"a plain file", false, false, true, false, "is not a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(Path);
        int other = -1;
        if (c.Live || c.Dead) {
            other = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address = Address(Path);
            // bind creates the name in the directory and closing the descriptor does not remove
            // it. That is how the dead socket is made: the name stays, but a connection to it is
            // refused.
            ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            if (c.Live)
                ASSERT_EQ(listen(other, 1), 0);
            else
                close(other);
        }
        if (c.File)
            std::ofstream(Path) << "keep me";
        std::string error;
        EXPECT_EQ(WatchStart(Path, error), c.Starts) << error;
        EXPECT_NE(error.find(c.Error), std::string::npos) << error;
        // Also called after a refused start, where it must not remove what it found at the path;
        // the checks below depend on that.
        WatchStop();
        if (c.File) {
            std::string kept;
            std::getline(std::ifstream(Path), kept);
            EXPECT_EQ(kept, "keep me");
        }
        if (c.Live) {
            EXPECT_TRUE(std::filesystem::exists(Path)) << "the running door keeps its seat";
            close(other);
        }
    }
}

TEST_F(WatchServer, ADirectoryOthersCanWriteIsTakenOnlyWhenSticky)
{
    const std::filesystem::path seats = Dir / "seats";
    std::filesystem::create_directory(seats);
    struct Case {
        unsigned Mode;
        bool Starts;
    };
    // What decides is write permission for the group or for others without the sticky bit: 0755
    // has none, 0703 lets others write and is refused, and 01770 lets the group write but is
    // sticky.
    const Case cases[] = {{0700, true},  {0755, true},  {0770, false}, {0777, false},
                          {0703, false}, {01777, true}, {01770, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        // Set after the directory is made, so the process's umask cannot take bits away from the
        // mode under test.
        std::filesystem::permissions(seats, std::filesystem::perms(c.Mode));
        std::string error;
        EXPECT_EQ(WatchStart((seats / "node-3.sock").string(), error), c.Starts) << error;
        if (!c.Starts) {
            EXPECT_NE(error.find("can be written by other users and is not sticky"),
                      std::string::npos)
                << error;
        }
        WatchStop();
    }
}

TEST_F(WatchServer, AnotherUsersSocketIsLeftAndSaidSo)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to leave a socket of another user";
    const std::filesystem::path seats = Dir / "seats";
    std::filesystem::create_directory(seats);
    // Sticky, so the directory itself is acceptable and the refusal can only come from the
    // socket's owner.
    std::filesystem::permissions(seats, std::filesystem::perms(01777));
    const std::string path = (seats / "node-3.sock").string();
    // Both rounds expect the same error: the owner decides, whether or not anyone is listening.
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "dead");
        std::filesystem::remove(path);
        int other = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = Address(path);
        ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (live) {
            ASSERT_EQ(listen(other, 1), 0);
        }
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        std::string error;
        EXPECT_FALSE(WatchStart(path, error));
        EXPECT_NE(error.find("belongs to user 65534, not to the door's user 0"), std::string::npos)
            << error;
        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0) << "left as it is";
        EXPECT_EQ(info.st_uid, 65534u);
        close(other);
    }
}

TEST_F(WatchServer, AWatcherIsDrawnTheScreenAndTypesOnTheKeyboard)
{
    std::string error;
    ASSERT_TRUE(WatchStart(Path, error)) << error;
    // The bell rings before anyone watches, to check below that a new watcher is not given it.
    WriteString("before-the-watcher\a");
    Peer peer;
    ASSERT_TRUE(peer.Connect(Path));
    // The greeting comes before the watcher has said anything.
    ASSERT_TRUE(peer.Reads(std::string(WatchGreeting)));
    peer.Send(SizeMessage(30, 100));
    ASSERT_TRUE(peer.Shows("before-the-watcher")) << peer.ScreenText();
    EXPECT_FALSE(peer.Rang) << "an old bell is not rung again";
    // The count is read on the door's side and may lag behind what the peer has already been sent,
    // so it is waited for.
    auto attachedBy = Clock::now() + std::chrono::seconds(20);
    while (WatcherCount() != 1 && Clock::now() < attachedBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(WatcherCount(), 1);

    // Then only what changes: the five new cells, each once, and the frame with the bell
    // rung now. The renderer may draw between GotoXY's change and the text's, so the cells
    // may come as more than one run and a frame may come between them.
    const size_t before = peer.Got.size();
    // Column first and counted from 1, while cells are sent by row and column from 0: this is row
    // 4, column 0 below.
    GotoXY(1, 5);
    WriteString("later\a");
    ASSERT_TRUE(peer.Shows("later")) << peer.ScreenText();
    // The cells may arrive ahead of the frame that carries the bell, so decoding goes on after the
    // text has shown.
    while (!peer.Rang && peer.ReadSome(100) && !peer.Broken)
        peer.Decode();
    EXPECT_TRUE(peer.Rang);
    std::string since = peer.Got.substr(before);
    std::vector<std::string> cellsSent;   // "row,column:character", attribute 7 unmarked
    std::string lastFrame;
    ASSERT_TRUE(TakeWatchMessages(since, [&](char type, std::string_view payload) {
        if (type == SeatCellsMessage) {
            // The payload is a row, a starting column and then pairs of character and attribute.
            // The pair at i lies i / 2 - 1 columns further on: with column 0, i = 2 gives 0 for
            // "l" and i = 4 gives 1 for "a". An attribute other than 7 adds "!" and so fails the
            // comparison.
            for (size_t i = 2; i + 1 < payload.size(); i += 2) {
                cellsSent.push_back(std::to_string(int(payload[0])) + "," +
                                    std::to_string(int(payload[1]) + int(i / 2) - 1) + ":" +
                                    payload[i] + (payload[i + 1] == '\x07' ? "" : "!"));
            }
        } else if (type == SeatFrameMessage) {
            lastFrame = payload;
        }
        return true;
    }));
    // Sorted because the runs may be divided differently from one time to the next; duplicates are
    // kept, so a cell sent twice fails.
    std::sort(cellsSent.begin(), cellsSent.end());
    EXPECT_EQ(cellsSent, (std::vector<std::string>{"4,0:l", "4,1:a", "4,2:t", "4,3:e", "4,4:r"}));
    // The cursor stands at row 5, column 6, after five letters written from column 1. The length
    // is given because the payload contains a zero byte.
    EXPECT_EQ(lastFrame, std::string("\x05\x06\x01\x00", 4));

    // Keys as the watcher's terminal sends them, split anywhere, become PC keys from it.
    const std::string keys = WatchMessage(WatchKeysMessage, "a\x1bOSb");
    // The cut falls inside one message, so the server must hold the first four bytes until the
    // rest comes.
    peer.Send(keys.substr(0, 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    peer.Send(keys.substr(4));
    int source = 0;
    // ESC O S arrives as the two characters 0 and 0x3E, the PC's F4. The literal is split because
    // "\x3Eb" would be read as a single escape, and the length 4 keeps the zero from ending the
    // string.
    ASSERT_TRUE(KeysArrive(std::string("a\0\x3E"
                                       "b",
                                       4),
                           source));
    EXPECT_GT(source, 0);
    EXPECT_TRUE(WatcherAttached(source));
    // A lone ESC is the ESC key once nothing follows it.
    peer.Send(WatchMessage(WatchKeysMessage, "\x1b"));
    ASSERT_TRUE(KeysArrive("\x1b", source));
}

TEST_F(WatchServer, TheSummaryAndBadMessages)
{
    std::string error;
    ASSERT_TRUE(WatchStart(Path, error)) << error;
    SetWatchSummary("Test Caller, 59:3 left");
    Peer asks;
    ASSERT_TRUE(asks.Connect(Path));
    asks.Send(WatchMessage(WatchSummaryMessage, ""));
    ASSERT_TRUE(asks.Reads("Test Caller, 59:3 left\n")) << asks.Got;
    // A summary request is answered once and the connection ended; such a peer never becomes a
    // watcher of the screen.
    EXPECT_TRUE(asks.Closed());

    // Only the type and the length bytes are sent, so the server has to refuse the announced
    // length instead of waiting for the payload.
    const std::string tooLong = std::string(1, WatchKeysMessage) + "\xFF\xFF";
    const std::string badSize = WatchMessage(WatchSizeMessage, "abc");
    const std::string unknown = WatchMessage('Z', "");
    // A fresh connection for each, as the first bad message already ends it.
    for (const std::string& bad : {tooLong, badSize, unknown}) {
        Peer peer;
        ASSERT_TRUE(peer.Connect(Path));
        peer.Send(bad);
        EXPECT_TRUE(peer.Closed()) << "sent away";
    }
    // The door's seat is still there for the next.
    Peer next;
    ASSERT_TRUE(next.Connect(Path));
    WriteString("still-serving");
    next.Send(SizeMessage(25, 80));
    ASSERT_TRUE(next.Shows("still-serving")) << next.ScreenText();
}

// List requests from several watchers at once while the door changes its summary: each
// answer is one whole summary the door set (under ThreadSanitizer, no race either).
TEST_F(WatchServer, TheSummaryChangesWhileWatchersAskForIt)
{
    std::string error;
    ASSERT_TRUE(WatchStart(Path, error)) << error;
    // The two differ in length and text, so a mixture of them equals neither, yet both end in
    // "left", which lets one wait serve for either.
    const std::string shortOne = "Ann, 1:1 left";
    const std::string longOne = "A caller with a much longer name than the other, 59:59 left";
    SetWatchSummary(shortOne);
    std::atomic<bool> asking{true};
    std::atomic<int> answers{0};
    std::atomic<int> torn{0};
    std::vector<std::thread> watchers;
    for (int t = 0; t < 4; ++t)
        watchers.emplace_back([&] {
            for (int i = 0; i < 150; ++i) {
                Peer peer;
                // A failed attempt is not repeated; it shows as a total below 600 at the end.
                if (!peer.Connect(Path))
                    continue;
                peer.Send(WatchMessage(WatchSummaryMessage, ""));
                if (!peer.Reads("left\n"))
                    continue;
                // The greeting ends with the first newline. The summary is what follows, less its
                // own newline: "Ann, 1:1 left\n" gives "Ann, 1:1 left".
                size_t start = peer.Got.find('\n') + 1;   // after the greeting
                std::string line = peer.Got.substr(start, peer.Got.size() - start - 1);
                if (line != shortOne && line != longOne)
                    ++torn;
                ++answers;
            }
        });
    // Changes the summary without a pause for as long as the watchers ask, so it has to be stopped
    // after they are joined, not before.
    std::thread door([&] {
        for (int i = 0; asking; ++i)
            SetWatchSummary(i % 2 == 0 ? longOne : shortOne);
    });
    for (auto& watcher : watchers)
        watcher.join();
    asking = false;
    door.join();
    EXPECT_EQ(torn, 0);
    // Four threads with 150 requests each, none lost.
    EXPECT_EQ(answers, 600);
}

TEST_F(WatchServer, ALentTerminalRelaysAProgramToItsWatcherAlone)
{
    std::string error;
    ASSERT_TRUE(WatchStart(Path, error)) << error;
    WriteString("door-screen");
    Peer lent;
    Peer other;
    for (Peer* peer : {&lent, &other}) {
        ASSERT_TRUE(peer->Connect(Path));
        peer->Send(SizeMessage(25, 80));
        ASSERT_TRUE(peer->Shows("door-screen")) << peer->ScreenText();
    }
    // The key is typed only to learn this watcher's source number, which OpenWatcherTerminal
    // needs.
    lent.Send(WatchMessage(WatchKeysMessage, "k"));
    int source = 0;
    ASSERT_TRUE(KeysArrive("k", source));
    EXPECT_EQ(OpenWatcherTerminal(source + 1000), -1) << "no such watcher";
    int terminal = OpenWatcherTerminal(source);
    ASSERT_GE(terminal, 0);
    // RunProgramOnTerminal blocks the test thread until the program ends, so the typing needs its
    // own thread. Until the join only that thread uses lent, as Peer has no lock.
    std::thread typist([&] {
        // The program's keys go to it, not to the door's keyboard.
        if (lent.Shows("ready:", true))
            lent.Send(WatchMessage(WatchKeysMessage, "abc\r"));
    });
    // The script exits with 7 only if its input is a terminal; otherwise the failed test gives
    // another code. The carriage return typed above ends the line for read, as the terminal turns
    // it into a newline.
    std::ofstream(Dir / "program.sh") << "printf ready:; read x; echo got-$x; [ -t 0 ] && exit 7\n";
    int code = RunProgramOnTerminal("/bin/sh", (Dir / "program.sh").string(), terminal);
    typist.join();
    CloseWatcherTerminal(source, terminal);
    EXPECT_EQ(code, 7) << "on a terminal of its own";
    ASSERT_TRUE(lent.Shows("got-abc", true)) << lent.LentOutput;
    // Nothing of "abc\r" may be left on the door's keyboard.
    EXPECT_FALSE(KeyPressed());
    // The screen comes back whole afterwards; the other watcher saw none of it.
    ASSERT_TRUE(lent.Shows("door-screen")) << lent.ScreenText();
    // Takes in what may still be on its way, waiting up to 100 ms, before checking that the
    // program's output is absent.
    other.ReadSome(100);
    EXPECT_EQ(other.Got.find("ready:"), std::string::npos);
}

TEST_F(WatchServer, AWatcherWhoLeavesTakesTheLentTerminalWithIt)
{
    std::string error;
    ASSERT_TRUE(WatchStart(Path, error)) << error;
    Peer peer;
    ASSERT_TRUE(peer.Connect(Path));
    peer.Send(SizeMessage(25, 80));
    peer.Send(WatchMessage(WatchKeysMessage, "k"));
    int source = 0;
    ASSERT_TRUE(KeysArrive("k", source));
    int terminal = OpenWatcherTerminal(source);
    ASSERT_GE(terminal, 0);
    std::thread leaver([&] {
        // shutdown ends the connection for the server but keeps the descriptor valid, so Peer's
        // destructor still closes it exactly once.
        if (peer.Shows("waiting:", true))
            shutdown(peer.Fd, SHUT_RDWR);
    });
    // A program that would wait for ever for a line ends when its terminal hangs up.
    std::ofstream(Dir / "program.sh") << "printf waiting:; read x; exit 3\n";
    int code = RunProgramOnTerminal("/bin/sh", (Dir / "program.sh").string(), terminal);
    leaver.join();
    // The watcher has already gone here, so the source no longer names anyone attached.
    CloseWatcherTerminal(source, terminal);
    // The shell may be ended by the hang-up or see the end of its input and reach exit 3, so the
    // code is not fixed; only -1 is ruled out.
    EXPECT_NE(code, -1);
    EXPECT_FALSE(WatcherAttached(source));
    EXPECT_EQ(WatcherCount(), 0);
}

}   // namespace
