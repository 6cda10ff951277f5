// What the caller-line benchmarks share: a pseudo-terminal read as a terminal would, the
// time a shell command takes to fill a socket, and the one-line figure beside its baseline.
#pragma once
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// A pseudo-terminal of 80 x 25 in raw mode (as the tty backend leaves it), whose far side
// is read as fast as it comes.
struct DrainedPty {
    int Master = -1;
    int Slave = -1;
    std::atomic<bool> Stop{false};
    std::thread Reader;
    bool Open()
    {
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        if (openpty(&Master, &Slave, nullptr, nullptr, &size) != 0)
            return false;
        termios raw{};
        tcgetattr(Slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(Slave, TCSANOW, &raw);
        Reader = std::thread([this] {
            char buffer[65536];
            while (!Stop.load() && read(Master, buffer, sizeof buffer) > 0) {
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

// Runs `command` through the shell with its standard output a socket, reads the socket to
// its end, and returns the seconds from start to end.
inline double SecondsIntoSocket(const std::string& command)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return -1;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(sv[1], 1);
        close(sv[0]);
        close(sv[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    char buffer[65536];
    while (read(sv[0], buffer, sizeof buffer) > 0) {
    }
    waitpid(pid, nullptr, 0);
    close(sv[0]);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs: a baseline takes milliseconds, where one stray wake-up shows.
inline double BestOf(int runs, const std::string& command)
{
    double best = 1e9;
    for (int i = 0; i < runs; ++i)
        best = std::min(best, SecondsIntoSocket(command));
    return best;
}

// BENCH <name>: <value> <unit> | baseline <what>: <value> <unit> | ratio <r>x
inline void PrintBench(const char* name, double value, const char* unit, const char* baseline,
                       double baselineValue, const char* note = "")
{
    std::printf("BENCH %s: %.1f %s | baseline %s: %.1f %s | ratio %.2fx%s\n", name, value, unit,
                baseline, baselineValue, unit, baselineValue > 0 ? value / baselineValue : 0.0,
                note);
}
