// The chat on a real line: the sysop's shell with the port closed and opened again, and
// a ZMODEM upload from the caller with lrzsz.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include "platform/lines/hostline.h"
#include "platform/uart/uart.h"
#include "reader/link/port_table.h"
#include "reader/link/uart_driver.h"
#include "reader/session/chat.h"
#include "tests/reader/chat_script.h"
#include "tests/reader/driver_line.h"
#include "tests/support/process_io.h"

namespace {

void WriteScript(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The shell with a port behind a UART: the clock fast, the line a stand-in modem.
class ChatShellTest : public SessionTest {
  protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        TimeLeftTicks.store(60 * 1092);
        PortOpen = false;
        ResetReceiveQueue();
        ResetTransmitQueue();
        Line = new DriverTestLine;
        ASSERT_TRUE(AddUart(0x3F8, 4, Line));
        WriteScript(Scratch.Path / "shell", "#!/bin/sh\necho \"[$*]\" >> shell-ran\n");
        setenv("COMSPEC", (Scratch.Path / "shell").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("COMSPEC");
        ClosePort();
        RemoveAllUarts();
        SessionTest::TearDown();
    }
    ScratchDir Scratch{"lectern-session", ScratchDir::Enter::Yes};
    DriverTestLine* Line = nullptr;
};

TEST_F(ChatShellTest, TheShellRunsWithThePortClosedAndTheCallersBytesWait)
{
    uint16_t status = 0xFFFF;
    OpenComPort(1, status);
    ASSERT_EQ(status, OpenStatusOpened);
    // The caller typed while the sysop's Ctrl-A was already waiting: those bytes are
    // still in the ring when the port closes.
    const uint8_t early[] = {'e', 'a', 'r', 'l', 'y'};
    ASSERT_EQ(Line->Offer(early, sizeof early), sizeof early);
    ASSERT_TRUE(WaitFor([] { return RxCount.load() == 5; }));
    PushKeys("\x01");
    SetChatScript({Sysop("\x1a")}, false);
    ASSERT_EQ(RunUntilHalt(SysopChat), -1);

    EXPECT_EQ(ReadWholeFile(Scratch.Path / "shell-ran"), "[]\n") << "run once, no command line";
    EXPECT_TRUE(PortOpen) << "the port is open again";
    const std::string expected = StartBar("Test Caller") + SysopAwayNote +
                                 RedrawBar("Test Caller") + CallerMove(13, 1) + "early" +
                                 SysopMove(1, 1) + "\x1a";
    EXPECT_EQ(SentBytes, expected);
    ASSERT_TRUE(WaitFor([&] { return Line->SentBytes().size() >= expected.size(); }));
    std::vector<uint8_t> sent = Line->SentBytes();
    EXPECT_EQ(std::string(sent.begin(), sent.end()), expected)
        << "everything reached the line, the away note before the port closed";
}

TEST_F(ChatShellTest, WithoutAPortTheShellRunsAndNothingIsOpened)
{
    ComPort = 0;
    PushKeys("\x01");
    SetChatScript({Sysop("\x1a")});
    ASSERT_EQ(RunUntilHalt(SysopChat), -1);
    EXPECT_EQ(ReadWholeFile(Scratch.Path / "shell-ran"), "[]\n");
    EXPECT_FALSE(PortOpen);
    EXPECT_EQ(SentBytes,
              StartBar("Test Caller") + SysopAwayNote + RedrawBar("Test Caller") + "\x1a");
}

// The caller's end of a socket line, read as the caller's terminal would.
class FarEnd {
  public:
    explicit FarEnd(int fd) : Fd(fd) {}
    // Reads until `text` has arrived since `from`; false after a long guard time.
    bool ReadUntil(const std::string& text)
    {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (All.find(text, From) == std::string::npos) {
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buffer[4096];
            ssize_t got = read(Fd, buffer, sizeof buffer);
            if (got <= 0)
                return false;
            All.append(buffer, size_t(got));
        }
        From = All.find(text, From) + text.size();
        return true;
    }
    void Write(std::string_view text)
    {
        ASSERT_EQ(write(Fd, text.data(), text.size()), ssize_t(text.size()));
    }
    int Fd;
    std::string All;
    size_t From = 0;
};

// A real socket line and the real clock.
class ChatSocketTest : public SessionTest {
  protected:
    ChatSocketTest() { Mode = ClockMode::Real; }
    void SetUp() override
    {
        SessionTest::SetUp();
        SetSendCapture(nullptr);
        PortOpen = false;
        ResetReceiveQueue();
        ResetTransmitQueue();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Sockets), 0);
        std::string error;
        std::unique_ptr<HostLine> line = OpenHostLine("fd:" + std::to_string(Sockets[0]), error);
        ASSERT_TRUE(line) << error;
        ASSERT_TRUE(AddUart(0x3F8, 4, line.release()));
        uint16_t status = 0xFFFF;
        OpenComPort(1, status);
        ASSERT_EQ(status, OpenStatusOpened);
    }
    void TearDown() override
    {
        unsetenv("COMSPEC");
        ClosePort();
        RemoveAllUarts();
        close(Sockets[1]);
        SessionTest::TearDown();
    }
    int Sockets[2] = {-1, -1};
    ScratchDir Scratch{"lectern-session", ScratchDir::Enter::Yes};
};

