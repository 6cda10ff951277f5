// What a caller's input costs the door, measured on the built door over a socket: a flood
// of bytes the main menu has no use for (1 MiB of 'j'), then W, whose answer shows the
// door kept up; and 20 MiB of telnet negotiation (IAC NOP) on a telnet line, which the
// line's codec takes and the door never sees. Each prints the door's CPU from /proc beside
// the CPU of cat reading the same bytes from the same kind of socket, and the flood's rate
// from its first byte to the answer; min and median of five runs.
// Run on demand: input_flood_bench; LINE_BENCH_DOOR names another build of the door.
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include "bench/bench_support.h"
#include "tests/support/scratch_dir.h"

namespace {

const std::string MenuEnd = "<<END OF MENU>>";
const std::string WhatEnd = "<<WHAT IS IT>>";
constexpr size_t FloodBytes = size_t(1) << 20;
constexpr size_t TelnetBytes = size_t(20) << 20;

std::string MakeLibrary(const ScratchDir& scratch)
{
    std::string dir = CopySampleLibrary(scratch);
    for (const char* ext : {".ANS", ".ASC", ".RIP"}) {
        WriteBenchFile(dir + "/ANSI/BOOKMENU" + ext, "The menu." + MenuEnd);
        WriteBenchFile(dir + "/ANSI/WHATISIT" + ext, "What it is." + WhatEnd);
    }
    WriteBenchFile(dir + "/DOOR.SYS", BenchDoorSys(false));
    return dir;
}

struct FloodRun {
    double Cpu = 0;
    double Seconds = 0;
    bool Answered = false;
};

// The door at its main menu gets `flood`, then W; the door's CPU and the seconds from the
// flood's first byte to the end of W's answer.
FloodRun DoorFlood(const std::string& dir, const char* serial, const std::string& flood)
{
    BenchDoor door;
    door.Serial = serial;
    if (!door.Start(dir))
        std::exit(1);
    FloodRun run;
    if (!door.ReadUntil(MenuEnd)) {
        door.End();
        return run;
    }
    double before = CpuSecondsOf(door.Pid);
    auto start = BenchClock::now();
    // Written from a thread of its own: the door may answer while it reads. A full
    // receive ring drops what comes, so W is pressed again until it is answered.
    std::atomic<bool> answered{false};
    std::thread writer([&] {
        if (!door.Send(flood))
            return;
        while (!answered.load() && door.Send("W"))
            usleep(100000);
    });
    run.Answered = door.ReadUntil(WhatEnd);
    answered = true;
    run.Seconds = SecondsSince(start);
    run.Cpu = CpuSecondsOf(door.Pid) - before;
    writer.join();
    door.End();
    return run;
}

// cat reading the same bytes from the same kind of socket, spawned directly: its CPU.
double CatCpu(const std::string& flood)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(sv[1], 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(sv[0]);
        close(sv[1]);
        execlp("cat", "cat", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    size_t sent = 0;
    while (sent < flood.size()) {
        ssize_t n = write(sv[0], flood.data() + sent, flood.size() - sent);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    close(sv[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Measure(const char* name, const std::string& dir, const char* serial, const std::string& flood)
{
    Samples cpu, seconds, cat;
    bool answered = true;
    for (int i = 0; i < BenchRuns; ++i) {
        FloodRun run = DoorFlood(dir, serial, flood);
        answered = answered && run.Answered;
        cpu.Add(run.Cpu);
        seconds.Add(run.Seconds);
        cat.Add(CatCpu(flood));
    }
    const char* note = answered ? "" : " (the door did not answer)";
    std::string cpuName = std::string(name) + "_door_cpu";
    PrintBenchSamples(cpuName.c_str(), cpu, "cat's CPU on the same bytes", cat, "s", 1, note);
    double mb = double(flood.size()) / 1e6;
    std::printf("BENCH %s_rate: %.1f MB/s median, %.1f MB/s fastest, from the first byte to "
                "the answer (%zu runs)%s\n",
                name, mb / seconds.Median(), mb / seconds.Min(), seconds.Values.size(), note);
    std::fflush(stdout);
}

}   // namespace

int main()
{
    signal(SIGPIPE, SIG_IGN);
    ScratchDir library("input-flood-bench");
    std::string dir = MakeLibrary(library);
    Measure("input_flood_menu", dir, "3F8:4=fd:3", std::string(FloodBytes, 'j'));
    std::string nops;
    nops.reserve(TelnetBytes);
    while (nops.size() < TelnetBytes)
        nops += "\xff\xf1";
    Measure("input_telnet_nop", dir, "3F8:4=fd:3,telnet", nops);
    return 0;
}
