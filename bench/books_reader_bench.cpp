// The book reader's list and book work at scale, each beside the shell tool that does the
// bare I/O, measured in the same run:
// - the last ANSI page of a 65535-entry Author list, from a cold start (the list counted
//   and every line index built), against cat of the four list files;
// - the same page again, indexes kept, against cat of the page's own lines;
// - a list search in which all 65535 entries match, against grep -i over the list;
// - the plain browser paged to the list's end with N, against cat of the four files;
// - AnsiPager's "P" at the end of a 3 MB book against head -n;
// - a search for a word on the book's last line against grep -i -n.
// Every figure is printed as "BENCH name: value unit | baseline what: value unit | ratio rx".
#include "platform/console/console.h"
#include "platform/files/lineindex.h"
#include "platform/boot/machine.h"
#include "platform/machine/vectors.h"
#include "reader/books/book.h"
#include "reader/books/browser.h"
#include "reader/books/pager.h"
#include "reader/books/search.h"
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
#include "tests/support/scratch_dir.h"

using Clock = std::chrono::steady_clock;

constexpr int Entries = 65535;

static double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The best of `runs` runs of a shell command: the baseline's own noise kept small.
static double ShellMs(const std::string& command, int runs)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "failed: %s\n", command.c_str());
        best = std::min(best, MsSince(start));
    }
    return best;
}

static void Report(const char* name, double ms, const char* baseline, double baselineMs)
{
    std::printf("BENCH %s: %.3f ms | baseline %s: %.3f ms | ratio %.3fx\n", name, ms, baseline,
                baselineMs, ms / baselineMs);
    std::fflush(stdout);
}

static void WriteLists()
{
    std::filesystem::create_directories("BOOKS");
    std::ofstream authorText("BOOKS/AUTHOR.LST", std::ios::binary);
    std::ofstream authorNames("BOOKS/AUTHOR.FNS", std::ios::binary);
    std::ofstream titleText("BOOKS/TITLE.LST", std::ios::binary);
    std::ofstream titleNames("BOOKS/TITLE.FNS", std::ios::binary);
    for (int i = 1; i <= Entries; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "B%07d.TXT", i);
        authorText << "Author number " << i << ", a writer\r\n";
        authorNames << name << "\r\n";
        titleText << "The title of book " << i << "\r\n";
        titleNames << name << "\r\n";   // same order: the last page's joins run deepest
    }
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

// Keys for the plain browser, topped up from what it sends, so that a run of thousands
// of N fits the keyboard buffer.
static int PagingKeysLeft = 0;
static void TopUpPagingKeys(uint8_t)
{
    if (PagingKeysLeft <= 0 || KeyPressed())
        return;
    const int now = std::min(PagingKeysLeft, 500);
    PagingKeysLeft -= now;
    PushKeys(std::string(size_t(now), 'N') + (PagingKeysLeft == 0 ? "Q" : ""));
}

static const std::string ListFiles =
    "BOOKS/AUTHOR.LST BOOKS/AUTHOR.FNS BOOKS/TITLE.FNS BOOKS/TITLE.LST";

static void ListPages()
{
    // Cold: the browse's count pass, then the last page with every index built on the way.
    // The best of a few runs, as for the baselines.
    Browse.ListName = "Author";
    Browse.PartnerName = "Title";
    double coldMs = 1e30;
    for (int run = 0; run < 5; ++run) {
        ForgetLineIndexes();
        CloseBrowseFiles();
        auto start = Clock::now();
        OpenLineFile(Browse.List, "BOOKS\\Author.LST");
        Browse.EntryCount = CountListLines();
        DrawListPage(65521);
        coldMs = std::min(coldMs, MsSince(start));
    }
    const double catFilesMs = ShellMs("cat " + ListFiles + " >/dev/null", 5);
    Report("last ANSI page of 65535 entries, cold", coldMs, "cat of the four list files",
           catFilesMs);

    constexpr int PageRuns = 20;
    auto start = Clock::now();
    for (int i = 0; i < PageRuns; ++i)
        DrawListPage(65521);
    const double warmMs = MsSince(start) / PageRuns;
    CloseBrowseFiles();
    const double catPageMs = ShellMs("tail -n 15 BOOKS/AUTHOR.LST >/dev/null", 5);
    Report("last ANSI page of 65535 entries, indexes kept", warmMs, "tail -n 15 of the list",
           catPageMs);
}

static void ListSearch()
{
    ForgetLineIndexes();
    PushKeys("author\r");   // every entry matches
    std::string listName = "Author";
    auto start = Clock::now();
    BuildResultList(listName);
    const double searchMs = MsSince(start);
    std::ifstream hits("BOOKS/TMP$1A2B.FNS");
    int count = 0;
    for (std::string line; std::getline(hits, line);)
        ++count;
    if (count != Entries)
        std::fprintf(stderr, "the search found %d entries\n", count);
    const double grepMs = ShellMs("grep -i author BOOKS/AUTHOR.LST >/dev/null", 5);
    Report("list search with 65535 hits", searchMs, "grep -i over the list", grepMs);
}

static void PlainPaging()
{
    ForgetLineIndexes();
    CallerHasAnsi = false;
    PagingKeysLeft = Entries / 21 + 2;
    SetSendCapture(TopUpPagingKeys);
    auto start = Clock::now();
    BrowseList("Author", "Title");
    const double pagingMs = MsSince(start);
    SetSendCapture(nullptr);
    CallerHasAnsi = true;
    const double catFilesMs = ShellMs("cat " + ListFiles + " >/dev/null", 5);
    Report("plain browser paged to the end of 65535 entries", pagingMs,
           "cat of the four list files", catFilesMs);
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
    const double headMs =
        ShellMs("head -n " + std::to_string(lines - 22) + " TEXT/BIG.TXT >/dev/null", 5);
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
    const double grepMs = ShellMs("grep -i -n zyzzyva TEXT/BIG.TXT >/dev/null", 5);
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
    InstanceNumber = 0x1A2B;
    TimeLeftTicks = 1092 * 60;   // an hour: the session clock must not end a run
    SetVector(UserTickVector, TimerTick);
    WriteLists();
    WriteBook();

    ListPages();
    ListSearch();
    PlainPaging();
    BookPages();

    MachineStop();
    return 0;
}
