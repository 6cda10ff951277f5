// The caller's line as a caller feels it, measured on the built door over a socket; each
// figure is printed as one BENCH line beside its baseline, measured in the same run:
//   throughput  a 4 MB and a 64 MB display file sent to the caller with the local echo off
//               (no console), against cat of the same file into the same kind of socket; with
//               the echo on, the door's console on a pseudo-terminal (the tty backend),
//               against tee of the file into a socket and a pseudo-terminal at once; each
//               timed from its first byte to its last, min and median of five runs;
//   latency     a caller's key to the first byte of the door's answer (1000 keys) at every
//               drop-file rate, against a socket peer that answers a byte at once, and the
//               door's CPU for each key and its 1.5 KB answer; both also beside a peer
//               that sends the door's own answer ready-made (the machine's least cost of
//               a key and a page);
//   idle CPU    the door's CPU and wake-ups, in all and by thread, while a caller sits at
//               the main menu;
//   many doors  50 and 250 doors at the menu: their CPU, wake-ups and memory together, and
//               one caller's key while the others page;
//   memory      the door's resident set behind a caller who stops reading a 32 MB display
//               file, against the same door with its caller at the main menu.
// Run on demand: line_bench [seconds of idle measurement, default 10] [idle: only the idle
// figures; latency: only the latency figures; display: only the echo-off display figures;
// doors: only the many doors];
// LINE_BENCH_DOOR names another build of the door to measure (an older one, to compare in
// the same run).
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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "bench/bench_support.h"
#include "tests/support/scratch_dir.h"

