// `lectern --watch` against seats that are not what a door serves: a fake seat of this
// user that sends terminal bytes of its own, one of another user, and a list whose
// summaries and names carry control bytes. The built program runs on a pseudo-terminal,
// and everything it writes there is checked as bytes.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include "platform/seat/seat_protocol.h"
#include "tests/support/process_io.h"
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a hostile caller puts in DOOR.SYS as his name: a window title, a clear screen and
// a write to the sysop's clipboard.
const std::string HostileName = "Eve\x1b]0;OWNED\x07\x1b[2J\x1b]52;c;TG9naW4gYWdhaW46\x07";

int Listen(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0)
        return -1;
    return fd;
}

// A seat that greets each watcher and then sends `after`, whatever the watcher says.
void ServeFake(int listening, const std::string& after, int answers)
{
    for (int i = 0; i < answers; ++i) {
        int fd = accept(listening, nullptr, nullptr);
        if (fd < 0)
            return;
        std::string bytes = std::string(WatchGreeting) + after;
        ssize_t ignored = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        (void)ignored;
        pollfd p{fd, POLLIN, 0};
        // Until the watcher leaves (or long after any test would have).
        while (poll(&p, 1, 20000) > 0) {
            char buffer[512];
            if (read(fd, buffer, sizeof buffer) <= 0)
                break;
        }
        close(fd);
    }
}

struct WatcherRun {
    std::string Terminal;   // every byte written to the pseudo-terminal
    int Code = -1;
};

// A frame with nothing in it but the cursor at the top left.
const std::string Frame = WatchMessage(SeatFrameMessage, std::string("\x01\x01\x00\x00", 4));

// `lectern --watch PATH` on an 80x25 pseudo-terminal, until it ends; with `detach`, it
// is sent Ctrl-] once it has shown the screen.
WatcherRun WatchOnTerminal(const std::string& path, bool detach = false)
{
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        execl(LECTERN_BIN, LECTERN_BIN, "--watch", path.c_str(), static_cast<char*>(nullptr));
        _exit(120);
    }
    WatcherRun run;
    auto giveUp = Clock::now() + std::chrono::seconds(30);
    char buffer[4096];
    while (Clock::now() < giveUp) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            break;   // EIO: the program has ended
        run.Terminal.append(buffer, size_t(got));
        if (detach && run.Terminal.find("\x1b[1;1H") != std::string::npos) {
            ssize_t ignored = write(master, "\x1d", 1);
            (void)ignored;
            detach = false;
        }
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(master);
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    return run;
}

class WatchClient : public ::testing::Test {
  protected:
    ScratchDir Scratch{"lectern-watch-client"};
    const std::filesystem::path& Dir = Scratch.Path;
};

TEST_F(WatchClient, ASeatThatSendsTerminalBytesIsLeftAndNothingOfThemIsShown)
{
    const std::string path = (Dir / "node-7.sock").string();
    int listening = Listen(path);
    ASSERT_GE(listening, 0);
    const std::string raw = "\x1b]52;c;TG9naW4gYWdhaW46\x07\x1b[2J\x1b[HLogin again: ";
    // Raw bytes, then the same inside a message the seat sends, but as cells out of range.
    const std::string asCells = WatchMessage(SeatCellsMessage, "\x19\x00" + raw.substr(0, 4));
    std::thread seat([&] { ServeFake(listening, raw, 1); });
    WatcherRun run = WatchOnTerminal(path);
    seat.join();
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Terminal.find("it sent what no door's seat sends"), std::string::npos)
        << run.Terminal;
    EXPECT_EQ(run.Terminal.find("\x1b]52"), std::string::npos) << run.Terminal;
    EXPECT_EQ(run.Terminal.find("Login again"), std::string::npos) << run.Terminal;

    std::thread again([&] { ServeFake(listening, asCells, 1); });
    run = WatchOnTerminal(path);
    again.join();
    EXPECT_EQ(run.Code, 1);
    EXPECT_NE(run.Terminal.find("it sent what no door's seat sends"), std::string::npos)
        << run.Terminal;
    close(listening);
}