TEST_F(ChatSocketTest, WhatTheCallerSendsDuringTheShellIsShownAfterIt)
{
    // The shell plays the caller too: it types on the far end while the port is closed.
    // bash: a plain sh (dash) takes no descriptor above 9 in a redirection, and the
    // far end's number grows when a run repeats the tests.
    WriteScript(Scratch.Path / "shell", "#!/bin/bash\nprintf during >&" +
                                            std::to_string(Sockets[1]) +
                                            "\necho ran > shell-ran\n");
    setenv("COMSPEC", (Scratch.Path / "shell").c_str(), 1);
    FarEnd caller(Sockets[1]);
    bool sawBar = false, sawRedraw = false, sawDuring = false, sawBye = false;
    std::thread callerSide([&] {
        sawBar = caller.ReadUntil(StartBar("Test Caller"));
        PushKeys("\x01");
        sawRedraw = caller.ReadUntil(SysopAwayNote + RedrawBar("Test Caller"));
        sawDuring = caller.ReadUntil(CallerMove(13, 1) + "during");
        PushKeys("bye\x1a");
        sawBye = caller.ReadUntil(SysopMove(1, 1) + "bye\x1a");
    });
    int code = RunUntilHalt(SysopChat);
    callerSide.join();
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(sawBar && sawRedraw && sawDuring && sawBye) << caller.All;
    EXPECT_EQ(ReadWholeFile(Scratch.Path / "shell-ran"), "ran\n");
    EXPECT_TRUE(PortOpen);
}

// True when `path` appears within a long guard time. Nothing tells the caller's side
// when a file appears; a short look every few milliseconds is enough for a test.
bool WaitForFile(const std::filesystem::path& path)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs the caller's `sz` in `dir` on `fd`; its exit code, or -1.
int SendWithZmodem(int fd, const std::filesystem::path& dir, const std::string& file)
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 0);
        dup2(fd, 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        execlp("sz", "sz", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(ChatSocketTest, TheCallersZmodemUploadArrivesWholeAndTheChatGoesOn)
{
    if (std::system("command -v sz >/dev/null 2>&1 && command -v rz >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "lrzsz is not installed";
    // The door's directory has the sample's receiver, wrapped to tell the caller's side
    // when it has ended: until then the line is the receiver's, and what the caller types
    // may be read by it (rz reads ahead while it waits for the sender's last "OO"), which
    // no door could prevent. The sender has a file of its own.
    WriteScript(Scratch.Path / "DSZ.COM", "#!/bin/sh\n" SOURCE_DIR "/sample/DSZ.COM \"$@\"\n"
                                          "status=$?\necho $status > receiver-ended\n"
                                          "exit $status\n");
    std::filesystem::path sender = Scratch.Path / "sender";
    std::filesystem::create_directory(sender);
    std::string payload;
    for (int i = 0; i < 200000; ++i)
        payload.push_back(char((i * 7919 + i / 251) & 0xFF));
    std::ofstream(sender / "UPLOAD.BIN", std::ios::binary) << payload;

    FarEnd caller(Sockets[1]);
    bool sawBar = false, sawReceiverEnd = false, sawAfter = false, sawEnd = false;
    int sent = -2;
    std::thread callerSide([&] {
        sawBar = caller.ReadUntil(StartBar("Test Caller"));
        sent = SendWithZmodem(Sockets[1], sender, "UPLOAD.BIN");
        sawReceiverEnd = WaitForFile(Scratch.Path / "receiver-ended");
        caller.Write("\rafter");
        sawAfter = caller.ReadUntil("after");
        PushKeys("\x1a");
        sawEnd = caller.ReadUntil("\x1a");
    });
    int code = RunUntilHalt(SysopChat);
    callerSide.join();
    EXPECT_EQ(code, -1);
    EXPECT_EQ(sent, 0) << "sz reports success";
    EXPECT_TRUE(sawBar && sawReceiverEnd && sawAfter && sawEnd) << caller.All.substr(caller.From);
    EXPECT_EQ(ReadWholeFile(Scratch.Path / "UPLOAD.BIN"), payload) << "the file arrives whole";
    EXPECT_FALSE(ChatActive.load());
}

}   // namespace
