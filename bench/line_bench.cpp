// The caller's line as a caller feels it, measured on the built door over a socket:
//   throughput  a 4 MB display file sent to the caller, local echo on and off, against
//               cat of the same file into the same kind of socket;
//   latency     a caller's key to the first byte of the door's answer (1000 keys);
//   idle CPU    the door's CPU while a caller sits at the main menu;
//   memory      the door's resident set behind a caller who stops reading a 32 MB display
//               file, against the same door with its caller at the main menu.
// Run on demand: line_bench [seconds of idle measurement, default 10]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string MenuEnd = "<<END OF MENU>>";
bool Answered = false;   // the door's terminal query has had its answer
constexpr size_t BigFileBytes = 4 * 1024 * 1024;

// A copy of the sample library in `scratch` with `menu` as every form of the main menu.
std::string MakeLibrary(const ScratchDir& scratch, const std::string& menu)
{
    if (!scratch.Made())
        std::exit(1);
    std::string dir = scratch.Path.string();
    std::string copy = "cp -r '" SOURCE_DIR "/sample/.' '" + dir + "/'";
    if (std::system(copy.c_str()) != 0)
        std::exit(1);
    for (const char* ext : {".ANS", ".ASC", ".RIP"}) {
        std::ofstream out(dir + "/ANSI/BOOKMENU" + ext, std::ios::binary | std::ios::trunc);
        out << menu;
    }
    return dir;
}

std::string DoorSys(bool echo)
{
    const char* lines[] = {"COM1:",  "115200",
                           "8",      "1",
                           "115200", echo ? "Y" : "N",
                           "Y",      "Y",
                           "Y",      "Bench Caller",
                           "Here",   "",
                           "",       "",
                           "",       "",
                           "",       "3600",
                           "60",     "GR"};
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}

struct Door {
    pid_t Pid = -1;
    int Line = -1;
};

