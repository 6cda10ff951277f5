// A UTF-8 book taken into CP437, beside iconv -f UTF-8 -t CP437//TRANSLIT on the same
// book, both spawned directly in the same run: war_and_peace.txt (its lines folded to 79
// bytes with CR LF ends first, so the conversion is the only repair), as the sysop waits
// for `shelver /A MANIFEST` to take it in with no console; and the check and conversion
// passes alone, in this process.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "bench/spawn_timing.h"
#include "tests/support/scratch_dir.h"
#include "tool/textformat.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int Runs = 5;   // the best of a few, for ours and for the baseline

static std::string ReadWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lines of at most 79 bytes (so at most 79 characters once converted), broken at blanks,
// with CR LF ends.
static std::string Folded(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 20);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string_view line(text.data() + start, end - start);
        while (line.size() > 79) {
            size_t cut = line.rfind(' ', 79);
            if (cut == std::string_view::npos || cut == 0)
                cut = 79;
            // Never inside a character: back to the start of a UTF-8 sequence.
            while (cut > 0 && (uint8_t(line[cut]) & 0xC0) == 0x80)
                --cut;
            out.append(line.substr(0, cut));
            out += "\r\n";
            line.remove_prefix(line[cut] == ' ' ? cut + 1 : cut);
        }
        out.append(line);
        out += "\r\n";
        start = end + 1;
    }
    return out;
}

static void Report(const char* name, double seconds, const char* baseline, double baseSeconds)
{
    std::printf("BENCH %s: %.3f s | baseline %s: %.3f s | ratio %.2fx\n", name, seconds, baseline,
                baseSeconds, seconds / baseSeconds);
}

int main()
{
    const std::string source = std::string(SOURCE_DIR) + "/../shared/books/war_and_peace.txt";
    const std::string text = ReadWhole(source);
    if (text.empty()) {
        std::printf("(no shared books beside this checkout: nothing to measure)\n");
        return 0;
    }
    ScratchDir scratch("shelver-utf8-bench", ScratchDir::Enter::Yes);
    if (!scratch.Made())
        return 1;
    const fs::path dir = fs::current_path();
    const std::string book = Folded(text);
    {
        std::ofstream out(dir / "war.txt", std::ios::binary);
        out << book;
    }
    {
        std::ofstream manifest(dir / "manifest.tsv", std::ios::binary);
        manifest << "WAR.TXT\tWar and Peace by Leo Tolstoy\tWar and Peace\tLeo Tolstoy\tNovels"
                    "\tClassics\n";
    }
    std::printf("(war_and_peace.txt folded: %zu bytes)\n", book.size());

    double ours = 1e30;
    double iconv = 1e30;
    double pass = 1e30;
    for (int run = 0; run < Runs; ++run) {
        // A fresh library each run: the book goes in new every time.
        const fs::path library = dir / ("lib" + std::to_string(run));
        fs::create_directories(library / "TEXT");
        fs::copy_file(dir / "war.txt", library / "TEXT" / "WAR.TXT");
        const double shelver =
            SpawnSeconds({SHELVER_BIN, "/A", (dir / "manifest.tsv").string()}, "/dev/null",
                         (dir / "shelver.log").string(),
                         {"LECTERN_CONSOLE=none", "LECTERN_LIBRARY=" + library.string()});
        const double baseline = SpawnSeconds(
            {"iconv", "-f", "UTF-8", "-t", "CP437//TRANSLIT", (dir / "war.txt").string()},
            "/dev/null", (dir / "iconv.out").string());
        if (shelver < 0 || baseline < 0) {
            std::fprintf(stderr, "a run failed: shelver %.3f, iconv %.3f\n", shelver, baseline);
            return 1;
        }
        ours = std::min(ours, shelver);
        iconv = std::min(iconv, baseline);

        const auto start = Clock::now();
        ByteSource in;
        if (!OpenSource(in, "war.txt"))
            return 1;
        const bool utf8 = IsUtf8Book(in);
        CloseSource(in);
        if (!utf8 || !OpenSource(in, "war.txt"))
            return 1;
        ByteSink sink;
        CreateSink(sink, "WAR.OUT");
        RewriteFromUtf8(in, sink, nullptr);
        CloseSource(in);
        FlushSink(sink);
        pass = std::min(pass, std::chrono::duration<double>(Clock::now() - start).count());
        fs::remove_all(library);
    }
    const auto converted = fs::file_size("WAR.OUT");
    const auto iconved = fs::file_size(dir / "iconv.out");
    std::printf("(CP437 sizes: ours %ju bytes, iconv %ju bytes)\n", uintmax_t(converted),
                uintmax_t(iconved));
    Report("war_and_peace.txt taken in from UTF-8 (shelver /A MANIFEST)", ours,
           "iconv -f UTF-8 -t CP437//TRANSLIT", iconv);
    Report("war_and_peace.txt: the UTF-8 check and conversion passes", pass,
           "iconv -f UTF-8 -t CP437//TRANSLIT", iconv);
    return 0;
}
