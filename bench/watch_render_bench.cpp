// What a full screen of changes costs a watcher: the door (in this process, console
// `none`) serves its seat, a real `lectern --watch` runs on a pseudo-terminal, and every
// round rewrites all 2000 cells. Prints, per full screen, the bytes sent, the wall time
// until the watcher's terminal had it all, the watcher process's CPU, and this process's
// CPU (the renderer and the seat's threads); as the baseline, the renderer alone building
// the same frames in memory.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "platform/console/console.h"
#include "platform/boot/machine.h"
#include "platform/console/screen_render.h"
#include "platform/seat/watch.h"
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Rounds = 400;

double ProcessCpuMs(pid_t pid)
{
    double ms = 0;
    std::string task = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(task)) {
        std::ifstream in(entry.path() / "schedstat");
        double ns = 0;
        in >> ns;
        ms += ns / 1e6;
    }
    return ms;
}

double SelfCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Every cell of the screen, a different glyph and colour from the round before.
void FullScreen(int round)
{
    Window(1, 1, ScreenColumns, ScreenRows);
    GotoXY(1, 1);
    TextAttr(uint8_t(0x10 + round % 0x70));
    std::string row(ScreenColumns, char('A' + round % 26));
    for (int y = 1; y <= ScreenRows; ++y) {
        GotoXY(1, y);
        WriteString(y < ScreenRows ? row : row.substr(0, ScreenColumns - 1));
    }
}

// Reads the watcher's terminal until `marker` shows; the tail kept covers a split.
bool ReadUntil(int master, const std::string& marker, uint64_t& bytes)
{
    std::string tail;
    auto giveUp = Clock::now() + std::chrono::seconds(20);
    char buffer[65536];
    while (tail.find(marker) == std::string::npos) {
        if (Clock::now() > giveUp)
            return false;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        bytes += uint64_t(got);
        tail.append(buffer, size_t(got));
        if (tail.size() > 4096)
            tail.erase(0, tail.size() - 4096);
    }
    return true;
}

void RendererBaseline()
{
    ScreenRenderer renderer;
    ScreenSnapshot snapshot;
    std::string frame;
    size_t bytes = 0;
    auto start = Clock::now();
    for (int round = 0; round < Rounds; ++round) {
        FullScreen(round);
        TakeScreenSnapshot(snapshot);
        frame.clear();
        renderer.AppendFrame(snapshot, frame);
        bytes += frame.size();
    }
    double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    std::printf("baseline, renderer alone: %.1f us and %zu bytes per full screen\n", us / Rounds,
                bytes / Rounds);
}

}   // namespace

int main()
{
    MachineStartForTest(ClockMode::Real);
    RendererBaseline();

    ScratchDir scratch("lectern-watch-bench");
    if (!scratch.Made())
        return 1;
    const std::filesystem::path& dir = scratch.Path;
    std::string seat = (dir / "seat.sock").string();
    std::string error;
    if (!WatchStart(seat, error)) {
        std::printf("no seat: %s\n", error.c_str());
        return 1;
    }
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int master = -1;
    pid_t watcher = forkpty(&master, nullptr, nullptr, &size);
    if (watcher == 0) {
        execl(LECTERN_BIN, LECTERN_BIN, "--watch", seat.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    uint64_t bytes = 0;
    GotoXY(1, 12);
    WriteString("ready-marker");
    if (!ReadUntil(master, "ready-marker", bytes)) {
        std::printf("the watcher did not draw the screen\n");
        return 1;
    }
    bytes = 0;
    double watcherBefore = ProcessCpuMs(watcher);
    double selfBefore = SelfCpuMs();
    auto start = Clock::now();
    for (int round = 0; round < Rounds; ++round) {
        FullScreen(round);
        GotoXY(1, 12);
        std::string marker = "round-" + std::to_string(round) + "-";
        WriteString(marker);
        if (!ReadUntil(master, marker, bytes)) {
            std::printf("round %d was not drawn\n", round);
            return 1;
        }
    }
    double wallUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    double watcherMs = ProcessCpuMs(watcher) - watcherBefore;
    double selfMs = SelfCpuMs() - selfBefore;
    std::printf("through the seat to a watcher on a pty: %.1f us wall, %llu bytes per full "
                "screen\n",
                wallUs / Rounds, static_cast<unsigned long long>(bytes / Rounds));
    std::printf("  the watcher's own CPU: %.1f us per full screen\n", watcherMs * 1e3 / Rounds);
    std::printf("  the door's CPU (writes, renderer, seat threads): %.1f us per full screen\n",
                selfMs * 1e3 / Rounds);
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
    close(master);
    WatchStop();
    MachineStop();
    return 0;
}
