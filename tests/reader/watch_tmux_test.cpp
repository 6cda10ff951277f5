// The sysop's seat of a headless door: the built reader runs with its caller on one end
// of a socket pair and no console, a watcher (`lectern --watch`) runs in tmux, and the
// test plays the caller on the other end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include "tests/support/process_io.h"
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto Patience = std::chrono::seconds(30);

const std::string ChatBar = "\x1b[0m\x1b[2J\x1b[12;1H\x1b[44;37mSysOp\xC4\xC4\xC4\xD9  Test "
                            "Caller\xC4\xC4\xC4\xBF\x1b[K\x1b[0m\x1b[1;1H\x1b[0;1;32m";

class WatchTmux : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        std::filesystem::copy(SOURCE_DIR "/sample", Dir, std::filesystem::copy_options::recursive);
        std::ofstream(Dir / "DOOR.SYS", std::ios::binary)
            << "COM1:\r\n19200\r\n8\r\n1\r\n19200\r\nY\r\nN\r\nY\r\nY\r\nTest Caller\r\nHere\r\n"
               "000-000-0000\r\n000-000-0000\r\n\r\n10\r\n1\r\n01/01/90\r\n3600\r\n60\r\nGR\r\n";
        std::filesystem::create_directory(Dir / "seats");
        Socket = "lectern-watch-" + std::to_string(getpid());
    }
    void TearDown() override
    {
        if (Socket.empty())
            return;
        Tmux("kill-server 2>/dev/null");
        if (Door > 0) {
            kill(Door, SIGKILL);
            waitpid(Door, nullptr, 0);
        }
        if (Caller >= 0)
            close(Caller);
        if (Keyboard >= 0)
            close(Keyboard);
    }

    // Starts the door on a socket pair, its console `console`; with a stream console its
    // standard input is a pipe the test types into as the local keyboard.
    void StartDoor(const std::string& console, bool watched)
    {
        int line[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
        int keys[2];
        ASSERT_EQ(pipe(keys), 0);
        Received.clear();
        From = 0;
        Door = fork();
        ASSERT_GE(Door, 0);
        if (Door == 0) {
            dup2(line[1], 3);
            dup2(keys[0], STDIN_FILENO);
            int log = open((Dir / "door.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            for (int fd : {line[0], line[1], keys[0], keys[1], log})
                if (fd > 3)
                    close(fd);
            if (chdir(Dir.c_str()) != 0)
                _exit(120);
            setenv("LECTERN_SERIAL", "3F8:4=fd:3", 1);
            setenv("LECTERN_CONSOLE", console.c_str(), 1);
            setenv("COMSPEC", "/bin/sh", 1);
            if (watched)
                setenv("LECTERN_WATCH", (Dir / "seats").c_str(), 1);
            else
                unsetenv("LECTERN_WATCH");
            execl(LECTERN_BIN, LECTERN_BIN, "DOOR.SYS", static_cast<char*>(nullptr));
            _exit(121);
        }
        close(line[1]);
        close(keys[0]);
        Caller = line[0];
        Keyboard = keys[1];
    }
    // The caller answers the terminal query as an ANSI terminal and waits for the menu.
    void CallerReachesTheMenu()
    {
        ASSERT_TRUE(CallerReads("\x1b[6n")) << Received;
        CallerTypes("\x1b[25;80R");
        ASSERT_TRUE(CallerReads("Your choice: ")) << Received;
    }
    int DoorEnds()
    {
        int status = 0;
        auto giveUp = Clock::now() + Patience;
        while (waitpid(Door, &status, WNOHANG) == 0) {
            if (Clock::now() > giveUp)
                return -1;
            pollfd p{Caller, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buffer[4096];
                ssize_t got = read(Caller, buffer, sizeof buffer);
                if (got > 0)
                    Received.append(buffer, size_t(got));
            }
        }
        Door = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }
    std::filesystem::path Seat() const { return Dir / "seats" / "node-1.sock"; }
    bool WaitForSeat() const
    {
        auto giveUp = Clock::now() + Patience;
        while (!std::filesystem::exists(Seat())) {
            if (Clock::now() > giveUp)
                return false;
            usleep(20 * 1000);
        }
        return true;
    }

    std::string Tmux(const std::string& arguments)
    {
        return CommandOutput("LANG=C.UTF-8 tmux -u -L " + Socket + " -f /dev/null " + arguments);
    }
    void StartWatcher(const std::string& window)
    {
        std::string command =
            LECTERN_BIN " --watch " + Seat().string() + "; echo WATCHER-OVER; sleep 600";
        std::ofstream(Dir / (window + ".sh")) << command << "\n";
        std::string start = Tmux("has-session -t s 2>/dev/null && echo yes").empty()
                                ? "new-session -d -x 80 -y 25 -s s -n "
                                : "new-window -d -t s -n ";
        Tmux(start + window + " 'sh " + (Dir / (window + ".sh")).string() + "'");
    }
    std::string Screen(const std::string& window) { return Tmux("capture-pane -p -t s:" + window); }
    bool WaitForScreen(const std::string& window, const std::string& text,
                       Clock::duration patience = Patience)
    {
        auto giveUp = Clock::now() + patience;
        while (Screen(window).find(text) == std::string::npos) {
            if (Clock::now() > giveUp)
                return false;
            usleep(50 * 1000);
        }
        return true;
    }
    // Reads the caller's side until `text` has come since the last text waited for.
    bool CallerReads(const std::string& text)
    {
        return ReadUntilText(Caller, Received, From, text, Patience);
    }
    void CallerTypes(const std::string& text)
    {
        ASSERT_EQ(write(Caller, text.data(), text.size()), ssize_t(text.size()));
    }

    ScratchDir Scratch{"lectern-watch"};
    const std::filesystem::path& Dir = Scratch.Path;
    std::string Socket;
    pid_t Door = -1;
    int Caller = -1;
    int Keyboard = -1;
    std::string Received;
    size_t From = 0;
};

TEST_F(WatchTmux, WatcherSeesTheDoorTypesItsKeysAndLeavesItRunning)
{
    // What the caller gets when the sysop at the door's own keyboard opens the chat.
    StartDoor("stream", false);
    CallerReachesTheMenu();
    ASSERT_EQ(write(Keyboard, "\0\x3E", 2), 2);   // F4 as the PC keyboard gives it
    ASSERT_TRUE(CallerReads(ChatBar)) << Received;
    const std::string localChat = Received;
    kill(Door, SIGTERM);
    ASSERT_EQ(DoorEnds(), 0);
    close(Caller);
    close(Keyboard);
    Keyboard = -1;

    StartDoor("none", true);
    ASSERT_TRUE(WaitForSeat());
    struct stat info {};
    ASSERT_EQ(stat(Seat().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    CallerReachesTheMenu();
    StartWatcher("w1");
    ASSERT_TRUE(WaitForScreen("w1", "Your choice:")) << Screen("w1");
    ASSERT_TRUE(WaitForScreen("w1", "Test Caller")) << Screen("w1");
    ASSERT_TRUE(WaitForScreen("w1", "F4=Chat")) << Screen("w1");

    // Another watcher at once; the list shows the node with its caller.
    StartWatcher("w2");
    ASSERT_TRUE(WaitForScreen("w2", "F4=Chat")) << Screen("w2");
    std::string list =
        CommandOutput("LECTERN_WATCH='" + (Dir / "seats").string() + "' " LECTERN_BIN " --watch");
    EXPECT_NE(list.find("node-1.sock  Test Caller, "), std::string::npos) << list;
    EXPECT_NE(list.find(" left"), std::string::npos) << list;

    Tmux("send-keys -t s:w1 F4");
    ASSERT_TRUE(CallerReads(ChatBar)) << Received;
    EXPECT_EQ(Received, localChat) << "the watcher's F4 is the local F4, byte for byte";
    ASSERT_TRUE(WaitForScreen("w2", "SysOp───┘  Test Caller───┐")) << Screen("w2");

    Tmux("send-keys -t s:w2 h i");
    ASSERT_TRUE(CallerReads("hi")) << Received;
    Tmux("send-keys -t s:w1 C-z");
    ASSERT_TRUE(CallerReads("\x1a")) << Received;
    ASSERT_TRUE(WaitForScreen("w1", "F4=Chat")) << Screen("w1");

    Tmux("send-keys -t s:w1 C-]");
    ASSERT_TRUE(WaitForScreen("w1", "Detached from")) << Screen("w1");
    ASSERT_TRUE(WaitForScreen("w1", "WATCHER-OVER")) << Screen("w1");
    // The caller's session goes on, still watched by the other.
    CallerTypes("W");
    ASSERT_TRUE(CallerReads("What is this door?")) << Received;
    ASSERT_TRUE(WaitForScreen("w2", "What is this door?")) << Screen("w2");

    // One key at a time: a key that is already waiting when the menu comes round again
    // is dropped as typed ahead, so Q goes only once the menu is being drawn.
    CallerTypes("\r");
    ASSERT_TRUE(CallerReads("Your choice:")) << Received;
    CallerTypes("Q");
    EXPECT_EQ(DoorEnds(), 0);
    EXPECT_FALSE(std::filesystem::exists(Seat())) << "the socket is removed at the end";
    ASSERT_TRUE(WaitForScreen("w2", "has ended")) << Screen("w2");
}

TEST_F(WatchTmux, ShellFromTheChatRunsOnTheWatchersTerminal)
{
    StartDoor("none", true);
    ASSERT_TRUE(WaitForSeat());
    CallerReachesTheMenu();
    StartWatcher("w1");
    ASSERT_TRUE(WaitForScreen("w1", "F4=Chat")) << Screen("w1");
    // The watcher's window sizes are followed: too small says so, large enough draws.
    Tmux("resize-window -t s:w1 -x 60 -y 20");
    ASSERT_TRUE(WaitForScreen("w1", "Needs a terminal of 80x24 or more; this one is 60x20."))
        << Screen("w1");
    // A key typed at the notice is held back: F4 would open the chat unseen.
    Tmux("send-keys -t s:w1 F4");
    // 80x24 shows the screen with its status line, the top row left out.
    Tmux("resize-window -t s:w1 -x 80 -y 24");
    ASSERT_TRUE(WaitForScreen("w1", "F4=Chat")) << Screen("w1");
    EXPECT_EQ(Screen("w1").find("Needs a terminal"), std::string::npos) << Screen("w1");
    // Small again first: the screen below is then surely drawn for the new size.
    Tmux("resize-window -t s:w1 -x 60 -y 20");
    ASSERT_TRUE(WaitForScreen("w1", "Needs a terminal")) << Screen("w1");
    Tmux("resize-window -t s:w1 -x 100 -y 30");
    ASSERT_TRUE(WaitForScreen("w1", "F4=Chat")) << Screen("w1");
    EXPECT_EQ(Screen("w1").find("Needs a terminal"), std::string::npos) << Screen("w1");
    Tmux("send-keys -t s:w1 F4");
    ASSERT_TRUE(CallerReads(ChatBar)) << Received;

    Tmux("send-keys -t s:w1 C-a");
    ASSERT_TRUE(CallerReads("SysOp OFFKB")) << Received;
    CallerTypes("typed during the shell");
    // The shell's terminal has the watcher's size, and follows it.
    Tmux("send-keys -t s:w1 'echo size-$(stty size | tr \" \" x)' Enter");
    ASSERT_TRUE(WaitForScreen("w1", "size-30x100")) << Screen("w1");
    // The new size reaches the shell's terminal a moment after the window changed: ask
    // again until it has.
    Tmux("resize-window -t s:w1 -x 90 -y 28");
    bool followed = false;
    for (auto giveUp = Clock::now() + Patience; !followed && Clock::now() < giveUp;) {
        Tmux("send-keys -t s:w1 'clear; echo size-$(stty size | tr \" \" x)' Enter");
        followed = WaitForScreen("w1", "size-28x90", std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(followed) << Screen("w1");
    Tmux("send-keys -t s:w1 'echo shell-on-$(tty)' Enter");
    ASSERT_TRUE(WaitForScreen("w1", "shell-on-/dev/pts/")) << Screen("w1");
    Tmux("send-keys -t s:w1 exit Enter");
    // Back in the chat: the screen again, and what the caller typed meanwhile.
    ASSERT_TRUE(CallerReads("\x1b[2J\x1b[12;1H")) << Received;
    ASSERT_TRUE(WaitForScreen("w1", "typed during the shell")) << Screen("w1");
    EXPECT_EQ(Screen("w1").find("shell-on-"), std::string::npos) << Screen("w1");
    Tmux("send-keys -t s:w1 C-z");
    ASSERT_TRUE(CallerReads("\x1a")) << Received;
    CallerTypes("Q");
    EXPECT_EQ(DoorEnds(), 0);
}

TEST_F(WatchTmux, ShellKeyWithoutATerminalForItIsToldAndTheChatGoesOn)
{
    // The keys come from the door's standard input, which is no terminal for a shell.
    StartDoor("stream", true);
    ASSERT_TRUE(WaitForSeat());
    CallerReachesTheMenu();
    StartWatcher("w1");
    ASSERT_TRUE(WaitForScreen("w1", "F4=Chat")) << Screen("w1");
    ASSERT_EQ(write(Keyboard, "\0\x3E", 2), 2);
    ASSERT_TRUE(CallerReads(ChatBar)) << Received;
    ASSERT_EQ(write(Keyboard, "\x01", 1), 1);
    ASSERT_TRUE(WaitForScreen("w1", "No watcher: no shell")) << Screen("w1");
    ASSERT_EQ(write(Keyboard, "still here", 10), 10);
    ASSERT_TRUE(CallerReads("still here")) << Received;
    EXPECT_EQ(Received.find("SysOp OFFKB"), std::string::npos) << "the caller is told nothing";
    ASSERT_EQ(write(Keyboard, "\x1a", 1), 1);
    ASSERT_TRUE(CallerReads("\x1a")) << Received;
    CallerTypes("Q");
    EXPECT_EQ(DoorEnds(), 0);
}

TEST_F(WatchTmux, AHostileNameReachesTheSysopsTerminalOnlyAsText)
{
    std::ofstream(Dir / "DOOR.SYS", std::ios::binary)
        << "COM1:\r\n19200\r\n8\r\n1\r\n19200\r\nY\r\nN\r\nY\r\nY\r\n"
           "Eve\x1b]0;OWNED\x07\x1b[2J\x1b]52;c;TG9naW4gYWdhaW46\x07\r\nHere\r\n"
           "000-000-0000\r\n000-000-0000\r\n\r\n10\r\n1\r\n01/01/90\r\n3600\r\n60\r\nGR\r\n";
    StartDoor("none", true);
    ASSERT_TRUE(WaitForSeat());
    CallerReachesTheMenu();
    StartWatcher("w1");
    ASSERT_TRUE(WaitForScreen("w1", "F4=Chat")) << Screen("w1");
    ASSERT_TRUE(WaitForScreen("w1", "Eve\u2190]0;OWNED")) << Screen("w1");
    EXPECT_EQ(Tmux("display-message -p -t s:w1 '#{pane_title}'").find("OWNED"), std::string::npos);
    // The list, once the door has its summary.
    const std::string list =
        "LECTERN_WATCH='" + (Dir / "seats").string() + "' " LECTERN_BIN " --watch";
    std::string shown = CommandOutput(list);
    for (auto giveUp = Clock::now() + Patience;
         shown.find(" left") == std::string::npos && Clock::now() < giveUp;)
        shown = CommandOutput(list);
    EXPECT_NE(shown.find("node-1.sock  Eve?]0;OWNED??[2J?]52;c;TG9naW4gYWdhaW46?, "),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
    CallerTypes("Q");
    EXPECT_EQ(DoorEnds(), 0);
}

TEST_F(WatchTmux, OnlyTheDoorsUserAndRootGetIn)
{
    if (geteuid() != 0 || std::system("command -v runuser >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and runuser";
    StartDoor("none", true);
    ASSERT_TRUE(WaitForSeat());
    CallerReachesTheMenu();
    std::filesystem::permissions(Dir, std::filesystem::perms(0755));
    std::filesystem::permissions(Dir / "seats", std::filesystem::perms(0755));
    // The build tree may lie where only its owner can go (a checkout under /root, or in a
    // `mktemp -d` directory): the other user runs a copy from the scratch directory.
    const std::filesystem::path watcher = Dir / "lectern-for-nobody";
    std::filesystem::copy_file(LECTERN_BIN, watcher);
    std::filesystem::permissions(watcher, std::filesystem::perms(0755));
    const std::string asNobody = "runuser -u nobody -- " + watcher.string() + " --watch " +
                                 Seat().string() + " 2>&1; echo code $?";
    std::string refused = CommandOutput(asNobody);
    EXPECT_NE(refused.find("Permission denied"), std::string::npos) << refused;
    EXPECT_NE(refused.find("code 1"), std::string::npos) << refused;
    // Even through a socket opened to everyone, the credentials keep others out.
    std::filesystem::permissions(Seat(), std::filesystem::perms(0666));
    refused = CommandOutput(asNobody);
    EXPECT_NE(refused.find("refused: only the door's own user and root may watch it"),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("code 1"), std::string::npos) << refused;
    std::string log = ReadWholeFile(Dir / "door.log");
    EXPECT_NE(log.find("refused a watcher of user 65534"), std::string::npos) << log;
    // The door did not notice.
    CallerTypes("Q");
    EXPECT_EQ(DoorEnds(), 0);
}

TEST_F(WatchTmux, ASeatDirectoryOthersCanWriteStopsTheDoorAsABadSetting)
{
    std::filesystem::permissions(Dir / "seats", std::filesystem::perms(0777));
    StartDoor("none", true);
    EXPECT_EQ(DoorEnds(), 1);
    std::string log = ReadWholeFile(Dir / "door.log");
    EXPECT_NE(log.find("lectern: LECTERN_WATCH: " + (Dir / "seats").string() +
                       " can be written by other users and is not sticky"),
              std::string::npos)
        << log;
    EXPECT_FALSE(std::filesystem::exists(Seat()));
}

TEST_F(WatchTmux, ASecondDoorOnALiveSeatIsRefusedAndADeadOnesSeatIsTaken)
{
    StartDoor("none", true);
    ASSERT_TRUE(WaitForSeat());
    pid_t first = Door;
    int firstCaller = Caller;
    Caller = -1;
    StartDoor("none", true);
    EXPECT_EQ(DoorEnds(), 1);
    std::string log = ReadWholeFile(Dir / "door.log");
    EXPECT_NE(log.find("is the seat of a door that is running"), std::string::npos) << log;
    close(Caller);

    // The first door dies without its exit chain: its socket stays behind, and the next
    // door takes the seat.
    kill(first, SIGKILL);
    waitpid(first, nullptr, 0);
    close(firstCaller);
    ASSERT_TRUE(std::filesystem::exists(Seat()));
    StartDoor("none", true);
    CallerReachesTheMenu();
    StartWatcher("w1");
    ASSERT_TRUE(WaitForScreen("w1", "F4=Chat")) << Screen("w1");
    CallerTypes("Q");
    EXPECT_EQ(DoorEnds(), 0);
}

}   // namespace
