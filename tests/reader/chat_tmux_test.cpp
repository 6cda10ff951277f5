// The sysop's shell from the chat at a real terminal: tmux runs the built reader with a
// caller on a TCP line, presses F4 and Ctrl-A for the sysop, and plays the caller on the
// socket.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "tests/support/process_io.h"
#include "tests/support/scratch_dir.h"

namespace {

class ChatTmux : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        std::filesystem::copy(SOURCE_DIR "/sample", Dir, std::filesystem::copy_options::recursive);
        Socket = "lectern-chat-" + std::to_string(getpid());
        Listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(Listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(Listener, 1), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        Port = ntohs(address.sin_port);
    }
    void TearDown() override
    {
        if (Socket.empty())
            return;
        Tmux("kill-server 2>/dev/null");
        if (Caller >= 0)
            close(Caller);
        if (Listener >= 0)
            close(Listener);
    }
    std::string Tmux(const std::string& arguments)
    {
        return CommandOutput("tmux -L " + Socket + " " + arguments);
    }
    std::string Screen() { return Tmux("capture-pane -p -t s"); }
    // Nothing tells the test when a file appears; it looks every few milliseconds.
    bool WaitForFile(const std::filesystem::path& path)
    {
        for (int i = 0; i < 6000; ++i) {
            if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0)
                return true;
            usleep(10 * 1000);
        }
        return false;
    }
    bool WaitForScreen(const std::string& text)
    {
        for (int i = 0; i < 600; ++i) {
            if (Screen().find(text) != std::string::npos)
                return true;
            usleep(50 * 1000);
        }
        return false;
    }
    bool Accept()
    {
        pollfd p{Listener, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0)
            return false;
        Caller = accept(Listener, nullptr, nullptr);
        return Caller >= 0;
    }
    // Reads the caller's side until `text` has come since the last text waited for.
    bool CallerReads(const std::string& text)
    {
        return ReadUntilText(Caller, Received, From, text, std::chrono::seconds(30));
    }
    void OpenTheShell();
    void CallerTypes(const std::string& text)
    {
        ASSERT_EQ(write(Caller, text.data(), text.size()), ssize_t(text.size()));
    }
    ScratchDir Scratch{"lectern-chat-tmux"};
    const std::filesystem::path& Dir = Scratch.Path;
    std::string Socket;
    int Listener = -1;
    int Caller = -1;
    int Port = 0;
    std::string Received;
    size_t From = 0;
};

// The door in tmux on a TCP caller, in the chat with the sysop's shell open (Ctrl-A).
void ChatTmux::OpenTheShell()
{
    std::ofstream(Dir / "DOOR.SYS", std::ios::binary)
        << "COM1:\r\n19200\r\n8\r\n1\r\n19200\r\nY\r\nN\r\nY\r\nY\r\nTest Caller\r\nHere\r\n"
           "000-000-0000\r\n000-000-0000\r\n\r\n10\r\n1\r\n01/01/90\r\n3600\r\n60\r\nGR\r\n";
    // The door's pid is noted before the shell of the script becomes the door.
    std::string script =
        "cd '" + Dir.string() + "' && stty -g > before && COMSPEC=/bin/sh " +
        "PS1='SHELL-PROMPT$ ' LECTERN_SERIAL='3F8:4=tcp:127.0.0.1:" + std::to_string(Port) +
        "' sh -c 'echo $$ > door.pid; exec " LECTERN_BIN
        " DOOR.SYS'; echo $? > code; stty -g > after; echo SESSION-OVER; sleep 600";
    std::ofstream(Dir / "run.sh") << script << "\n";
    Tmux("new-session -d -x 80 -y 25 -s s 'sh " + (Dir / "run.sh").string() + "'");
    ASSERT_TRUE(Accept()) << Screen();

    ASSERT_TRUE(CallerReads("\x1b[6n")) << Received;
    CallerTypes("\x1b[25;80R");
    ASSERT_TRUE(WaitForScreen("F4=Chat")) << Screen();

    Tmux("send-keys -t s F4");
    ASSERT_TRUE(CallerReads("SysOp\xC4\xC4\xC4\xD9  Test Caller\xC4\xC4\xC4\xBF")) << Received;
    ASSERT_TRUE(WaitForScreen("SysOp───┘  Test Caller───┐")) << Screen();

    Tmux("send-keys -t s C-a");
    ASSERT_TRUE(CallerReads("SysOp OFFKB"));
    ASSERT_TRUE(WaitForScreen("SHELL-PROMPT$")) << Screen();
}

