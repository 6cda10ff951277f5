// The book reader's three hot paths against the shell tools that do the bare I/O:
// an ANSI list page of a 65535-entry Author list (21 partner joins, each three passes
// over list files) against cat of the three files, AnsiPager's "P" at the end of a
// 3 MB book against head -n, and a search for a word on the book's last line against
// grep -i -n. Prints milliseconds per operation.
#include "platform/machine.h"
#include "reader/books/book.h"
#include "reader/books/browser.h"
#include "reader/books/pager.h"
#include "reader/link/queues.h"
#include "reader/session/state.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include "tests/support/scratch_dir.h"

using Clock = std::chrono::steady_clock;

static double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

static double ShellMs(const std::string& command, int runs)
{
    auto start = Clock::now();
    for (int i = 0; i < runs; ++i) {
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "failed: %s\n", command.c_str());
    }
    return MsSince(start) / runs;
}

static void WriteLists()
{
    std::filesystem::create_directories("BOOKS");
    std::ofstream authorText("BOOKS/AUTHOR.LST", std::ios::binary);
    std::ofstream authorNames("BOOKS/AUTHOR.FNS", std::ios::binary);
    std::ofstream titleText("BOOKS/TITLE.LST", std::ios::binary);
    std::ofstream titleNames("BOOKS/TITLE.FNS", std::ios::binary);
    for (int i = 1; i <= 65535; ++i) {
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

int main()
{
    ScratchDir scratch("books-bench", ScratchDir::Enter::Yes);
    if (!scratch.Made())
        return 1;
    MachineStartForTest(ClockMode::Fast);
    LocalEcho = false;
    CallerHasAnsi = true;
    WriteLists();
    WriteBook();

    // List page.
    Browse.ListName = "Author";
    Browse.PartnerName = "Title";
    Browse.EntryCount = 65535;
    OpenLineFile(Browse.List, "BOOKS\\Author.LST");
    constexpr int PageRuns = 5;
    auto start = Clock::now();
    for (int i = 0; i < PageRuns; ++i)
        DrawListPage(65521);
    double pageMs = MsSince(start) / PageRuns;
    CloseLineFile(Browse.List);
    double catMs = ShellMs(
        "cat BOOKS/AUTHOR.LST BOOKS/AUTHOR.FNS BOOKS/TITLE.FNS BOOKS/TITLE.LST >/dev/null", 20);
    std::printf("ANSI list page 65521-65535 of 65535 (21 joins): %.2f ms/page; cat of the four "
                "list files: %.2f ms\n",
                pageMs, catMs);

    // Previous page at the end of the book.
    static BookView book;
    book.FileName = "BIG.TXT";
    OpenText(book.Text, "TEXT\\BIG.TXT");
    uint32_t lines = BookLines();
    book.TotalLines = lines;
    book.WantedPosition = lines;
    book.DrawFromHere = false;
    AnsiRedraw(book);   // reads to the end: the page on screen ends at the last line
    constexpr int PreviousRuns = 20;
    start = Clock::now();
    for (int i = 0; i < PreviousRuns; ++i) {
        book.WantedPosition = lines - 44;
        AnsiRedraw(book);
        book.FilePosition = lines;   // as if the last page were on screen again
    }
    double previousMs = MsSince(start) / PreviousRuns;
    double headMs =
        ShellMs("head -n " + std::to_string(lines - 22) + " TEXT/BIG.TXT >/dev/null", 20);
    std::printf(
        "AnsiPager P at the end of a 3 MB book (%u lines): %.2f ms/page; head -n: %.2f ms\n", lines,
        previousMs, headMs);

    // A search that runs to the last line.
    constexpr int SearchRuns = 10;
    start = Clock::now();
    for (int i = 0; i < SearchRuns; ++i) {
        RewindBook(book);
        uint32_t counter = 0;
        if (!SearchBook(book, "ZYZZYVA", counter) || counter != lines)
            std::fprintf(stderr, "search ended at line %u\n", counter);
    }
    double searchMs = MsSince(start) / SearchRuns;
    double grepMs = ShellMs("grep -i -n zyzzyva TEXT/BIG.TXT >/dev/null", 20);
    std::printf(
        "search for a word on the last line of the 3 MB book: %.2f ms; grep -i -n: %.2f ms\n",
        searchMs, grepMs);
    CloseText(book.Text);

    MachineStop();
    return 0;
}
