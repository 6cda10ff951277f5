// What the caller-line benchmarks share: a pseudo-terminal read as a terminal would, a
// baseline program spawned directly (no shell) with its output into a socket, the built
// door on a socket as a BBS starts it, figures as samples (min and median), and the
// one-line figure beside its baseline.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/scratch_dir.h"

using BenchClock = std::chrono::steady_clock;

inline double SecondsSince(BenchClock::time_point start)
{
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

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

// Runs `argv` (searched on PATH, no shell between) with its standard output a socket and
// `input` (when not empty) as its standard input, reads the socket to its end, and returns
// the seconds from the spawn to the end: what a caller of that program waits for.
// With `fromFirstByte` the time starts when the first byte arrives instead, as a figure of
// throughput takes the door's own time from the first byte of what it sends.
inline double SecondsIntoSocket(const std::vector<std::string>& argv, const std::string& input = "",
                                bool fromFirstByte = false)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return -1;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    auto start = BenchClock::now();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(sv[1], 1);
        if (!input.empty()) {
            int in = open(input.c_str(), O_RDONLY);
            if (in < 0)
                _exit(126);
            dup2(in, 0);
        }
        close(sv[0]);
        close(sv[1]);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(sv[1]);
    char buffer[65536];
    bool first = true;
    while (read(sv[0], buffer, sizeof buffer) > 0) {
        if (first && fromFirstByte)
            start = BenchClock::now();
        first = false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(sv[0]);
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1))
        std::fprintf(stderr, "baseline %s ended with status %d\n", argv[0].c_str(), status);
    return SecondsSince(start);
}

