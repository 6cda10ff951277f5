// The tty backend on real pseudo-terminals: raw mode entered and given back, frames drawn
// as a terminal shows them (tmux), host keys decoded.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "platform/console/console.h"
#include "platform/boot/machine.h"

namespace {

bool SameModes(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string Hex(const std::string& keys)
{
    std::string text;
    for (char c : keys) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", static_cast<uint8_t>(c));
        text += hex;
    }
    return text;
}

// The screen the helper draws, and the keys it shows in row 12 until 'q' comes.
void DrawTestScreen()
{
    TextAttr(0x1E);
    WriteString("\xC9\xCD\xCD\xBB Hello \x01\x03");
    TextAttr(0x07);
    GotoXY(1, 3);
    WriteString("caf\x82 \xE1 \xB0\xB1\xB2\xDB");
    for (int row = 5; row <= 9; ++row) {
        GotoXY(1, row);
        WriteString("left" + std::string(70, '-') + "right");
    }
    Window(10, 5, 30, 8);
    WriteString("w1\r\nw2\r\nw3\r\nw4\r\nw5\r\nw6");
    Window(1, 1, 80, 25);
    GotoXY(1, 24);
    WriteString("last but one");
}

std::string ShowKeysUntilQ()
{
    std::string keys;
    for (;;) {
        uint8_t key = ReadKey();
        if (key == 'q')
            return keys;
        keys.push_back(static_cast<char>(key));
        GotoXY(1, 12);
        WriteString("keys: " + Hex(keys));
        ClrEol();
    }
}

// Runs inside tmux when the screen test below starts this program again.
TEST(ConsoleTtyHelper, DrawScreenAndShowKeys)
{
    if (std::getenv("CONSOLE_TTY_HELPER") == nullptr)
        GTEST_SKIP() << "runs only inside the tmux test";
    MachineStartForTest(ClockMode::Real);
    ASSERT_TRUE(ConsoleStart(ConsoleBackend::Tty));
    DrawTestScreen();
    GotoXY(1, 12);
    WriteString("keys:");
    GotoXY(5, 20);
    ShowKeysUntilQ();
    ConsoleStop();
    MachineStop();
}

struct PtyChild {
    pid_t Pid = -1;
    int Master = -1;
    std::string Output;
};

PtyChild StartOnPty(int (*body)())
{
    PtyChild child;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    child.Pid = forkpty(&child.Master, nullptr, nullptr, &size);
    if (child.Pid == 0) {
        unsetenv("LECTERN_CONSOLE");
        _exit(body());
    }
    return child;
}

// Reads the child's output until `text` shows (or the output ends; the deadline is
// only there so that a hang fails instead of blocking the run).
bool ReadUntil(PtyChild& child, const std::string& text, size_t from = 0)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (child.Output.find(text, from) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{child.Master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        ssize_t got = read(child.Master, buffer, sizeof buffer);
        if (got <= 0)
            return child.Output.find(text, from) != std::string::npos;
        child.Output.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

int Wait(PtyChild& child)
{
    int status = 0;
    waitpid(child.Pid, &status, 0);
    close(child.Master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

void Send(PtyChild& child, const std::string& bytes)
{
    ASSERT_EQ(write(child.Master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

int RawModeChild()
{
    MachineStartForTest(ClockMode::Real);
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    if (!ConsoleStart(ConsoleBackend::Tty) || ActiveConsoleBackend() != ConsoleBackend::Tty)
        return 2;
    WriteChar('\a');
    TextAttr(0x1E);
    WriteString("Hello");
    ConsoleFlush();
    std::string keys = ShowKeysUntilQ();
    ConsoleFlush();
    ConsoleStop();
    ConsoleStop();   // twice is harmless
    termios after{};
    tcgetattr(STDIN_FILENO, &after);
    std::printf("\nKEYS %s\n%s\n", Hex(keys).c_str(),
                SameModes(before, after) ? "RESTORED" : "CHANGED");
    std::fflush(stdout);
    MachineStop();
    return 0;
}

TEST(ConsoleTty, RawModeIsEnteredAndGivenBack)
{
    PtyChild child = StartOnPty(RawModeChild);
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(ReadUntil(child, "Hello")) << child.Output;
    termios running{};
    ASSERT_EQ(tcgetattr(child.Master, &running), 0);
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO | ISIG), 0u) << "not raw";
    Send(child, "\x1b[A"
                "x\x7f"
                "\x1bOP"
                "\x1b[[C"
                "\x1b[6~");
    // The renderer may draw the keys over several frames (each frame only the cells
    // changed since the last), so wait for the last one; the whole list is checked
    // below, from what the child prints after the console is stopped.
    ASSERT_TRUE(ReadUntil(child, "51")) << child.Output;
    // A lone ESC becomes the ESC key once nothing follows it. Only the changed cells
    // are drawn, so the frame holds just the new key.
    size_t drawn = child.Output.size();
    Send(child, "\x1b");
    ASSERT_TRUE(ReadUntil(child, "1B", drawn));
    Send(child, "q");
    ASSERT_TRUE(ReadUntil(child, "RESTORED")) << child.Output;
    EXPECT_EQ(Wait(child), 0);
    const std::string& out = child.Output;
    EXPECT_NE(out.find("KEYS 00 48 78 08 00 3B 00 3D 00 51 1B"), std::string::npos);
    size_t enter = out.find("\x1b[?1049h");
    size_t hello = out.find("\x1b[0;93;44mHello");
    size_t leave = out.find("\x1b[?1049l");
    ASSERT_NE(enter, std::string::npos);
    ASSERT_NE(hello, std::string::npos) << "yellow on blue as SGR";
    ASSERT_NE(leave, std::string::npos);
    EXPECT_LT(enter, hello);
    EXPECT_LT(hello, leave);
    EXPECT_EQ(out.find("\x1b[?1049h", enter + 1), std::string::npos);
    // The bell rings on the terminal, once, and takes no cell.
    size_t bell = out.find('\a', enter);
    EXPECT_LT(bell, leave);
    EXPECT_EQ(out.find('\a', bell + 1), std::string::npos);
}

int SuspendChild()
{
    MachineStartForTest(ClockMode::Real);
    termios before{};
    tcgetattr(STDIN_FILENO, &before);
    if (!ConsoleStart(ConsoleBackend::Tty))
        return 2;
    WriteString("first");
    ConsoleFlush();
    ConsoleSuspend();
    termios during{};
    tcgetattr(STDIN_FILENO, &during);
    std::printf("\nSUSPENDED %s\n", SameModes(before, during) ? "cooked" : "raw");
    std::fflush(stdout);
    ConsoleResume();
    ConsoleFlush();
    ReadKey();
    ConsoleStop();
    MachineStop();
    return 0;
}

TEST(ConsoleTty, SuspendGivesTheTerminalBackAndResumeRepaints)
{
    PtyChild child = StartOnPty(SuspendChild);
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(ReadUntil(child, "SUSPENDED")) << child.Output;
    size_t suspended = child.Output.find("SUSPENDED");
    ASSERT_TRUE(ReadUntil(child, "first", suspended)) << child.Output;
    Send(child, "k");
    EXPECT_EQ(Wait(child), 0);
    const std::string& out = child.Output;
    EXPECT_NE(out.find("SUSPENDED cooked"), std::string::npos) << out;
    // Left the alternate screen before the child program's turn, entered it after, and
    // drew the whole screen again (the text was unchanged).
    size_t leave = out.find("\x1b[?1049l");
    EXPECT_LT(leave, suspended);
    size_t again = out.find("\x1b[?1049h", suspended);
    ASSERT_NE(again, std::string::npos);
    EXPECT_NE(out.find("first", again), std::string::npos);
}

// The first key it reads must be q: a key typed while the notice stood is not one.
int ResizeChild()
{
    MachineStartForTest(ClockMode::Real);
    if (!ConsoleStart(ConsoleBackend::Tty))
        return 2;
    WriteString("top-row");
    GotoXY(1, 25);
    WriteString("resize-me");
    ConsoleFlush();
    const int code = ReadKey() == 'q' ? 0 : 3;
    ConsoleStop();
    MachineStop();
    return code;
}

void Resize(PtyChild& child, int rows, int columns)
{
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(ioctl(child.Master, TIOCSWINSZ, &size), 0);
}

TEST(ConsoleTty, WindowSizeChangesAreFollowed)
{
    PtyChild child = StartOnPty(ResizeChild);
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(ReadUntil(child, "resize-me")) << child.Output;
    size_t from = child.Output.size();
    Resize(child, 20, 70);
    ASSERT_TRUE(ReadUntil(child, "Needs a terminal of 80x24 or more; this one is 70x20.", from))
        << child.Output.substr(from);
    Send(child, "x");   // held: not a key for a screen nobody sees
    // 80x24: rows 2 to 25, the bottom row (the status line) on the terminal's last.
    from = child.Output.size();
    Resize(child, 24, 80);
    ASSERT_TRUE(ReadUntil(child, "\x1b[24;1Hresize-me", from)) << child.Output.substr(from);
    EXPECT_EQ(child.Output.find("top-row", from), std::string::npos);
    // Larger than the screen: cleared whole, then the screen drawn again at the top left.
    from = child.Output.size();
    Resize(child, 40, 120);
    ASSERT_TRUE(ReadUntil(child, "resize-me", from)) << child.Output.substr(from);
    std::string repaint = child.Output.substr(from);
    EXPECT_LT(repaint.find("\x1b[2J"), repaint.find("resize-me"));
    EXPECT_LT(repaint.find("\x1b[1;1H"), repaint.find("top-row"));
    Send(child, "q");
    EXPECT_EQ(Wait(child), 0) << "the x typed at the notice was taken as a key";
}

bool StubCorePresent()
{
    struct stat info {};
    return stat(SOURCE_DIR "/platform/stub_core.cpp", &info) == 0;
}

int SignalChild()
{
    static char name[] = "console_tty_test";
    static char* argv[] = {name, nullptr};
    setenv("LECTERN_CONSOLE", "tty", 1);
    if (!MachineStart(1, argv, MachineOptions{}))
        return 2;
    if (ActiveConsoleBackend() != ConsoleBackend::Tty)
        return 3;
    WriteString("Waiting");
    ConsoleFlush();
    for (;;)
        ReadKey();
}

TEST(ConsoleTty, TerminalIsGivenBackWhenKilledWithSigterm)
{
    if (StubCorePresent())
        GTEST_SKIP() << "needs the machine's signal handling";
    PtyChild child = StartOnPty(SignalChild);
    ASSERT_GT(child.Pid, 0);
    ASSERT_TRUE(ReadUntil(child, "Waiting")) << child.Output;
    termios running{};
    ASSERT_EQ(tcgetattr(child.Master, &running), 0);
    EXPECT_EQ(running.c_lflag & ICANON, 0u) << "not raw";
    kill(child.Pid, SIGTERM);
    ReadUntil(child, "\x1b[?1049l");
    int status = 0;
    waitpid(child.Pid, &status, 0);
    // The pty keeps the modes its last user left it in.
    termios after{};
    ASSERT_EQ(tcgetattr(child.Master, &after), 0);
    close(child.Master);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal, not through the exit chain";
    EXPECT_NE(child.Output.find("\x1b[?1049l"), std::string::npos);
    EXPECT_NE(after.c_lflag & ICANON, 0u) << "left raw";
    EXPECT_NE(after.c_lflag & ECHO, 0u) << "left without echo";
}

// tmux, driving the helper test above in an 80 x 25 pane, is the terminal that shows
// what the frames drew and sends the keys its own way.
class TmuxPane {
  public:
    TmuxPane() : Socket("console-test-" + std::to_string(getpid())) {}
    ~TmuxPane() { Run("kill-server >/dev/null 2>&1"); }

    int Run(const std::string& args) const
    {
        return std::system(("LANG=C.UTF-8 tmux -u -L " + Socket + " -f /dev/null " + args).c_str());
    }

    std::vector<std::string> Capture(bool colours = false) const
    {
        std::string command = "LANG=C.UTF-8 tmux -u -L " + Socket + " capture-pane -p " +
                              (colours ? "-e " : "") + "-t t";
        std::vector<std::string> rows;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return rows;
        std::string all;
        char buffer[4096];
        size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            all.append(buffer, got);
        pclose(pipe);
        size_t start = 0;
        for (size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
            rows.push_back(all.substr(start, end - start));
        return rows;
    }

    // Waits until rows `row` .. `row + count - 1` (1-based), joined, read `text` followed
    // by blanks; gives up only after a long while.
    bool WaitForRow(size_t row, const std::string& text, size_t count = 1) const
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<std::string> rows = Capture();
            std::string joined;
            for (size_t i = row - 1; i < row - 1 + count && i < rows.size(); ++i)
                joined += rows[i] + std::string(80 - std::min<size_t>(80, rows[i].size()), ' ');
            size_t end = joined.find_last_not_of(' ');
            joined.erase(end == std::string::npos ? 0 : end + 1);
            if (joined == text)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

  private:
    std::string Socket;
};

std::string RightTrimmed(std::string text)
{
    size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

TEST(ConsoleTty, ScreenAsTheTerminalShowsIt)
{
    if (std::system("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is not installed";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    TmuxPane pane;
    std::string command =
        std::string("new-session -d -x 80 -y 25 -s t 'env CONSOLE_TTY_HELPER=1 ") + self +
        " --gtest_filter=ConsoleTtyHelper.DrawScreenAndShowKeys'";
    ASSERT_EQ(pane.Run(command), 0);
    ASSERT_TRUE(pane.WaitForRow(12, "keys:"));
    std::vector<std::string> rows = pane.Capture();
    ASSERT_GE(rows.size(), 25u);
    const std::string dashes(70, '-');
    const std::string ruled = "left" + dashes + "right";
    // The window (columns 10-30, rows 5-8) scrolled twice: the rows that moved up keep
    // the rule beside their text, the two scrolled in are blank.
    auto windowRow = [&](const std::string& text, bool blankRest) {
        std::string row = ruled;
        std::string inside = blankRest ? text + std::string(21 - text.size(), ' ') : text;
        return row.replace(9, inside.size(), inside);
    };
    const std::string expected[25] = {
        "\u2554\u2550\u2550\u2557 Hello \u263A\u2665",
        "",
        "caf\u00E9 \u00DF \u2591\u2592\u2593\u2588",
        "",
        windowRow("w3", false),
        windowRow("w4", false),
        windowRow("w5", true),
        windowRow("w6", true),
        ruled,
        "",
        "",
        "keys:",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "",
        "last but one",
        "",
    };
    for (size_t row = 0; row < 25; ++row) {
        std::string want = RightTrimmed(expected[row]);
        EXPECT_EQ(RightTrimmed(rows[row]), want) << "row " << row + 1;
    }
    std::vector<std::string> coloured = pane.Capture(true);
    ASSERT_GE(coloured.size(), 1u);
    EXPECT_NE(coloured[0].find("\x1b[93m\x1b[44m\u2554"), std::string::npos) << "yellow on blue";

    // tmux sends its own forms of the keys; each must arrive as the PC key.
    pane.Run("send-keys -t t F1 F5 F10 Up Down Left Right Home End");
    ASSERT_TRUE(pane.WaitForRow(12, "keys: 00 3B 00 3F 00 44 00 48 00 50 00 4B 00 4D 00 47 00 4F"))
        << pane.Capture()[11];
    // The list runs on into row 13.
    pane.Run("send-keys -t t PPage NPage IC DC BSpace a Escape");
    ASSERT_TRUE(pane.WaitForRow(12,
                                "keys: 00 3B 00 3F 00 44 00 48 00 50 00 4B 00 4D 00 47 00 4F 00 49 "
                                "00 51 00 52 00 53 08 61 1B",
                                2))
        << pane.Capture()[11] << "\n"
        << pane.Capture()[12];
    pane.Run("send-keys -t t q");
}

}   // namespace
