// Bytes per second through SendString with the local echo on (the local ANSI
// interpreter and the console), for a 1 MB ANSI screen, against cat of the same bytes to
// a pseudo-terminal. Usage: session_send_bench [none|tty]   (default: both)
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
#include "platform/console.h"
#include "reader/link/link.h"
#include "reader/link/queues.h"
#include "reader/terminal/ansi.h"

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

static double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static double SendAll(const std::string& bytes)
{
    auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < bytes.size(); at += 255)
        SendString(std::string_view(bytes).substr(at, 255));
    ConsoleFlush();
    return SecondsSince(start);
}

// Drains the pty's master side so that the writer never blocks on a full buffer.
struct PtyDrain {
    int Master = -1;
    int Slave = -1;
    std::atomic<bool> Stop{false};
    std::thread Reader;
    bool Open()
    {
        if (openpty(&Master, &Slave, nullptr, nullptr, nullptr) != 0)
            return false;
        Reader = std::thread([this] {
            char buffer[65536];
            while (!Stop.load()) {
                ssize_t got = read(Master, buffer, sizeof buffer);
                if (got <= 0)
                    break;
            }
        });
        return true;
    }
    void Close()
    {
        Stop = true;
        close(Slave);
        close(Master);
        Reader.join();
    }
};

static double CatToPty(const std::string& bytes)
{
    char path[] = "/tmp/session-bench-XXXXXX";
    int fd = mkstemp(path);
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        return -1;
    close(fd);
    PtyDrain pty;
    if (!pty.Open())
        return -1;
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        dup2(pty.Slave, 1);
        execlp("cat", "cat", path, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    double seconds = SecondsSince(start);
    pty.Close();
    unlink(path);
    return seconds;
}

static void Report(const char* what, size_t bytes, double seconds)
{
    std::fprintf(stderr, "%-34s %8.1f MB/s  (%zu bytes in %.3f s)\n", what, bytes / seconds / 1e6,
                 bytes, seconds);
}

int main(int argc, char** argv)
{
    std::string which = argc > 1 ? argv[1] : "both";
    const std::string bytes = AnsiScreenBytes(1 << 20);
    PortOpen = false;
    LocalEcho = true;

    if (which == "none" || which == "both") {
        ConsoleStart(ConsoleBackend::None);
        AnsiReset();
        Report("SendString, console none", bytes.size(), SendAll(bytes));
        ConsoleStop();
    }
    if (which == "tty" || which == "both") {
        PtyDrain pty;
        if (!pty.Open())
            return 1;
        int savedIn = dup(0);
        int savedOut = dup(1);
        dup2(pty.Slave, 0);
        dup2(pty.Slave, 1);
        setenv("LECTERN_CONSOLE", "tty", 1);
        ConsoleStart(ConsoleBackend::Tty);
        AnsiReset();
        double seconds = SendAll(bytes);
        ConsoleStop();
        dup2(savedIn, 0);
        dup2(savedOut, 1);
        pty.Close();
        Report("SendString, console tty to a pty", bytes.size(), seconds);
        Report("cat of the same bytes to a pty", bytes.size(), CatToPty(bytes));
    }
    return 0;
}