// Repeated measurements of one figure: the minimum shows the cost without stray
// wake-ups, the median what a caller usually gets.
struct Samples {
    std::vector<double> Values;
    void Add(double value) { Values.push_back(value); }
    double Min() const
    {
        return Values.empty() ? 0 : *std::min_element(Values.begin(), Values.end());
    }
    double Max() const
    {
        return Values.empty() ? 0 : *std::max_element(Values.begin(), Values.end());
    }
    double Median() const
    {
        if (Values.empty())
            return 0;
        std::vector<double> sorted = Values;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// The runs every figure takes, the least the issue of honest figures allows.
constexpr int BenchRuns = 5;

template <typename Measure> Samples Sample(int runs, Measure measure)
{
    Samples samples;
    for (int i = 0; i < runs; ++i)
        samples.Add(measure());
    return samples;
}

// Each measure once a round, in turn, for `runs` rounds, so a figure and its baseline are
// taken side by side: on a loaded machine the scheduler's placement of a round trip's two
// ends changes from run to run (one processor or two, a cost apart of several times), and
// runs in turn meet the same moods where a block of runs and then a block of baseline runs
// need not.
struct InTurn {
    Samples* Into;
    std::function<double()> Measure;
};
inline void SampleInTurn(int runs, std::initializer_list<InTurn> measures)
{
    for (int i = 0; i < runs; ++i)
        for (const InTurn& each : measures)
            each.Into->Add(each.Measure());
}

// BENCH <name>: <value> <unit> | baseline <what>: <value> <unit> | ratio <r>x
inline void PrintBench(const char* name, double value, const char* unit, const char* baseline,
                       double baselineValue, const char* note = "")
{
    std::printf("BENCH %s: %.1f %s | baseline %s: %.1f %s | ratio %.2fx%s\n", name, value, unit,
                baseline, baselineValue, unit, baselineValue > 0 ? value / baselineValue : 0.0,
                note);
}

// The same for two sets of samples: the medians and their ratio, the minimums beside.
// `scale` turns a sample into the unit printed (1e3 for seconds as ms).
inline void PrintBenchSamples(const char* name, const Samples& own, const char* baseline,
                              const Samples& base, const char* unit, double scale,
                              const char* note = "")
{
    std::printf("BENCH %s: %.3f %s | baseline %s: %.3f %s | ratio %.2fx (min %.3f vs %.3f, "
                "ratio of mins %.2fx, %zu runs)%s\n",
                name, own.Median() * scale, unit, baseline, base.Median() * scale, unit,
                base.Median() > 0 ? own.Median() / base.Median() : 0.0, own.Min() * scale,
                base.Min() * scale, base.Min() > 0 ? own.Min() / base.Min() : 0.0,
                own.Values.size(), note);
    std::fflush(stdout);
}

// The processor time a process has used, user and system, in clock ticks and seconds:
// how the benchmarks read a door's CPU from outside.
inline long CpuTicksOf(pid_t pid)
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

inline double CpuSecondsOf(pid_t pid)
{
    return double(CpuTicksOf(pid)) / double(sysconf(_SC_CLK_TCK));
}

// ---- The built door on a socket, as a BBS starts it -------------------------------------

struct BenchDoor {
    pid_t Pid = -1;
    int Line = -1;
    bool Answered = false;               // the door's terminal query has had its answer
    std::string Seen;                    // what arrived and was not yet looked for
    size_t Total = 0;                    // every byte that arrived
    const char* Serial = "3F8:4=fd:3";   // LECTERN_SERIAL: the line's options may be added

    // The door in `dir` on a socket as fd 3, with DOOR.SYS there; `console` is the
    // LECTERN_CONSOLE value, `terminal` (for tty) its pseudo-terminal.
    bool Start(const std::string& dir, const char* console = "none", int terminal = -1,
               const char* door = nullptr)
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return false;
        if (door == nullptr) {
            door = std::getenv("LINE_BENCH_DOOR");
            if (door == nullptr || *door == '\0')
                door = LECTERN_BIN;
        }
        Pid = fork();
        if (Pid == 0) {
            dup2(sv[1], 3);
            int null = open("/dev/null", O_RDWR);
            int screen = terminal >= 0 ? terminal : null;
            dup2(screen, 0);
            dup2(screen, 1);
            for (int fd = 4; fd < 64; ++fd)
                close(fd);
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            setenv("LECTERN_SERIAL", Serial, 1);
            setenv("LECTERN_CONSOLE", console, 1);
            setenv("LECTERN_LOG", "none", 0);
            execl(door, door, "DOOR.SYS", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(sv[1]);
        Line = sv[0];
        return Pid > 0;
    }

    // Reads until `marker` has arrived (what came up to its end is dropped from Seen);
    // answers the door's terminal query, once a call.
    bool ReadUntil(const std::string& marker)
    {
        for (;;) {
            size_t at = Seen.find(marker);
            if (at != std::string::npos) {
                Seen.erase(0, at + marker.size());
                return true;
            }
            if (!ReadMore())
                return false;
            if (Seen.size() > 2 * marker.size() + 65536)
                Seen.erase(0, Seen.size() - marker.size() - 65536);
        }
    }

    // The same, giving everything that came up to the marker's end, what was already in
    // Seen first: a key's answer as the caller got it.
    bool ReadAnswer(const std::string& marker, std::string& answer)
    {
        for (size_t from = 0;;) {
            size_t at = Seen.find(marker, from);
            if (at != std::string::npos) {
                answer.assign(Seen, 0, at + marker.size());
                Seen.erase(0, at + marker.size());
                return true;
            }
            from = Seen.size() > marker.size() ? Seen.size() - marker.size() : 0;
            if (!ReadMore())
                return false;
        }
    }

    // One read onto Seen; false when the line has ended.
    bool ReadMore()
    {
        char buffer[65536];   // its own: the many-doors figure reads doors from many threads
        ssize_t n = read(Line, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        Total += size_t(n);
        Seen.append(buffer, size_t(n));
        if (!Answered && Seen.find("\x1b[6n") != std::string::npos) {
            (void)!write(Line, "\x1b[1;1R", 6);   // an ANSI terminal's answer
            Answered = true;
        }
        return true;
    }

    bool Send(const std::string& keys)
    {
        size_t sent = 0;
        while (sent < keys.size()) {
            ssize_t n = write(Line, keys.data() + sent, keys.size() - sent);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }

    void End()
    {
        if (Line >= 0)
            close(Line);
        Line = -1;
        int status = 0;
        if (Pid > 0)
            waitpid(Pid, &status, 0);
        Pid = -1;
    }
};

// A copy of the sample library in `scratch`, its directory returned; a bench that cannot
// make it has nothing to measure and ends.
inline std::string CopySampleLibrary(const ScratchDir& scratch)
{
    if (!scratch.Made())
        std::exit(1);
    std::error_code error;
    std::filesystem::copy(SOURCE_DIR "/sample", scratch.Path,
                          std::filesystem::copy_options::recursive, error);
    if (error) {
        std::fprintf(stderr, "cannot copy the sample library: %s\n", error.message().c_str());
        std::exit(1);
    }
    return scratch.Path.string();
}

// DOOR.SYS lines 1-20 for a caller on COM1 at `rate`, with the local echo as given.
inline std::string BenchDoorSys(bool echo, const char* rate = "115200")
{
    const char* lines[] = {
        "COM1:", rate, "8", "1", rate, echo ? "Y" : "N", "Y",  "Y", "Y", "Bench Caller", "Here", "",
        "",      "",   "",  "",  "",   "3600",           "60", "GR"};
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}

inline void WriteBenchFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// ---- A peer with every answer ready -----------------------------------------------------

// The processor time one thread (/proc/PID/task/TID) has used, in nanoseconds (schedstat,
// finer than the clock ticks of /proc/PID/stat).
inline long long TaskRunNs(const std::filesystem::path& task)
{
    std::ifstream in(task / "schedstat");
    long long ns = 0;
    in >> ns;
    return ns;
}

// The same for a process, all its threads together.
inline long long RunNsOf(pid_t pid)
{
    long long ns = 0;
    std::error_code error;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error))
        ns += TaskRunNs(task.path());
    return ns;
}

// The least any program costs on this machine for a caller who presses a key and waits for
// the answer: a process that sleeps in poll(2) as the door does and, for each byte it
// reads, sends the next of `answers` (round and round) in one send. Beside the door it shows
// how much of a figure is the kernel's and the machine's: the sleep, the wake-ups, the socket.
struct ReadyPeer {
    pid_t Pid = -1;
    int Line = -1;

    bool Start(const std::vector<std::string>& answers)
    {
        int sv[2];
        if (answers.empty() || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return false;
        Pid = fork();
        if (Pid == 0) {
            close(sv[0]);
            for (size_t next = 0;;) {
                pollfd wait{sv[1], POLLIN, 0};
                if (poll(&wait, 1, -1) < 0)
                    continue;   // EINTR
                char key;
                ssize_t n = recv(sv[1], &key, 1, MSG_DONTWAIT);
                if (n == 0)
                    _exit(0);
                if (n < 0)
                    continue;
                const std::string& answer = answers[next];
                next = (next + 1) % answers.size();
                for (size_t sent = 0; sent < answer.size();) {
                    ssize_t w =
                        send(sv[1], answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                    if (w <= 0)
                        _exit(0);
                    sent += size_t(w);
                }
            }
        }
        close(sv[1]);
        Line = sv[0];
        return Pid > 0;
    }

    long long RunNs() const { return RunNsOf(Pid); }

    void End()
    {
        if (Line >= 0)
            close(Line);
        Line = -1;
        if (Pid > 0)
            waitpid(Pid, nullptr, 0);
        Pid = -1;
    }
};