namespace {

const std::string MenuEnd = "<<END OF MENU>>";
constexpr size_t BigFileBytes = 4 * 1024 * 1024;
constexpr size_t HugeFileBytes = 64 * 1024 * 1024;

// A copy of the sample library in `scratch` with `menu` as every form of the main menu.
std::string MakeLibrary(const ScratchDir& scratch, const std::string& menu)
{
    std::string dir = CopySampleLibrary(scratch);
    for (const char* ext : {".ANS", ".ASC", ".RIP"})
        WriteBenchFile(dir + "/ANSI/BOOKMENU" + ext, menu);
    return dir;
}

using Door = BenchDoor;

// The door on a socket as fd 3; with `terminal` its console is the tty backend on that
// pseudo-terminal, else none at all.
Door StartDoor(const std::string& dir, bool echo, const char* rate = "115200",
               DrainedPty* terminal = nullptr)
{
    WriteBenchFile(dir + "/DOOR.SYS", BenchDoorSys(echo, rate));
    Door door;
    if (!door.Start(dir, terminal != nullptr ? "tty" : "none",
                    terminal != nullptr ? terminal->Slave : -1))
        std::exit(1);
    return door;
}

void EndDoor(Door& door) { door.End(); }

// Seconds from the first byte of the menu's body to its end, as the caller receives it.
double OneDoorSeconds(const std::string& dir, bool echo, DrainedPty* terminal, bool& complete)
{
    Door door = StartDoor(dir, echo, "115200", terminal);
    door.ReadUntil("\x1b[1;33mA line");
    auto start = BenchClock::now();
    complete = door.ReadUntil(MenuEnd);
    double seconds = SecondsSince(start);
    EndDoor(door);
    return seconds;
}

// One run of the door's display; `complete` falls when a run's line ended early.
double DoorRunSeconds(const std::string& dir, bool echo, DrainedPty* terminal, bool& complete)
{
    bool whole = false;
    double seconds = OneDoorSeconds(dir, echo, terminal, whole);
    complete = complete && whole;
    return seconds;
}

// Seconds as bytes per second in MB/s: a higher figure is better, so the ratio printed is
// the door's rate over the baseline's (medians; the fastest runs beside).
void PrintRate(const char* name, double bytes, const Samples& door, const char* baseline,
               const Samples& base, bool complete)
{
    std::printf("BENCH %s: %.1f MB/s | baseline %s: %.1f MB/s | ratio %.2fx (fastest %.1f vs "
                "%.1f MB/s, ratio %.2fx, %zu runs)%s\n",
                name, bytes / door.Median() / 1e6, baseline, bytes / base.Median() / 1e6,
                base.Median() / door.Median(), bytes / door.Min() / 1e6, bytes / base.Min() / 1e6,
                base.Min() / door.Min(), door.Values.size(),
                complete ? "" : " (the line ended early)");
}

// A display file of about `size` bytes of coloured lines, ending with the menu's end.
std::string DisplayFileOf(size_t size)
{
    std::string menu;
    menu.reserve(size + 64);
    const std::string row =
        "\x1b[1;33mA line of the display file, to see how fast the door sends it.\x1b[0m\r\n";
    while (menu.size() + row.size() < size)
        menu += row;
    menu += MenuEnd;
    return menu;
}

// The echo-off figure alone, for a file of `size` bytes.
void EchoOffThroughput(const char* name, size_t size)
{
    std::string menu = DisplayFileOf(size);
    ScratchDir library("line-bench");
    std::string dir = MakeLibrary(library, menu);
    std::string file = dir + "/ANSI/BOOKMENU.ANS";
    Samples cat;
    Samples off;
    bool complete = true;
    SampleInTurn(BenchRuns,
                 {{&cat,
                   [&] {
                       return SecondsIntoSocket({"cat", file}, "", true);
                   }},
                  {&off, [&] { return DoorRunSeconds(dir, false, nullptr, complete); }}});
    PrintRate(name, double(menu.size()), off, "cat into a socket", cat, complete);
}

void EchoOffThroughputs()
{
    EchoOffThroughput("line_send_echo_off", BigFileBytes);
    EchoOffThroughput("line_send_echo_off_64mb", HugeFileBytes);
}

void Throughput()
{
    EchoOffThroughputs();

    std::string menu = DisplayFileOf(BigFileBytes);
    ScratchDir library("line-bench");
    std::string dir = MakeLibrary(library, menu);
    std::string file = dir + "/ANSI/BOOKMENU.ANS";
    double bytes = double(menu.size());

    DrainedPty terminal;
    if (!terminal.Open()) {
        std::printf("line_send_echo_on_tty: no pseudo-terminal\n");
        return;
    }
    std::string pty = ttyname(terminal.Slave);
    Samples tee;
    Samples on;
    bool complete = true;
    SampleInTurn(BenchRuns,
                 {{&tee,
                   [&] {
                       return SecondsIntoSocket({"tee", pty}, file, true);
                   }},
                  {&on, [&] { return DoorRunSeconds(dir, true, &terminal, complete); }}});
    terminal.Close();
    PrintRate("line_send_echo_on_tty", bytes, on, "tee into a socket and a pty", tee, complete);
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
    bool reached = idleDoor.ReadUntil(MenuEnd);
    long idleKiB = reached ? ResidentKiB(idleDoor.Pid) : -1;
    EndDoor(idleDoor);

    ScratchDir library("line-bench");
    std::string dir = MakeLibrary(library, menu);
    Door door = StartDoor(dir, false);
    door.ReadUntil(row);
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

// A byte through a socket to a peer thread that sends it straight back.
Samples EchoPeerMicros(int rounds)
{
    Samples micros;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return micros;
    std::thread peer([&] {
        char b;
        while (read(sv[1], &b, 1) == 1 && write(sv[1], &b, 1) == 1) {
        }
    });
    for (int i = 0; i < rounds; ++i) {
        auto start = BenchClock::now();
        char b = 'W';
        if (write(sv[0], &b, 1) != 1 || read(sv[0], &b, 1) != 1)
            break;
        micros.Add(SecondsSince(start) * 1e6);
    }
    shutdown(sv[0], SHUT_RDWR);
    peer.join();
    close(sv[0]);
    close(sv[1]);
    return micros;
}

// What an idle door's threads cost: per thread (by its task id, in the order the door
// started them) its context switches, voluntary and not, each a wake-up, and the
// nanoseconds it ran (schedstat, finer than the clock ticks of /proc/PID/stat).
struct ThreadCost {
    long Wakeups = 0;
    long long RunNs = 0;
};
using ProcessCost = std::map<long, ThreadCost>;

ProcessCost CostOf(pid_t pid)
{
    ProcessCost cost;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        ThreadCost& thread = cost[std::atol(task.path().filename().c_str())];
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                thread.Wakeups += std::atol(line.c_str() + line.find(':') + 1);
        }
        thread.RunNs = TaskRunNs(task.path());
    }
    return cost;
}

ThreadCost Total(const ProcessCost& cost)
{
    ThreadCost sum;
    for (const auto& [tid, thread] : cost) {
        sum.Wakeups += thread.Wakeups;
        sum.RunNs += thread.RunNs;
    }
    return sum;
}

// Key to the first byte of the answer, for `keys` keys at the main menu; the door's CPU
// over them (all its threads, from schedstat: clock ticks are too coarse for a key) goes
// to `cpuSeconds`.
Samples KeyLatencies(Door& door, int keys, double& cpuSeconds)
{
    Samples micros;
    long long cpuBefore = RunNsOf(door.Pid);
    for (int i = 0; i < keys; ++i) {
        door.Seen.clear();
        auto start = BenchClock::now();
        if (write(door.Line, "W", 1) != 1)
            break;
        char first;
        if (read(door.Line, &first, 1) != 1)
            break;
        micros.Add(SecondsSince(start) * 1e6);
        door.Seen.push_back(first);
        if (!door.ReadUntil(MenuEnd))
            break;
    }
    cpuSeconds = double(RunNsOf(door.Pid) - cpuBefore) / 1e9;
    return micros;
}

