// BuildPopularList on a 1,000,000-line log of 20,000 names, against
// sort | uniq -c | sort -rn on the same log.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include "tool/popular.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

static double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int main()
{
    ScratchDir scratch("shelver-bench");
    if (!scratch.Made())
        return 1;
    const fs::path& dir = scratch.Path;
    fs::create_directories(dir / "BOOKS");
    {
        std::ofstream log(dir / "BOOKS" / "POPULAR.LOG", std::ios::binary);
        std::mt19937 random(1);
        // A skewed choice, as real reading is: some books are opened far more often.
        std::geometric_distribution<int> skew(0.0005);
        for (int i = 0; i < 1000000; ++i) {
            // Every name once, then the skewed rest.
            const int book = i < 20000 ? i : skew(random) % 20000;
            log << "B" << book << ".TXT\r\n";
        }
    }
    {
        // The popular list names only books that are in the library.
        std::ofstream names(dir / "BOOKS" / "ALLBOOK.FNS", std::ios::binary);
        std::ofstream texts(dir / "BOOKS" / "ALLBOOK.LST", std::ios::binary);
        for (int book = 0; book < 20000; ++book) {
            names << "B" << book << ".TXT\r\n";
            texts << "Book " << book << "\r\n";
        }
    }
    const fs::path saved = fs::current_path();
    fs::current_path(dir);

    auto start = std::chrono::steady_clock::now();
    BuildPopularList();
    const double ours = Seconds(start);

    start = std::chrono::steady_clock::now();
    const int rc = std::system("sort BOOKS/POPULAR.LOG | uniq -c | sort -rn > sorted.txt");
    const double theirs = Seconds(start);

    size_t names = 0;
    std::ifstream in("BOOKS/POPULAR.FNS");
    for (std::string line; std::getline(in, line);)
        ++names;
    if (rc != 0)
        std::printf("sort | uniq -c | sort -rn failed\n");
    std::printf("BENCH BuildPopularList, 1000000 lines, %zu names: %.3f s | baseline sort, uniq "
                "-c, sort -rn: %.3f s | ratio %.2fx\n",
                names, ours, theirs, ours / theirs);
    fs::current_path(saved);
    return 0;
}
