// Bytes per second through SendString to a caller on a socket, through an open port
// (the driver, the emulated UART, the host line), for a 4 MB ANSI screen: with the local
// echo off against cat of the same bytes into a socket, and with the echo on through the
// tty console on a pseudo-terminal against tee of them into a socket and a
// pseudo-terminal at once. One BENCH line each. Usage: session_send_bench [off|tty]
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <termios.h>
#include <algorithm>
#include <vector>
#include "platform/console/console.h"
#include "platform/machine/idle.h"
#include "platform/boot/machine.h"
#include "platform/uart/uart.h"
#include "reader/link/link.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "reader/terminal/ansi.h"
#include "bench/bench_support.h"
#include "tests/support/scratch_dir.h"

static std::string AnsiScreenBytes(size_t size)
{
    static const char* colours[] = {"\x1b[1;33m", "\x1b[0;36m", "\x1b[1;32m", "\x1b[0m"};
    std::string text;
    int line = 0;
    while (text.size() < size) {
        text += colours[line % 4];
        text += "\x1b[" + std::to_string(line % 24 + 1) + ";1H";
        text += "  \xBA Chapter " + std::to_string(line) +
                ": the lantern keeper climbs the stair \xBA\x1b[K\r\n";
        ++line;
    }
    text.resize(size);
    return text;
}

static double SendAll(const std::string& bytes)
{
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < bytes.size(); at += 255)
        SendString(std::string_view(bytes).substr(at, 255));
    ConsoleFlush();
    return SecondsSince(start);
}

// The caller: the far end of the line's socket, read as fast as it comes.
struct Caller {
    int Line[2] = {-1, -1};
    std::atomic<size_t> Got{0};
    std::thread Reader;
    bool Open()
    {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, Line) != 0)
            return false;
        Reader = std::thread([this] {
            char buffer[65536];
            for (;;) {
                ssize_t n = read(Line[1], buffer, sizeof buffer);
                if (n <= 0)
                    return;
                Got += size_t(n);
            }
        });
        return true;
    }
    void Close()
    {
        shutdown(Line[1], SHUT_RDWR);
        Reader.join();
        close(Line[1]);
    }
};

// SendString through COM1 on the caller's socket until the caller has every byte.
static double SendThroughPort(const std::string& bytes, bool echo, ConsoleBackend console)
{
    Caller caller;
    if (!caller.Open())
        return -1;
    MachineStartForTest(ClockMode::Real);
    if (console != ConsoleBackend::None)
        ConsoleStart(console);
    std::string error;
    if (!AttachSerialLine(0x3F8, 4, "fd:" + std::to_string(caller.Line[0]), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return -1;
    }
    uint16_t status = 0;
    OpenPort(1, status, 0, 0);
    if (status != OpenStatusOpened)
        return -1;
    LocalEcho = echo;
    AnsiReset();
    auto start = std::chrono::steady_clock::now();
    (void)SendAll(bytes);
    FlushUartTransmitters();   // as the program does when it idles
    while (caller.Got.load() < bytes.size())
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    double seconds = SecondsSince(start);
    ClosePort();
    RemoveAllUarts();
    if (console != ConsoleBackend::None)
        ConsoleStop();
    MachineStop();
    caller.Close();
    return seconds;
}

// The best of three, as the baselines are taken: a figure is what the path can do, not
// what the machine's other work left of it once.
template <typename Run> static double BestRun(Run run)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        double seconds = run();
        if (seconds < 0)
            return seconds;
        best = std::min(best, seconds);
    }
    return best;
}

static void Bench(const char* name, size_t bytes, double seconds, const char* baseline,
                  double baselineSeconds)
{
    PrintBench(name, double(bytes) / seconds / 1e6, "MB/s", baseline,
               double(bytes) / baselineSeconds / 1e6);
}

int main(int argc, char** argv)
{
    std::string which = argc > 1 ? argv[1] : "both";
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string bytes = AnsiScreenBytes(4 << 20);
    ScratchDir scratch("session-send-bench");
    std::string file = (scratch.Path / "screen.ans").string();
    {
        FILE* out = std::fopen(file.c_str(), "wb");
        if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
            return 1;
        std::fclose(out);
    }

    if (which == "off" || which == "both") {
        double cat = Sample(3, [&] { return SecondsIntoSocket({"cat", file}, "", true); }).Min();
        double seconds =
            BestRun([&] { return SendThroughPort(bytes, false, ConsoleBackend::None); });
        if (seconds < 0)
            return 1;
        Bench("session_send_port_echo_off", bytes.size(), seconds, "cat into a socket", cat);
    }
    if (which == "tty" || which == "both") {
        DrainedPty pty;
        if (!pty.Open())
            return 1;
        double tee = Sample(3, [&] {
                         return SecondsIntoSocket({"tee", ttyname(pty.Slave)}, file, true);
                     }).Min();
        int savedIn = dup(0);
        int savedOut = dup(1);
        dup2(pty.Slave, 0);
        dup2(pty.Slave, 1);
        setenv("LECTERN_CONSOLE", "tty", 1);
        double seconds = BestRun([&] { return SendThroughPort(bytes, true, ConsoleBackend::Tty); });
        dup2(savedIn, 0);
        dup2(savedOut, 1);
        pty.Close();
        if (seconds < 0)
            return 1;
        Bench("session_send_port_echo_on_tty", bytes.size(), seconds, "tee into a socket and a pty",
              tee);
    }
    return 0;
}
