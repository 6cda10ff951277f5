// The text checker's rewrites beside the shell tools, measured in the same run: a 50 MB
// Unix book converted to CR LF against unix2dos, and war_and_peace.txt reformatted
// against fold -s -w 79. Without the shared books beside the checkout, books of our own
// in the same shape stand in for them (Unix line ends, paragraphs on one long line).
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "tests/support/scratch_dir.h"
#include "tool/textformat.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

constexpr int Runs = 3;   // the best of a few runs, for ours and for the baselines

static double TimePass(void (*pass)(ByteSource&, ByteSink&, ProgressFn), const char* in,
                       const char* out)
{
    double best = 1e30;
    for (int run = 0; run < Runs; ++run) {
        const auto start = Clock::now();
        ByteSource source;
        if (!OpenSource(source, in))
            return -1;
        ByteSink sink;
        CreateSink(sink, out);
        pass(source, sink, nullptr);
        CloseSource(source);
        FlushSink(sink);
        best = std::min(best, Seconds(start));
    }
    return best;
}

// The best time of a shell command; `prepare` runs untimed before each run.
static double TimeShell(const std::string& command, const std::string& prepare = "")
{
    double best = 1e30;
    for (int run = 0; run < Runs; ++run) {
        if (!prepare.empty() && std::system(prepare.c_str()) != 0)
            return -1;
        const auto start = Clock::now();
        if (std::system(command.c_str()) != 0)
            return -1;
        best = std::min(best, Seconds(start));
    }
    return best;
}

static std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// About 3 MB like war_and_peace.txt: chapters of paragraphs, each one line of several
// hundred bytes, blank lines between them, some UTF-8 quotes.
static std::string MadeNovel()
{
    static const char* const words[] = {"the",
                                        "prince",
                                        "said",
                                        "and",
                                        "of",
                                        "Moscow",
                                        "war",
                                        "peace",
                                        "to",
                                        "her",
                                        "regiment",
                                        "a",
                                        "\xE2\x80\x9Cwell,",
                                        "evening",
                                        "was",
                                        "Natasha"};
    std::string text;
    unsigned seed = 1;
    for (int chapter = 1; text.size() < 3200000; ++chapter) {
        text += "CHAPTER " + std::to_string(chapter) + "\n\n";
        for (int paragraph = 0; paragraph < 20; ++paragraph) {
            const int count = 20 + int(seed % 120);
            for (int w = 0; w < count; ++w) {
                seed = seed * 1103515245u + 12345u;
                text += words[(seed >> 16) % (sizeof words / sizeof words[0])];
                text += w + 1 < count ? " " : ".\n\n";
            }
        }
    }
    return text;
}

static void Report(const char* name, double seconds, const char* baseline, double baseSeconds)
{
    std::printf("BENCH %s: %.3f s | baseline %s: %.3f s | ratio %.2fx\n", name, seconds, baseline,
                baseSeconds, seconds / baseSeconds);
}

int main()
{
    // BENCH_BOOKS names another directory of books (an empty one tries the made books).
    const char* chosen = std::getenv("BENCH_BOOKS");
    const std::string books = chosen != nullptr ? std::string(chosen) + "/"
                                                : std::string(SOURCE_DIR) + "/../shared/books/";
    ScratchDir scratch("shelver-bench", ScratchDir::Enter::Yes);
    if (!scratch.Made())
        return 1;
    const fs::path dir = ".";
    fs::create_directories(dir / "TEXT");
    std::string poe = ReadWhole(books + "edgar_allen_poe_completed_works.txt");
    std::string war = ReadWhole(books + "war_and_peace.txt");
    const bool shared = !poe.empty() && !war.empty();
    if (!shared) {
        war = MadeNovel();
        poe = war.substr(0, 330000);
    }
    {
        std::ofstream big(dir / "TEXT" / "BIG.TXT", std::ios::binary);
        for (size_t written = 0; written < 50u * 1000 * 1000; written += poe.size())
            big << poe;
        std::ofstream novel(dir / "TEXT" / "WAR.TXT", std::ios::binary);
        novel << war;
    }
    std::printf("(books: %s)\n", shared ? "the shared books" : "made here, no shared books found");

    const double toDos = TimePass(RewriteToDos, "TEXT\\BIG.TXT", "TEXT\\BIG.OUT");
    const double unix2dos = TimeShell("unix2dos -q copy.txt", "cp TEXT/BIG.TXT copy.txt");
    const bool same = std::system("cmp -s copy.txt TEXT/BIG.OUT") == 0;
    if (!same)
        std::printf("pass A output DIFFERS from unix2dos\n");
    Report("50 MB Unix book to CR LF", toDos, "unix2dos", unix2dos);

    // The book has Unix line ends, so the checker converts it before it is reformatted.
    TimePass(RewriteToDos, "TEXT\\WAR.TXT", "TEXT\\WAR.DOS");
    const double reformat = TimePass(RewriteReformat, "TEXT\\WAR.DOS", "TEXT\\WAR.OUT");
    const double fold = TimeShell("fold -s -w 79 TEXT/WAR.TXT > folded.txt");
    Report(shared ? "war_and_peace.txt reformatted" : "a 3 MB novel reformatted", reformat,
           "fold -s -w 79", fold);

    // The whole of it as the sysop meets it: a run that takes the book in, checks it,
    // converts its line ends, reformats it on "R" and checks it again.
    fs::create_directories("LIB/TEXT");
    for (const char* dirName : {"LIB/BOOKS", "LIB/MARKS"})
        fs::create_directories(dirName);
    {
        std::ofstream answers("answers", std::ios::binary);
        answers << "Re\rt\ra\rs\rc\r";
    }
    const double intake =
        TimeShell("cd LIB && LECTERN_CONSOLE=stream " SHELVER_BIN " /I < ../answers > ../log.txt",
                  "rm -rf LIB/BOOKS/* && cp TEXT/WAR.TXT LIB/TEXT/WAR.TXT");
    Report(shared ? "shelver /I taking in war_and_peace.txt with R"
                  : "shelver /I taking in a 3 MB novel with R",
           intake, "fold -s -w 79", fold);
    return 0;
}