Door StartDoor(const std::string& dir, bool echo)
{
    {
        std::ofstream out(dir + "/DOOR.SYS", std::ios::binary | std::ios::trunc);
        out << DoorSys(echo);
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        std::exit(1);
    Door door;
    Answered = false;
    door.Pid = fork();
    if (door.Pid == 0) {
        dup2(sv[1], 3);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        for (int fd = 4; fd < 64; ++fd)
            close(fd);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        setenv("LECTERN_SERIAL", "3F8:4=fd:3", 1);
        setenv("LECTERN_CONSOLE", "stream", 1);
        execl(LECTERN_BIN, LECTERN_BIN, "DOOR.SYS", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    door.Line = sv[0];
    return door;
}

// Reads until `marker` has arrived; answers the door's terminal query, once a call.
bool ReadUntil(int fd, const std::string& marker, std::string& seen, size_t& total)
{
    static char buffer[65536];
    for (;;) {
        if (seen.find(marker) != std::string::npos)
            return true;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        total += size_t(n);
        seen.append(buffer, size_t(n));
        if (!Answered && seen.find("\x1b[6n") != std::string::npos) {
            (void)!write(fd, "\x1b[1;1R", 6);   // an ANSI terminal's answer
            Answered = true;
        }
        if (seen.size() > 2 * marker.size() + 65536)
            seen.erase(0, seen.size() - marker.size() - 65536);
    }
}

void EndDoor(Door& door)
{
    close(door.Line);
    int status = 0;
    waitpid(door.Pid, &status, 0);
}

double CatSeconds(const std::string& path)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        std::exit(1);
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(sv[1], 1);
        close(sv[0]);
        execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    char buffer[65536];
    while (read(sv[0], buffer, sizeof buffer) > 0) {
    }
    waitpid(pid, nullptr, 0);
    close(sv[0]);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void Throughput()
{
    std::string menu;
    menu.reserve(BigFileBytes + 64);
    const std::string row =
        "\x1b[1;33mA line of the display file, to see how fast the door sends it.\x1b[0m\r\n";
    while (menu.size() + row.size() < BigFileBytes)
        menu += row;
    menu += MenuEnd;
    ScratchDir library("line-bench");
    std::string dir = MakeLibrary(library, menu);
    double cat = CatSeconds(dir + "/ANSI/BOOKMENU.ANS");
    std::printf("throughput: cat of %zu bytes into a socket: %.3f s (%.1f MB/s)\n", menu.size(),
                cat, double(menu.size()) / cat / 1e6);
    for (bool echo : {true, false}) {
        Door door = StartDoor(dir, echo);
        std::string seen;
        size_t total = 0;
        // Time from the first byte of the menu to its end.
        ReadUntil(door.Line, "\x1b[1;33mA line", seen, total);
        auto start = Clock::now();
        size_t before = total;
        bool ok = ReadUntil(door.Line, MenuEnd, seen, total);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf(
            "throughput: door, local echo %s: %s %zu bytes in %.3f s (%.1f MB/s, %.0f%% of cat)\n",
            echo ? "on " : "off", ok ? "" : "(line ended early)", total - before, seconds,
            double(total - before) / seconds / 1e6,
            100.0 * (double(total - before) / seconds) / (double(menu.size()) / cat));
        EndDoor(door);
    }
}

long ResidentKiB(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

long CpuTicksOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    long utime = 0, stime = 0;
    std::sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld",
                &utime, &stime);
    return utime + stime;
}

void MemoryBehindSilentCaller()
{
    constexpr size_t SilentMenuBytes = 32 * 1024 * 1024;
    const std::string row = "A row the caller asked for and never read.\r\n";
    std::string menu;
    menu.reserve(SilentMenuBytes + 64);
    while (menu.size() + row.size() < SilentMenuBytes)
        menu += row;
    menu += MenuEnd;

    // The baseline: a door whose caller has read its (short) main menu.
    ScratchDir smallLibrary("line-bench");
    std::string small = MakeLibrary(smallLibrary, "Main menu\r\n" + MenuEnd);
    Door idleDoor = StartDoor(small, false);
    std::string seen;
    size_t total = 0;
    bool reached = ReadUntil(idleDoor.Line, MenuEnd, seen, total);
    long idleKiB = reached ? ResidentKiB(idleDoor.Pid) : -1;
    EndDoor(idleDoor);

    ScratchDir library("line-bench");
    std::string dir = MakeLibrary(library, menu);
    Door door = StartDoor(dir, false);
    seen.clear();
    ReadUntil(door.Line, row, seen, total);
    // Then nothing more is read: sample until the door has used no processor for a second.
    long most = ResidentKiB(door.Pid);
    long hz = sysconf(_SC_CLK_TCK);
    long cpuBefore = CpuTicksOf(door.Pid);
    int quietSeconds = 0;
    for (int tenth = 0; tenth < 600 && quietSeconds == 0; ++tenth) {
        usleep(100000);
        long rss = ResidentKiB(door.Pid);
        if (rss > most)
            most = rss;
        if (tenth % 10 == 9) {
            long cpu = CpuTicksOf(door.Pid);
            if (cpu - cpuBefore <= hz / 50)
                quietSeconds = 1;
            cpuBefore = cpu;
        }
    }
    std::printf("BENCH line_memory_silent_caller: %ld KiB | baseline door at its main menu: %ld "
                "KiB | ratio %.2fx%s\n",
                most, idleKiB, idleKiB > 0 ? double(most) / double(idleKiB) : 0.0,
                quietSeconds ? "" : " (the door never went idle)");
    EndDoor(door);
}

void LatencyAndIdle(int idleSeconds)
{
    ScratchDir library("line-bench");
    std::string dir = MakeLibrary(library, "Main menu\r\n" + MenuEnd);
    {
        std::ofstream out(dir + "/ANSI/WHATISIT.ANS", std::ios::binary | std::ios::trunc);
        out << "What it is.\r\n";
    }
    Door door = StartDoor(dir, true);
    std::string seen;
    size_t total = 0;
    if (!ReadUntil(door.Line, MenuEnd, seen, total)) {
        std::printf("latency: the door did not reach its main menu\n");
        EndDoor(door);
        return;
    }

    // Idle first, with the caller connected and silent.
    char statPath[64];
    std::snprintf(statPath, sizeof statPath, "/proc/%d/stat", int(door.Pid));
    auto cpuTicks = [&] {
        std::ifstream in(statPath);
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 1; i <= 15 && in >> field; ++i) {
            if (i == 14)
                utime = std::atol(field.c_str());
            if (i == 15)
                stime = std::atol(field.c_str());
        }
        return utime + stime;
    };
    long cpuBefore = cpuTicks();
    sleep(unsigned(idleSeconds));
    long cpuAfter = cpuTicks();
    double hz = double(sysconf(_SC_CLK_TCK));
    std::printf("idle: %.3f%% of a core over %d s with a caller at the main menu\n",
                100.0 * double(cpuAfter - cpuBefore) / hz / idleSeconds, idleSeconds);

    std::vector<double> micros;
    for (int i = 0; i < 1000; ++i) {
        seen.clear();
        auto start = Clock::now();
        if (write(door.Line, "W", 1) != 1)
            break;
        char first;
        if (read(door.Line, &first, 1) != 1)
            break;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        seen.push_back(first);
        if (!ReadUntil(door.Line, MenuEnd, seen, total))
            break;
    }
    EndDoor(door);
    if (micros.empty()) {
        std::printf("latency: no answers\n");
        return;
    }
    std::sort(micros.begin(), micros.end());
    std::printf("latency: %zu keys, median %.0f us, p99 %.0f us, max %.0f us\n", micros.size(),
                micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back());
}

}   // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (idleSeconds <= 0)
        idleSeconds = 10;
    Throughput();
    LatencyAndIdle(idleSeconds);
    MemoryBehindSilentCaller();
    return 0;
}