TEST_F(WatchClient, CellsAreDrawnAsGlyphsNeverAsTheirBytes)
{
    const std::string path = (Dir / "node-7.sock").string();
    int listening = Listen(path);
    ASSERT_GE(listening, 0);
    std::string cells;
    for (char c : HostileName) {
        cells.push_back(c);
        cells.push_back('\x07');
    }
    const std::string screen = WatchMessage(SeatCellsMessage, std::string("\x18\x00", 2) + cells) +
                               WatchMessage(SeatFrameMessage, std::string("\x01\x01\x00\x00", 4));
    std::thread seat([&] { ServeFake(listening, screen, 1); });
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        execl(LECTERN_BIN, LECTERN_BIN, "--watch", path.c_str(), static_cast<char*>(nullptr));
        _exit(120);
    }
    std::string shown;
    size_t from = 0;
    // ESC and BEL are the PC's glyphs for them, an arrow and a dot.
    const bool drawn = ReadUntilText(master, shown, from, "Eve\u2190]0;OWNED\u2022\u2190[2J",
                                     std::chrono::seconds(30));
    ASSERT_EQ(write(master, "\x1d", 1), 1);   // Ctrl-]
    ReadUntilText(master, shown, from, "Detached", std::chrono::seconds(30));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(master);
    seat.join();
    close(listening);
    EXPECT_TRUE(drawn) << shown;
    EXPECT_EQ(shown.find("\x1b]"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\x07"), std::string::npos) << shown;
}

TEST_F(WatchClient, TheListShowsNamesAndSummariesWithoutTheirControlBytes)
{
    std::filesystem::create_directory(Dir / "seats");
    const std::string path = (Dir / "seats" / "node-2.sock").string();
    int listening = Listen(path);
    ASSERT_GE(listening, 0);
    // Names a door never gives its seat are not asked at all.
    int stray = Listen((Dir / "seats" / "node-\x1b[2J.sock").string());
    ASSERT_GE(stray, 0);
    std::thread seat([&] { ServeFake(listening, HostileName + ", 59:3 left\n", 1); });
    std::string list = CommandOutput("LECTERN_WATCH='" + (Dir / "seats").string() +
                                     "' " LECTERN_BIN " --watch 2>&1; echo code $?");
    seat.join();
    close(listening);
    close(stray);
    EXPECT_NE(list.find("node-2.sock  Eve?]0;OWNED??[2J?]52;c;TG9naW4gYWdhaW46?, 59:3 left\n"),
              std::string::npos)
        << list;
    EXPECT_EQ(list.find('\x1b'), std::string::npos) << list;
    EXPECT_EQ(list.find('\x07'), std::string::npos) << list;
    EXPECT_EQ(list.find("node-?"), std::string::npos) << list;
    EXPECT_NE(list.find("code 0"), std::string::npos) << list;
}

// Root believes another user's seat only in a directory of that user alone: a socket put
// in a directory shared with others (sticky or not) is not believed.
TEST_F(WatchClient, ASeatOfAnotherUserIsBelievedOnlyInThatUsersDirectory)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to serve a seat as another user";
    std::filesystem::permissions(Dir, std::filesystem::perms(0755));
    struct Case {
        const char* Name;
        unsigned Mode;
        bool Believed;
    };
    const Case cases[] = {
        {"a shared sticky directory", 01777, false},
        {"a directory the seat's user shares with his group", 0770, false},
        {"the seat's user's own directory", 0700, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::filesystem::path seats = Dir / "seats";
        std::filesystem::remove_all(seats);
        std::filesystem::create_directory(seats);
        std::filesystem::permissions(seats, std::filesystem::perms(01777));
        const std::string path = (seats / "node-1.sock").string();
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t other = fork();
        if (other == 0) {
            close(ready[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(2);
            int listening = Listen(path);
            if (listening < 0)
                _exit(3);
            ssize_t ignored = write(ready[1], "r", 1);
            (void)ignored;
            ServeFake(listening, Frame + "Jane, 59:3 left\n", 2);
            _exit(0);
        }
        close(ready[1]);
        char note = 0;
        ASSERT_EQ(read(ready[0], &note, 1), 1);
        close(ready[0]);
        if (c.Believed) {
            ASSERT_EQ(chown(seats.c_str(), 65534, 65534), 0);
        }
        std::filesystem::permissions(seats, std::filesystem::perms(c.Mode));
        const std::string list =
            CommandOutput("LECTERN_WATCH='" + seats.string() + "' " LECTERN_BIN " --watch 2>&1");
        WatcherRun run = WatchOnTerminal(path, true);
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        if (c.Believed) {
            // Drawn (what the fake sends after its frame then ends the watch).
            EXPECT_NE(run.Terminal.find("\x1b[?25h"), std::string::npos) << run.Terminal;
            EXPECT_EQ(run.Terminal.find("not a seat to trust"), std::string::npos) << run.Terminal;
        } else {
            EXPECT_EQ(run.Code, 1);
            EXPECT_NE(run.Terminal.find("served by user 65534, not by this user or root"),
                      std::string::npos)
                << run.Terminal;
            EXPECT_NE(list.find("node-1.sock  (it is served by user 65534"), std::string::npos)
                << list;
        }
    }
}

}   // namespace
