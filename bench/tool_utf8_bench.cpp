// A UTF-8 book taken into CP437, beside iconv -f UTF-8 -t CP437//TRANSLIT on the same
// book, both spawned directly in the same run: war_and_peace.txt (its lines folded to 79
// bytes with CR LF ends first, so the conversion is the only repair), as the sysop waits
// for `shelver /A MANIFEST` to take it in with no console (most of such a run is the
// sorting of the lists, each committed to disk), that run beside the same run on the book
// already in CP437, and the check and conversion passes alone, in this process.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include "bench/bench_support.h"
#include "tests/support/scratch_dir.h"
#include "tool/textformat.h"

namespace fs = std::filesystem;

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

    Samples ours;
    Samples already;   // the same run on the book already in CP437 (iconv's output)
    Samples iconv;
    Samples passes;
    setenv("LECTERN_CONSOLE", "none", 1);
    for (int run = 0; run < BenchRuns; ++run) {
        // A fresh library each run: the book goes in new every time.
        const fs::path library = dir / ("lib" + std::to_string(run));
        fs::create_directories(library / "TEXT");
        fs::copy_file(dir / "war.txt", library / "TEXT" / "WAR.TXT");
        setenv("LECTERN_LIBRARY", library.c_str(), 1);
        ours.Add(SecondsIntoSocket({SHELVER_BIN, "/A", (dir / "manifest.tsv").string()}));
        const std::string taken = ReadWhole(library / "TEXT" / "WAR.TXT");
        if (taken.find('\xE2') != std::string::npos || taken.size() >= book.size()) {
            std::fprintf(stderr, "the book was not converted (%zu bytes)\n", taken.size());
            return 1;
        }
        iconv.Add(SecondsIntoSocket(
            {"iconv", "-f", "UTF-8", "-t", "CP437//TRANSLIT", (dir / "war.txt").string()}));
        fs::remove_all(library);
        fs::create_directories(library / "TEXT");
        {
            std::ofstream pc(library / "TEXT" / "WAR.TXT", std::ios::binary);
            pc << taken;
        }
        already.Add(SecondsIntoSocket({SHELVER_BIN, "/A", (dir / "manifest.tsv").string()}));

        const auto start = BenchClock::now();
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
        passes.Add(SecondsSince(start));
        fs::remove_all(library);
    }
    PrintBenchSamples("war_and_peace.txt taken in from UTF-8 (shelver /A MANIFEST)", ours,
                      "iconv -f UTF-8 -t CP437//TRANSLIT", iconv, "ms", 1e3);
    PrintBenchSamples("shelver /A MANIFEST taking war_and_peace.txt in from UTF-8", ours,
                      "the same run on the book already in CP437", already, "ms", 1e3);
    PrintBenchSamples("war_and_peace.txt: the UTF-8 check and conversion passes", passes,
                      "iconv -f UTF-8 -t CP437//TRANSLIT", iconv, "ms", 1e3);
    return 0;
}
