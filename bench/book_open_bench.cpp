// A book's open as a caller waits for it, on the built door through its socket: from the
// Enter that picks the book in the list to the last byte of its first page. Each open
// appends a line to POPULAR.LOG and one to the call log; measured with both logs at
// 100 MB against the same door with both empty (spawned directly the same way), median
// and min of 5 doors with 5 opens each. An append that reads its log shows as a ratio
// that grows with the logs.
// Run on demand: book_open_bench [megabytes of each log, default 100]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "bench/bench_support.h"
#include "tests/support/scratch_dir.h"

namespace {

const std::string MenuEnd = "<<END OF MENU>>";
const std::string ListPageEnd = "\x1b[1;33m>>";
// The ANSI pager's status line closes every page it draws.
const std::string BookPageEnd = "arrow keys.";
constexpr int OpensPerDoor = 5;

std::string MakeLibrary(const ScratchDir& scratch)
{
    std::string dir = CopySampleLibrary(scratch);
    for (const char* ext : {".ANS", ".ASC", ".RIP"})
        WriteBenchFile(dir + "/ANSI/BOOKMENU" + ext, "Main menu\r\n" + MenuEnd);
    WriteBenchFile(dir + "/DOOR.SYS", BenchDoorSys(false));
    return dir;
}

// Both logs at `megabytes`, lines as the door writes them.
void WriteLogs(const std::string& dir, size_t megabytes)
{
    std::ofstream popular(dir + "/BOOKS/POPULAR.LOG", std::ios::binary | std::ios::trunc);
    std::ofstream calls(dir + "/LECTERN.LOG", std::ios::binary | std::ios::trunc);
    const std::string opened = "LANTERN.TXT\r\n";
    const std::string event = "2026-01-01T04:15:00+00:00 node 1 Bench Caller: open LANTERN.TXT\r\n";
    std::string block;
    while (block.size() < (1u << 20))
        block += opened;
    std::string eventBlock;
    while (eventBlock.size() < (1u << 20))
        eventBlock += event;
    for (size_t mb = 0; mb < megabytes; ++mb) {
        popular << block;
        calls << eventBlock;
    }
}

// Opens the first book of the Author list `OpensPerDoor` times, each a sample.
void OpensOnOneDoor(const std::string& dir, Samples& samples)
{
    BenchDoor door;
    if (!door.Start(dir) || !door.ReadUntil(MenuEnd)) {
        samples.Add(-1);
        return;
    }
    for (int i = 0; i < OpensPerDoor; ++i) {
        if (!door.Send("LA") || !door.ReadUntil(ListPageEnd)) {
            samples.Add(-1);
            return;
        }
        auto start = BenchClock::now();
        if (!door.Send("\r") || !door.ReadUntil(BookPageEnd)) {
            samples.Add(-1);
            return;
        }
        samples.Add(SecondsSince(start));
        if (!door.Send("q") || !door.ReadUntil("Mark this book here") || !door.Send("n") ||
            !door.ReadUntil(MenuEnd)) {
            samples.Add(-1);
            return;
        }
    }
    door.End();
}

Samples Opens(const std::string& dir)
{
    Samples samples;
    for (int run = 0; run < BenchRuns; ++run)
        OpensOnOneDoor(dir, samples);
    return samples;
}

}   // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 100;
    ScratchDir emptyScratch("book-open-bench");
    ScratchDir fullScratch("book-open-bench");
    const std::string empty = MakeLibrary(emptyScratch);
    const std::string full = MakeLibrary(fullScratch);
    WriteLogs(empty, 0);
    WriteLogs(full, megabytes);

    setenv("LECTERN_LOG", "LECTERN.LOG", 1);   // the door's default log, in the library
    Samples base = Opens(empty);
    Samples big = Opens(full);
    if (base.Min() < 0 || big.Min() < 0) {
        std::fprintf(stderr, "a book's open did not come\n");
        return 1;
    }
    const std::string name = "book open with " + std::to_string(megabytes) + " MB logs";
    PrintBenchSamples(name.c_str(), big, "the same with empty logs", base, "ms", 1e3,
                      " (goal: within 1.2x)");
    return 0;
}
