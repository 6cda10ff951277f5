// The ANSI pager's line-up as a caller waits for it, on the built door through its
// socket: 50 presses of the up key, each waited for to the prompt that ends the page
// drawn, at the end of a 50 MB book against the same 50 presses near its top (the
// search that takes the caller there is not timed). Min and median of five doors. A
// line-up that reads the book from its first line shows as a ratio that grows with the
// book. Run on demand: pager_lineup_bench [megabytes, default 50]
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
const std::string PageEnd = "arrow keys.";
constexpr int Presses = 50;
constexpr int TopLine = 1500;   // 50 presses of 23 lines back stay clear of the top

std::string MakeLibrary(const ScratchDir& scratch, size_t megabytes, long& lines)
{
    std::string dir = CopySampleLibrary(scratch);
    for (const char* ext : {".ANS", ".ASC", ".RIP"})
        WriteBenchFile(dir + "/ANSI/BOOKMENU" + ext, "Main menu\r\n" + MenuEnd);
    WriteBenchFile(dir + "/DOOR.SYS", BenchDoorSys(false));
    WriteBenchFile(dir + "/BOOKS/AUTHOR.LST", "A long book's author\r\n");
    WriteBenchFile(dir + "/BOOKS/AUTHOR.FNS", "BIG.TXT\r\n");
    WriteBenchFile(dir + "/BOOKS/TITLE.LST", "A long book\r\n");
    WriteBenchFile(dir + "/BOOKS/TITLE.FNS", "BIG.TXT\r\n");
    std::ofstream book(dir + "/TEXT/BIG.TXT", std::ios::binary | std::ios::trunc);
    size_t bytes = 0;
    lines = 0;
    while (bytes < megabytes << 20) {
        ++lines;
        std::string text = "Line " + std::to_string(lines) +
                           (lines == TopLine ? " zyzzyva" : " of a long book, with words enough.");
        book << text << "\r\n";
        bytes += text.size() + 2;
    }
    book << "and at the very end the word quixotic\r\n";
    ++lines;
    return dir;
}

// Seconds for the presses after a search for `word` has taken the pager there.
double LineUps(const std::string& dir, const std::string& word)
{
    BenchDoor door;
    if (!door.Start(dir) || !door.ReadUntil(MenuEnd) || !door.Send("LA") ||
        !door.ReadUntil(ListPageEnd) || !door.Send("\r") || !door.ReadUntil(PageEnd) ||
        !door.Send("S") || !door.ReadUntil("search again): ") || !door.Send(word + "\r") ||
        !door.ReadUntil(PageEnd))
        return -1;
    auto start = BenchClock::now();
    for (int i = 0; i < Presses; ++i) {
        if (!door.Send("8") || !door.ReadUntil(PageEnd))
            return -1;
    }
    double seconds = SecondsSince(start);
    door.Send("Qn");
    door.End();
    return seconds;
}

}   // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const size_t megabytes = argc > 1 ? size_t(std::atoi(argv[1])) : 50;
    ScratchDir scratch("pager-bench");
    long lines = 0;
    const std::string dir = MakeLibrary(scratch, megabytes, lines);
    Samples top = Sample(BenchRuns, [&] { return LineUps(dir, "zyzzyva"); });
    Samples end = Sample(BenchRuns, [&] { return LineUps(dir, "quixotic"); });
    if (top.Min() < 0 || end.Min() < 0) {
        std::fprintf(stderr, "the pager did not answer\n");
        return 1;
    }
    const std::string name = "50 line-ups at the end of a " + std::to_string(megabytes) +
                             " MB book (" + std::to_string(lines) + " lines)";
    PrintBenchSamples(name.c_str(), end, "the same near its top", top, "ms", 1e3,
                      " (goal: within 2x)");
    return 0;
}