// What changed from `before` to `after`, thread by thread (a thread gone or new counts
// from zero).
ProcessCost Since(const ProcessCost& before, const ProcessCost& after)
{
    ProcessCost change;
    for (const auto& [tid, thread] : after) {
        auto was = before.find(tid);
        ThreadCost base = was != before.end() ? was->second : ThreadCost{};
        change[tid] = {thread.Wakeups - base.Wakeups, thread.RunNs - base.RunNs};
    }
    return change;
}

// A caller connected and silent at the main menu: the door's CPU and wake-ups, in all and
// by thread.
void IdleAtMenu(int idleSeconds)
{
    ScratchDir library("line-bench");
    std::string dir = MakeLibrary(library, "Main menu\r\n" + MenuEnd);
    Door door = StartDoor(dir, false);
    if (!door.ReadUntil(MenuEnd)) {
        std::printf("idle: the door did not reach its main menu\n");
        EndDoor(door);
        return;
    }
    ProcessCost before = CostOf(door.Pid);
    sleep(unsigned(idleSeconds));
    ProcessCost change = Since(before, CostOf(door.Pid));
    EndDoor(door);
    ThreadCost all = Total(change);
    std::printf("idle: %.4f%% of a core and %.2f wake-ups a second over %d s with a caller at "
                "the main menu, no console, no watcher; by thread:",
                100.0 * double(all.RunNs) / 1e9 / idleSeconds, double(all.Wakeups) / idleSeconds,
                idleSeconds);
    for (const auto& [tid, thread] : change)
        std::printf(" %.2f", double(thread.Wakeups) / idleSeconds);
    std::printf(" wake-ups a second\n");
}

// Voluntary context switches of each thread of `pid` by thread name ("main" for the
// first thread): each is a wait that ended, so the wake-ups a key costs each thread.
std::map<std::string, long> WakeupsByThread(pid_t pid)
{
    std::map<std::string, long> byName;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        std::string name;
        long count = 0;
        while (std::getline(in, line)) {
            if (line.rfind("Name:", 0) == 0)
                name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                count = std::atol(line.c_str() + line.find(':') + 1);
        }
        if (task.path().filename() == std::to_string(pid))
            name = "main";
        byName[name] += count;
    }
    return byName;
}

// The caller's page: what "W" shows, about 1.5 KB as a book's page is.
std::string PageText()
{
    std::string page;
    for (int row = 0; row < 22; ++row)
        page += "A row of a page of the book, as long as the rows of a book's page are.\r\n";
    return page;
}

void Latency()
{
    ScratchDir library("line-bench");
    std::string dir = MakeLibrary(library, "Main menu\r\n" + MenuEnd);
    WriteBenchFile(dir + "/ANSI/WHATISIT.ANS", PageText());
    auto written = BenchClock::now();
    Samples peer = EchoPeerMicros(1000);
    // A BBS's display files were written long before its callers come; one changed in the
    // last two seconds is read again for each display, as the file system's clock may not
    // yet tell a same-size rewrite from it.
    std::this_thread::sleep_until(written + std::chrono::seconds(3));
    constexpr int Keys = 1000;
    // The same answer from a peer that has it ready: what of the door's figures is the
    // machine's own cost of a key and a page.
    double readyCpu = 0;
    Samples ready;
    {
        Door door = StartDoor(dir, false);
        std::string answer;
        bool answered =
            door.ReadUntil(MenuEnd) && door.Send("W") && door.ReadAnswer(MenuEnd, answer);
        EndDoor(door);
        ReadyPeer peer;
        if (!answered || !peer.Start({answer})) {
            std::printf("latency: no answer to copy from the door\n");
            return;
        }
        Door asDoor;
        asDoor.Line = peer.Line;
        asDoor.Pid = peer.Pid;
        asDoor.Answered = true;
        ready = KeyLatencies(asDoor, Keys, readyCpu);
        peer.End();
    }
    // The drop file's rate is a serial line's; on a socket it must not slow a key down.
    for (const char* rate : {"300", "2400", "9600", "38400", "115200"}) {
        Door door = StartDoor(dir, false, rate);
        if (!door.ReadUntil(MenuEnd)) {
            std::printf("latency: the door did not reach its main menu\n");
            EndDoor(door);
            return;
        }
        double cpu = 0;
        auto wakeBefore = WakeupsByThread(door.Pid);
        Samples micros = KeyLatencies(door, Keys, cpu);
        auto wakeAfter = WakeupsByThread(door.Pid);
        EndDoor(door);
        // The threads' periodic wake-ups (the clock's tick) count in too, a few over a run.
        std::printf("line_wakeups_per_key_at_%s:", rate);
        for (const auto& [name, count] : wakeAfter)
            std::printf(" %s %.2f", name.c_str(), double(count - wakeBefore[name]) / Keys);
        std::printf("\n");
        std::string name = std::string("line_key_to_answer_at_") + rate;
        PrintBenchSamples(name.c_str(), micros, "a socket peer that echoes at once", peer, "us", 1,
                          micros.Values.size() == Keys ? "" : " (fewer keys answered)");
        PrintBenchSamples((name + "_beside_a_ready_peer").c_str(), micros,
                          "a peer with the same answer ready", ready, "us", 1);
        PrintBench((std::string("line_cpu_per_page_at_") + rate).c_str(), cpu * 1e6 / Keys, "us",
                   "a peer with the same answer ready (poll, recv, one send)",
                   readyCpu * 1e6 / Keys, " (CPU for a key and its 1.5 KB answer; goal 30 us)");
    }
}

