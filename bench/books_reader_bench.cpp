// The book reader's work on a large book, in the process, each beside the shell tool that
// does the bare I/O, measured in the same run (what a caller waits for in the lists,
// through the socket, is caller_bench's):
// - AnsiPager's "P" at the end of a 3 MB book against head -n;
// - a search for a word on the book's last line against grep -i -n.
// Every figure is printed as "BENCH name: value unit | baseline what: value unit | ratio rx".
#include "platform/console/console.h"
#include "platform/files/lineindex.h"
#include "platform/boot/machine.h"
#include "platform/machine/vectors.h"
#include "reader/books/book.h"
#include "reader/books/pager.h"
#include "reader/link/queues.h"
#include "reader/link/send_capture.h"
#include "reader/session/clock.h"
#include "reader/session/state.h"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include "bench/bench_support.h"
#include "tests/support/scratch_dir.h"

using Clock = std::chrono::steady_clock;

static double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The best of `runs` runs of a baseline program, spawned directly into a socket.
static double BaselineMs(const std::vector<std::string>& argv, int runs)
{
    return Sample(runs, [&] { return SecondsIntoSocket(argv); }).Min() * 1e3;
}

static void Report(const char* name, double ms, const char* baseline, double baselineMs)
{
    std::printf("BENCH %s: %.3f ms | baseline %s: %.3f ms | ratio %.3fx\n", name, ms, baseline,
                baselineMs, ms / baselineMs);
    std::fflush(stdout);
}

static void WriteBook()
{
    std::filesystem::create_directories("TEXT");
    std::ofstream book("TEXT/BIG.TXT", std::ios::binary);
    size_t bytes = 0;
    int line = 0;
    while (bytes < 3 * 1024 * 1024) {
        std::string text = "Line " + std::to_string(++line) +
                           " of a long book, with words enough to fill a row of it.";
        book << text << "\r\n";
        bytes += text.size() + 2;
    }
    book << "and at the very end the word Zyzzyva\r\n";
}

static uint32_t BookLines()
{
    std::ifstream in("TEXT/BIG.TXT", std::ios::binary);
    uint32_t lines = 0;
    std::string line;
    while (std::getline(in, line))
        ++lines;
    return lines;
}

static void BookPages()
{
    static BookView book;
    book.FileName = "BIG.TXT";
    OpenText(book.Text, "TEXT\\BIG.TXT");
    const uint32_t lines = BookLines();
    book.TotalLines = lines;
    book.WantedPosition = lines;
    book.DrawFromHere = false;
    AnsiRedraw(book);   // reads to the end: the page on screen ends at the last line
    constexpr int PreviousRuns = 20;
    auto start = Clock::now();
    for (int i = 0; i < PreviousRuns; ++i) {
        book.WantedPosition = lines - 44;
        AnsiRedraw(book);
        book.FilePosition = lines;   // as if the last page were on screen again
    }
    const double previousMs = MsSince(start) / PreviousRuns;
    const double headMs = BaselineMs({"head", "-n", std::to_string(lines - 22), "TEXT/BIG.TXT"}, 5);
    Report("AnsiPager P at the end of a 3 MB book", previousMs, "head -n", headMs);

    constexpr int SearchRuns = 10;
    start = Clock::now();
    for (int i = 0; i < SearchRuns; ++i) {
        RewindBook(book);
        uint32_t counter = 0;
        if (!SearchBook(book, "ZYZZYVA", counter) || counter != lines)
            std::fprintf(stderr, "search ended at line %u\n", counter);
    }
    const double searchMs = MsSince(start) / SearchRuns;
    const double grepMs = BaselineMs({"grep", "-i", "-n", "zyzzyva", "TEXT/BIG.TXT"}, 5);
    Report("search for a word on the last line of a 3 MB book", searchMs, "grep -i -n", grepMs);
    CloseText(book.Text);
}

int main()
{
    ScratchDir scratch("books-bench", ScratchDir::Enter::Yes);
    if (!scratch.Made())
        return 1;
    MachineStartForTest(ClockMode::Fast);
    ListDir = "BOOKS";
    TextDir = "TEXT";
    LocalEcho = false;
    CallerHasAnsi = true;
    TimeLeftTicks = 1092 * 60;   // an hour: the session clock must not end a run
    SetVector(UserTickVector, TimerTick);
    WriteBook();

    BookPages();

    MachineStop();
    return 0;
}
