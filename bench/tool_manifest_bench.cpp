// Intake of 1,000 new books from a manifest with no console (`shelver /A MANIFEST`,
// LECTERN_CONSOLE=none), beside the same books and entries typed through the stream
// console (`shelver /I` with the answers on standard input), both spawned directly in the
// same run, each on a fresh library: what a cron run costs against a scripted sysop.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include "bench/bench_support.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

constexpr int Books = 1000;

static size_t CountLines(const fs::path& file)
{
    size_t lines = 0;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

static void MakeLibrary(const fs::path& library)
{
    fs::create_directories(library / "TEXT");
    for (int i = 0; i < Books; ++i) {
        std::ofstream book(library / "TEXT" / ("B" + std::to_string(i) + ".TXT"), std::ios::binary);
        for (int line = 0; line < 200; ++line)
            book << "Line " << line << " of book " << i << ".\r\n";
    }
}

// One run on a fresh library; -1 when it failed or did not list every book.
static double Run(const fs::path& dir, const std::string& name, bool fromManifest)
{
    const fs::path library = dir / name;
    fs::remove_all(library);
    MakeLibrary(library);
    setenv("LECTERN_LIBRARY", library.c_str(), 1);
    setenv("LECTERN_CONSOLE", fromManifest ? "none" : "stream", 1);
    const double seconds =
        fromManifest ? SecondsIntoSocket({SHELVER_BIN, "/A", (dir / "manifest.tsv").string()})
                     : SecondsIntoSocket({SHELVER_BIN, "/I"}, (dir / "answers").string());
    const size_t listed = CountLines(library / "BOOKS" / "TITLE.FNS");
    if (seconds < 0 || listed != size_t(Books)) {
        std::fprintf(stderr, "%s: %.3f s, TITLE.FNS %zu lines\n", name.c_str(), seconds, listed);
        return -1;
    }
    return seconds;
}

int main()
{
    ScratchDir scratch("shelver-manifest-bench");
    if (!scratch.Made())
        return 1;
    const fs::path& dir = scratch.Path;
    {
        std::ofstream manifest(dir / "manifest.tsv", std::ios::binary);
        std::ofstream answers(dir / "answers", std::ios::binary);
        for (int i = 0; i < Books; ++i) {
            const std::string n = std::to_string(i);
            manifest << "B" << n << ".TXT\tA description of book " << n << "\tTitle " << n
                     << "\tAuthor\tSubject\tCategory\n";
            answers << "A description of book " << n << "\rTitle " << n
                    << "\rAuthor\rSubject\rCategory\r";
        }
    }
    Samples manifest;
    Samples typed;
    for (int run = 0; run < BenchRuns; ++run) {
        const double m = Run(dir, "from-manifest", true);
        const double t = Run(dir, "typed", false);
        if (m < 0 || t < 0)
            return 1;
        manifest.Add(m);
        typed.Add(t);
    }
    PrintBenchSamples("intake of 1000 books from a manifest, no console", manifest,
                      "the same typed through the stream console", typed, "s", 1);
    return 0;
}