TEST_F(ChatTmux, CtrlAGivesTheSysopAShellAndExitReturnsToTheChat)
{
    ASSERT_NO_FATAL_FAILURE(OpenTheShell());
    // The door's screen is gone while the shell runs, and the caller's typing waits.
    EXPECT_EQ(Screen().find("Test Caller───┐"), std::string::npos) << Screen();
    CallerTypes("typed during the shell");
    Tmux("send-keys -t s 'echo shell-was-here' Enter");
    ASSERT_TRUE(WaitForScreen("shell-was-here")) << Screen();

    Tmux("send-keys -t s exit Enter");
    // Back in the chat: the screen is drawn again, and the port, open again, brings
    // what the caller typed meanwhile.
    ASSERT_TRUE(CallerReads("\x1b[2J\x1b[12;1H")) << Received;
    ASSERT_TRUE(WaitForScreen("SysOp───┘  Test Caller───┐")) << Screen();
    ASSERT_TRUE(WaitForScreen("typed during the shell")) << Screen();
    EXPECT_EQ(Screen().find("SHELL-PROMPT"), std::string::npos) << Screen();
    ASSERT_TRUE(CallerReads("typed during the shell")) << Received;

    Tmux("send-keys -t s b y e");
    ASSERT_TRUE(CallerReads("bye")) << Received;
    Tmux("send-keys -t s C-z");
    ASSERT_TRUE(CallerReads("\x1a")) << Received;
    ASSERT_TRUE(WaitForScreen("F4=Chat")) << Screen();

    CallerTypes("Q");
    ASSERT_TRUE(WaitForScreen("SESSION-OVER")) << Screen();
    EXPECT_EQ(ReadWholeFile(Dir / "code"), "0\n");
    EXPECT_EQ(ReadWholeFile(Dir / "before"), ReadWholeFile(Dir / "after"));
}

// Told to end while the sysop's shell runs, the door ends the shell (it is not left
// on the sysop's terminal), and its exit chain puts the terminal back and ends the call
// as a hang-up does.
TEST_F(ChatTmux, TerminatedDuringTheShellTheDoorEndsItAndLeavesThroughItsExitChain)
{
    ASSERT_NO_FATAL_FAILURE(OpenTheShell());
    Tmux("send-keys -t s 'echo $$ > shell.pid' Enter");
    ASSERT_TRUE(WaitForFile(Dir / "shell.pid")) << Screen();
    pid_t door = std::stoi(ReadWholeFile(Dir / "door.pid"));
    pid_t shell = std::stoi(ReadWholeFile(Dir / "shell.pid"));
    ASSERT_EQ(kill(door, SIGTERM), 0);
    ASSERT_TRUE(WaitForScreen("SESSION-OVER")) << Screen();
    EXPECT_EQ(ReadWholeFile(Dir / "code"), "0\n");
    EXPECT_EQ(ReadWholeFile(Dir / "before"), ReadWholeFile(Dir / "after"));
    EXPECT_EQ(Screen().find("SHELL-PROMPT"), std::string::npos) << Screen();
    EXPECT_TRUE(kill(shell, 0) != 0 && errno == ESRCH) << "the shell is gone";
    // The session's end reached the caller: the line was hung up.
    char buffer[256];
    pollfd p{Caller, POLLIN, 0};
    while (poll(&p, 1, 30000) == 1) {
        if (read(Caller, buffer, sizeof buffer) <= 0)
            break;
    }
    EXPECT_EQ(read(Caller, buffer, sizeof buffer), 0) << "the caller's line is closed";
}

}   // namespace
