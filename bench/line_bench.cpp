// The caller's line as a caller feels it, measured on the built door over a socket; each
// figure is printed as one BENCH line beside its baseline, measured in the same run:
//   throughput  a 4 MB display file sent to the caller with the local echo off, against
//               cat of the same file into the same kind of socket; with the echo on, the
//               door's console on a pseudo-terminal (the tty backend), against tee of the
//               file into a socket and a pseudo-terminal at once;
//   latency     a caller's key to the first byte of the door's answer (1000 keys) at two
//               drop-file rates, against a socket peer that answers a byte at once;
//   idle CPU    the door's CPU while a caller sits at the main menu;
//   memory      the door's resident set behind a caller who stops reading a 32 MB display
//               file, against the same door with its caller at the main menu.
// Run on demand: line_bench [seconds of idle measurement, default 10]; LINE_BENCH_DOOR names
// another build of the door to measure (an older one, to compare in the same run).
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
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "bench/bench_support.h"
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

std::string DoorSys(bool echo, const char* rate)
{
    const char* lines[] = {
        "COM1:", rate, "8", "1", rate, echo ? "Y" : "N", "Y",  "Y", "Y", "Bench Caller", "Here", "",
        "",      "",   "",  "",  "",   "3600",           "60", "GR"};
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}

struct Door {
    pid_t Pid = -1;
    int Line = -1;
};

// The door on a socket as fd 3; with `terminal` its console is the tty backend on that
// pseudo-terminal, else the stream backend into /dev/null.
Door StartDoor(const std::string& dir, bool echo, const char* rate = "115200",
               DrainedPty* terminal = nullptr)
{
    {
        std::ofstream out(dir + "/DOOR.SYS", std::ios::binary | std::ios::trunc);
        out << DoorSys(echo, rate);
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
        int console = terminal != nullptr ? terminal->Slave : null;
        dup2(console, 0);
        dup2(console, 1);
        for (int fd = 4; fd < 64; ++fd)
            close(fd);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        setenv("LECTERN_SERIAL", "3F8:4=fd:3", 1);
        setenv("LECTERN_CONSOLE", terminal != nullptr ? "tty" : "stream", 1);
        const char* door = std::getenv("LINE_BENCH_DOOR");
        if (door == nullptr || *door == '\0')
            door = LECTERN_BIN;
        execl(door, door, "DOOR.SYS", static_cast<char*>(nullptr));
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

// Bytes per second of the menu's body as the caller receives it.
double OneDoorRate(const std::string& dir, bool echo, DrainedPty* terminal, bool& complete)
{
    Door door = StartDoor(dir, echo, "115200", terminal);
    std::string seen;
    size_t total = 0;
    // Time from the first byte of the menu to its end.
    ReadUntil(door.Line, "\x1b[1;33mA line", seen, total);
    auto start = Clock::now();
    size_t before = total;
    complete = ReadUntil(door.Line, MenuEnd, seen, total);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EndDoor(door);
    return double(total - before) / seconds;
}

// The best of three calls, as the baselines are taken.
double DoorRate(const std::string& dir, bool echo, DrainedPty* terminal, bool& complete)
{
    double best = 0;
    complete = true;
    for (int i = 0; i < 3; ++i) {
        bool whole = false;
        best = std::max(best, OneDoorRate(dir, echo, terminal, whole));
        complete = complete && whole;
    }
    return best;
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
    std::string file = dir + "/ANSI/BOOKMENU.ANS";
    double bytes = double(menu.size());

    double cat = bytes / BestOf(3, "cat '" + file + "'");
    bool complete = false;
    double off = DoorRate(dir, false, nullptr, complete);
    PrintBench("line_send_echo_off", off / 1e6, "MB/s", "cat into a socket", cat / 1e6,
               complete ? "" : " (the line ended early)");

    DrainedPty terminal;
    if (!terminal.Open()) {
        std::printf("line_send_echo_on_tty: no pseudo-terminal\n");
        return;
    }
    double tee =
        bytes / BestOf(3, "tee '" + std::string(ttyname(terminal.Slave)) + "' < '" + file + "'");
    double on = DoorRate(dir, true, &terminal, complete);
    terminal.Close();
    PrintBench("line_send_echo_on_tty", on / 1e6, "MB/s", "tee into a socket and a pty", tee / 1e6,
               complete ? "" : " (the line ended early)");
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

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A byte through a socket to a peer thread that sends it straight back.
double EchoPeerMedianUs(int rounds)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    std::thread peer([&] {
        char b;
        while (read(sv[1], &b, 1) == 1 && write(sv[1], &b, 1) == 1) {
        }
    });
    std::vector<double> micros;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        char b = 'W';
        if (write(sv[0], &b, 1) != 1 || read(sv[0], &b, 1) != 1)
            break;
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    shutdown(sv[0], SHUT_RDWR);
    peer.join();
    close(sv[0]);
    close(sv[1]);
    return Median(micros);
}

// Key to the first byte of the answer, for `keys` keys at the main menu.
std::vector<double> KeyLatencies(Door& door, int keys)
{
    std::string seen;
    size_t total = 0;
    std::vector<double> micros;
    for (int i = 0; i < keys; ++i) {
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
    return micros;
}

void LatencyAndIdle(int idleSeconds)
{
    ScratchDir library("line-bench");
    std::string dir = MakeLibrary(library, "Main menu\r\n" + MenuEnd);
    {
        std::ofstream out(dir + "/ANSI/WHATISIT.ANS", std::ios::binary | std::ios::trunc);
        out << "What it is.\r\n";
    }
    double peer = EchoPeerMedianUs(1000);
    // The drop file's rate is a serial line's; on a socket it must not slow a key down.
    for (const char* rate : {"9600", "115200"}) {
        Door door = StartDoor(dir, true, rate);
        std::string seen;
        size_t total = 0;
        if (!ReadUntil(door.Line, MenuEnd, seen, total)) {
            std::printf("latency: the door did not reach its main menu\n");
            EndDoor(door);
            return;
        }
        if (std::string(rate) == "115200") {
            // Idle first, with the caller connected and silent.
            long cpuBefore = CpuTicksOf(door.Pid);
            sleep(unsigned(idleSeconds));
            long cpuAfter = CpuTicksOf(door.Pid);
            double hz = double(sysconf(_SC_CLK_TCK));
            std::printf("idle: %.3f%% of a core over %d s with a caller at the main menu\n",
                        100.0 * double(cpuAfter - cpuBefore) / hz / idleSeconds, idleSeconds);
        }
        std::vector<double> micros = KeyLatencies(door, 1000);
        EndDoor(door);
        std::string name = std::string("line_key_to_answer_median_at_") + rate;
        PrintBench(name.c_str(), Median(micros), "us", "a socket peer that echoes at once", peer,
                   micros.size() == 1000 ? "" : " (fewer keys answered)");
    }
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
