// Intake by whole interactive runs, answers piped in: 4000 new books against 1000, the
// baseline for a run that grows with the books and no faster.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

static size_t CountLines(const fs::path& file)
{
    size_t lines = 0;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

// Seconds for one `shelver /I` that takes in `books` new books; -1 when it failed.
static double IntakeSeconds(int books)
{
    ScratchDir scratch("shelver-bench");
    if (!scratch.Made())
        return -1;
    const fs::path& dir = scratch.Path;
    fs::create_directories(dir / "TEXT");
    for (int i = 0; i < books; ++i) {
        std::ofstream book(dir / "TEXT" / ("B" + std::to_string(i) + ".TXT"), std::ios::binary);
        for (int line = 0; line < 200; ++line)
            book << "Line " << line << " of book " << i << ".\r\n";
    }
    {
        std::ofstream answers(dir / "answers", std::ios::binary);
        for (int i = 0; i < books; ++i)
            answers << "A description of book " << i << "\rTitle " << i
                    << "\rAuthor\rSubject\rCategory\r";
    }
    const std::string command =
        "cd " + dir.string() + " && LECTERN_CONSOLE=stream " SHELVER_BIN " /I < answers > log.txt";
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t listed = CountLines(dir / "BOOKS" / "TITLE.FNS");
    if (rc != 0 || listed != size_t(books)) {
        std::fprintf(stderr, "intake of %d books: exit %d, TITLE.FNS %zu lines\n", books,
                     WEXITSTATUS(rc), listed);
        return -1;
    }
    return seconds;
}

int main()
{
    const double small = IntakeSeconds(1000);
    const double large = IntakeSeconds(4000);
    if (small <= 0 || large <= 0)
        return 1;
    std::printf("BENCH intake of 4000 books: %.3f s | baseline intake of 1000 books: %.3f s | "
                "ratio %.2fx\n",
                large, small, large / small);
    return 0;
}
