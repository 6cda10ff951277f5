// Lines per second through ReadTextLine on a 3 MB book with CR LF line ends, against a
// plain fgets loop over the same file. Also the same with the line cut at 79 columns,
// as the pagers read. Prints figures; asserts nothing. Without the shared books a book
// of our own of the same size stands in.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include "platform/files/dosfile.h"

using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Counts the lines by calling ReadTextLine until TextEof, with capacity as the limit handed to
// each call. Opening and closing are part of what the caller times. A file that does not open
// gives 0 lines and 0 bytes.
static size_t ReadAllLines(const std::string& path, size_t capacity, size_t& bytes)
{
    TextFile* file = new TextFile;
    std::string line;
    size_t lines = 0;
    bytes = 0;
    if (OpenText(*file, path) != 0)
        return 0;
    while (!TextEof(*file)) {
        ReadTextLine(*file, line, capacity);
        bytes += line.size();
        ++lines;
    }
    CloseText(*file);
    delete file;
    return lines;
}

static size_t FgetsLines(const std::string& path, size_t& bytes)
{
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr)
        return 0;
    char buffer[4096];
    size_t lines = 0;
    bytes = 0;
    // fgets keeps the line end, so bytes includes CR LF here. A line longer than 4095 bytes would
    // come in pieces and count more than once.
    while (std::fgets(buffer, sizeof buffer, in) != nullptr) {
        bytes += std::char_traits<char>::length(buffer);
        ++lines;
    }
    std::fclose(in);
    return lines;
}

int main()
{
    std::ifstream in(SOURCE_DIR "/../shared/books/war_and_peace.txt", std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    // With no shared book the stream leaves text empty and this loop makes all of it; a book
    // already at 3,200,000 bytes or more gets nothing added.
    for (int i = 0; text.size() < 3200000; ++i)
        text += "Line " + std::to_string(i) + " of a book of our own, long enough to read.\n";
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 20);
    // Drops each CR and puts one before each LF, so both kinds of input end up alike: "a\r\nb\n"
    // becomes "a\r\nb\r\n", with no doubled CR.
    for (char c : text) {
        if (c == '\n')
            crlf.push_back('\r');
        if (c != '\r')
            crlf.push_back(c);
    }
    // Must be a writable array: mkstemp replaces the X's in place, and the runs below open the
    // file by the resulting name.
    char path[] = "/tmp/dosfile-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, crlf.data(), crlf.size()) != ssize_t(crlf.size()))
        return 1;
    close(fd);

    constexpr int Rounds = 21;
    struct Run {
        const char* Name;
        int Kind;   // 0 ReadTextLine 255, 1 ReadTextLine 79, 2 fgets
    };
    // The order matters: Kind indexes bestOf, and the BENCH loop uses the same number to index
    // this array, so each entry must stand at the position its Kind names.
    const Run runs[] = {{"ReadTextLine (255)", 0}, {"ReadTextLine (79)", 1}, {"fgets", 2}};
    std::printf("file: %zu bytes, CR LF line ends, %d rounds, best round shown\n", crlf.size(),
                Rounds);
    double bestOf[3] = {};
    for (const Run& run : runs) {
        double best = 1e9;
        size_t lines = 0;
        size_t bytes = 0;
        for (int r = 0; r < Rounds; ++r) {
            Clock::time_point start = Clock::now();
            if (run.Kind == 2)
                lines = FgetsLines(path, bytes);
            else
                lines = ReadAllLines(path, run.Kind == 0 ? 255 : 79, bytes);
            double took = Seconds(start);
            // Keeps the fastest of the 21 rounds, which is the one least disturbed by other work
            // on the machine; 1e9 seconds is just a start that the first round beats.
            if (took < best)
                best = took;
        }
        std::printf("%-20s %8zu lines  %8.2f ms  %6.1f M lines/s  %7.1f MB/s\n", run.Name, lines,
                    best * 1e3, double(lines) / best / 1e6, double(crlf.size()) / best / 1e6);
        bestOf[run.Kind] = best;
    }
    // These are times, so a ratio above 1 means slower than fgets: 6 ms against 3 ms prints 2.00x.
    for (int kind : {0, 1})
        std::printf("BENCH %s over a 3 MB book: %.2f ms | baseline fgets: %.2f ms | ratio %.2fx\n",
                    runs[kind].Name, bestOf[kind] * 1e3, bestOf[2] * 1e3, bestOf[kind] / bestOf[2]);
    unlink(path);
    return 0;
}
