// Intake of 1000 new books by a whole interactive run, answers piped in.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

int main()
{
    ScratchDir scratch("shelver-bench");
    if (!scratch.Made())
        return 1;
    const fs::path& dir = scratch.Path;
    fs::create_directories(dir / "TEXT");
    for (int i = 0; i < 1000; ++i) {
        std::ofstream book(dir / "TEXT" / ("B" + std::to_string(i) + ".TXT"), std::ios::binary);
        for (int line = 0; line < 200; ++line)
            book << "Line " << line << " of book " << i << ".\r\n";
    }
    {
        std::ofstream answers(dir / "answers", std::ios::binary);
        for (int i = 0; i < 1000; ++i)
            answers << "A description of book " << i << "\rTitle " << i
                    << "\rAuthor\rSubject\rCategory\r";
    }
    const std::string command =
        "cd " + dir.string() + " && LECTERN_CONSOLE=stream " SHELVER_BIN " /I < answers > log.txt";
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t lines = 0;
    std::ifstream fns(dir / "BOOKS" / "TITLE.FNS");
    for (std::string line; std::getline(fns, line);)
        ++lines;
    std::printf(
        "intake of 1000 books (5000 answers, then sorting): %.3f s, exit %d, TITLE.FNS %zu lines\n",
        seconds, WEXITSTATUS(rc), lines);
    return 0;
}
