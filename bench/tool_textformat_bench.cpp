// The text checker's rewrites: a 50 MB Unix book converted to CR LF against unix2dos,
// and war_and_peace.txt reformatted against fold -s -w 79.
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "tool/textformat.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

static double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

static double TimePass(void (*pass)(ByteSource&, ByteSink&, ProgressFn), const char* in,
                       const char* out)
{
    const auto start = std::chrono::steady_clock::now();
    ByteSource source;
    if (!OpenSource(source, in))
        return -1;
    ByteSink sink;
    CreateSink(sink, out);
    pass(source, sink, nullptr);
    CloseSource(source);
    FlushSink(sink);
    return Seconds(start);
}

int main()
{
    const std::string books = std::string(SOURCE_DIR) + "/../shared/books/";
    ScratchDir scratch("shelver-bench");
    if (!scratch.Made())
        return 1;
    const fs::path& dir = scratch.Path;
    fs::create_directories(dir / "TEXT");
    {
        std::ifstream poe(books + "edgar_allen_poe_completed_works.txt", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(poe)), {});
        std::ofstream big(dir / "TEXT" / "BIG.TXT", std::ios::binary);
        for (size_t written = 0; written < 50u * 1000 * 1000; written += text.size())
            big << text;
    }
    fs::copy_file(dir / "TEXT" / "BIG.TXT", dir / "copy.txt");
    fs::copy_file(books + "war_and_peace.txt", dir / "TEXT" / "WAR.TXT");
    const fs::path saved = fs::current_path();
    fs::current_path(dir);

    const double toDos = TimePass(RewriteToDos, "TEXT\\BIG.TXT", "TEXT\\BIG.OUT");
    auto start = std::chrono::steady_clock::now();
    const int rc1 = std::system("unix2dos -q copy.txt");
    const double unix2dos = Seconds(start);
    const bool same = std::system("cmp -s copy.txt TEXT/BIG.OUT") == 0;

    // The book has Unix line ends, so the checker converts it before it is reformatted.
    TimePass(RewriteToDos, "TEXT\\WAR.TXT", "TEXT\\WAR.DOS");
    const double reformat = TimePass(RewriteReformat, "TEXT\\WAR.DOS", "TEXT\\WAR.OUT");
    start = std::chrono::steady_clock::now();
    const int rc2 = std::system("fold -s -w 79 TEXT/WAR.TXT > folded.txt");
    const double fold = Seconds(start);

    std::printf("50 MB Unix book to CR LF (pass A): %.3f s; unix2dos %.3f s%s; output %s\n", toDos,
                unix2dos, rc1 == 0 ? "" : " (failed)", same ? "identical" : "DIFFERENT");
    std::printf("war_and_peace.txt reformat (pass B): %.3f s; fold -s -w 79 %.3f s%s\n", reformat,
                fold, rc2 == 0 ? "" : " (failed)");
    fs::current_path(saved);
    return 0;
}
