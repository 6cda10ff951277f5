// What idling costs: CPU used by a process that waits 10 s in WaitForEvent with the
// Real clock ticking, and the latency from SignalEvent on another thread to the
// waiter's return. Prints figures; goals are below 0.5% of a core and under 1 ms.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <vector>
#include "platform/machine/clock.h"
#include "platform/machine/idle.h"
#include "platform/boot/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// User and system time of the whole process, all its threads together, so work done on a
// background thread during the wait is counted too.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void IdleCpu(int seconds)
{
    double cpuBefore = CpuSeconds();
    auto start = Clock::now();
    uint32_t ticksBefore = BiosTickCount();
    // WaitForEvent may return long before the time is up, so the deadline is checked after each
    // return. The last wait can run past it, which is why the share is taken from the measured
    // wall time: 0.05 s of CPU over 10 s is 0.500%.
    while (Clock::now() - start < std::chrono::seconds(seconds))
        WaitForEvent();
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = CpuSeconds() - cpuBefore;
    std::printf("idle %d s: cpu %.4f s = %.3f%% of a core, %u ticks\n", seconds, cpu,
                100.0 * cpu / wall, BiosTickCount() - ticksBefore);
}

void WakeLatency(int rounds)
{
    std::atomic<int> posted{0};
    std::atomic<int64_t> postedAtNs{0};
    std::vector<double> latencyUs;
    latencyUs.reserve(size_t(rounds));
    std::thread signaller([&] {
        for (int round = 1; round <= rounds; ++round) {
            // Pauses of 500 to 1999 us that vary from round to round; round 1 gives 500 + 7919 %
            // 1500 = 919 us.
            std::this_thread::sleep_for(std::chrono::microseconds(500 + (round * 7919) % 1500));
            // The time is stored before posted, so a waiter that sees the round also finds its
            // time; the signal comes last, when the condition it announces already holds.
            postedAtNs.store(Clock::now().time_since_epoch().count());
            posted.store(round);
            SignalEvent();
        }
    });
    for (int round = 1; round <= rounds; ++round) {
        // Rechecks the counter, since a return from WaitForEvent alone does not prove that this
        // round was posted.
        while (posted.load() < round)
            WaitForEvent();
        int64_t now = Clock::now().time_since_epoch().count();
        latencyUs.push_back(double(now - postedAtNs.load()) / 1000.0);
    }
    signaller.join();
    std::sort(latencyUs.begin(), latencyUs.end());
    // Needs at least one sample. With 2000 wakes p99 is index 0.99 * 1999, cut to 1979.
    auto at = [&](double q) { return latencyUs[size_t(q * double(latencyUs.size() - 1))]; };
    std::printf("wake latency over %d wakes: median %.1f us, p99 %.1f us, max %.1f us\n", rounds,
                at(0.5), at(0.99), latencyUs.back());
}

}   // namespace

int main(int argc, char** argv)
{
    int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    MachineStartForTest(ClockMode::Real);
    IdleCpu(seconds);
    WakeLatency(2000);
    MachineStop();
    return 0;
}