// Many doors at once at the main menu, each with its caller silent: their CPU and
// wake-ups together, then one caller's key while the others page.
void ManyDoors(int doors, int idleSeconds, bool idleOnly)
{
    ScratchDir library("line-bench");
    std::string dir = MakeLibrary(library, "Main menu\r\n" + MenuEnd);
    WriteBenchFile(dir + "/ANSI/WHATISIT.ANS", PageText());
    std::vector<Door> all(static_cast<size_t>(doors));
    int reached = 0;
    for (Door& door : all) {
        door = StartDoor(dir, false);
        reached += door.ReadUntil(MenuEnd) ? 1 : 0;
    }
    long rssKiB = 0;
    std::vector<ProcessCost> before;
    for (Door& door : all) {
        before.push_back(CostOf(door.Pid));
        rssKiB += ResidentKiB(door.Pid);
    }
    sleep(unsigned(idleSeconds));
    ThreadCost sum;
    for (size_t i = 0; i < all.size(); ++i) {
        ThreadCost door = Total(Since(before[i], CostOf(all[i].Pid)));
        sum.Wakeups += door.Wakeups;
        sum.RunNs += door.RunNs;
    }
    double percent = 100.0 * double(sum.RunNs) / 1e9 / idleSeconds;
    std::printf("BENCH line_idle_%d_doors: %.3f %% of a core | baseline goal: 1.00 %% of a core "
                "| ratio %.2fx (%d of %d at the menu, %.2f wake-ups a second each, RSS %.1f MB "
                "each)\n",
                doors, percent, percent, reached, doors, double(sum.Wakeups) / idleSeconds / doors,
                double(rssKiB) / doors / 1024.0);
    if (idleOnly) {
        for (Door& door : all)
            EndDoor(door);
        return;
    }
    // One caller's key while every other door pages as fast as its caller reads.
    std::atomic<bool> stop{false};
    std::vector<std::thread> pagers;
    for (size_t i = 1; i < all.size(); ++i) {
        pagers.emplace_back([&, i] {
            while (!stop.load() && all[i].Send("W") && all[i].ReadUntil(MenuEnd)) {
            }
        });
    }
    double cpu = 0;
    Samples busy = KeyLatencies(all[0], 200, cpu);
    // The baseline under the same load: the others still page meanwhile.
    Samples peer = EchoPeerMicros(200);
    stop = true;
    for (Door& door : all)
        shutdown(door.Line, SHUT_RDWR);
    for (std::thread& pager : pagers)
        pager.join();
    for (Door& door : all)
        EndDoor(door);
    std::string name = "line_key_with_" + std::to_string(doors - 1) + "_others_paging";
    PrintBenchSamples(name.c_str(), busy, "a socket peer that echoes at once, beside them", peer,
                      "us", 1);
}

}   // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    if (idleSeconds <= 0)
        idleSeconds = 10;
    std::string only = argc > 2 ? argv[2] : "";
    if (only == "latency") {
        Latency();
        return 0;
    }
    if (only == "display") {
        EchoOffThroughputs();
        return 0;
    }
    bool idleOnly = only == "idle";
    bool doorsOnly = only == "doors";
    if (!idleOnly && !doorsOnly) {
        Throughput();
        Latency();
    }
    if (!doorsOnly)
        IdleAtMenu(idleSeconds);
    if (!idleOnly && !doorsOnly)
        MemoryBehindSilentCaller();
    const char* many = std::getenv("LINE_BENCH_DOORS");
    for (int doors : {50, many != nullptr ? std::atoi(many) : 250})
        if (doors > 1)
            ManyDoors(doors, idleSeconds, idleOnly);
    return 0;
}
