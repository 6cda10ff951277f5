// The UTF-8 line codec's cost: megabytes a second of CP437 screens (box drawing, text,
// ANSI sequences) turned into UTF-8 by the door's side of a ,utf8 line, and the same
// UTF-8 read back by the caller's side, against iconv doing the CP437 to UTF-8 half on
// the same bytes in the same run. Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>
#include "bench/bench_support.h"
#include "platform/lines/utf8line.h"

using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// A screen the way the door draws one: a clear, a box, coloured entries, NUL padding.
static std::string Screen(int n)
{
    std::string screen = "\x1b[2J\x1b[0;1m     \xDA";
    screen.append(70, '\xC4');
    screen += "\xBF\r\n";
    for (int row = 0; row < 20; ++row) {
        screen +=
            "\x1b[1;33m" + std::to_string(n * 20 + row) + ". \x1b[0;36mA book \x82\x8A about ";
        screen += "the sea, the lantern and the orchard";
        screen.append(8, '\0');
        screen += "\xB3\r\n";
    }
    screen += "\xC0";
    screen.append(70, '\xC4');
    screen += "\xD9\r\n";
    return screen;
}

// iconv on the same bytes, the same way round: megabytes a second of its input.
static double IconvRate(const std::string& bytes, const char* from, const char* to)
{
    char path[] = "/tmp/lectern-utf8-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    close(fd);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    // Spawned directly, its output into a socket as the line's goes to one.
    double seconds = Sample(3, [&] {
                         return SecondsIntoSocket({"iconv", "-f", from, "-t", to, path});
                     }).Min();
    unlink(path);
    return seconds > 0 ? double(bytes.size()) / 1e6 / seconds : 0;
}

static void Report(const char* way, double rate, const std::string& input, const char* from,
                   const char* to)
{
    double baseline = IconvRate(input, from, to);
    if (baseline <= 0) {
        std::printf("BENCH utf8 line, %s: %.0f MB/s | baseline iconv: not run\n", way, rate);
        return;
    }
    std::printf("BENCH utf8 line, %s: %.0f MB/s | baseline iconv %s to %s: %.0f MB/s | ratio "
                "%.2fx\n",
                way, rate, from, to, baseline, rate / baseline);
}

int main()
{
    std::string door;
    for (int n = 0; door.size() < (32u << 20); ++n)
        door += Screen(n);
    const size_t chunk = 4096;   // what the line hands on at a time

    Utf8Codec out(Utf8Mode::On);
    std::vector<uint8_t> wire;
    wire.reserve(door.size() * 3);
    std::vector<uint8_t> piece;
    auto start = Clock::now();
    for (size_t at = 0; at < door.size(); at += chunk) {
        piece.clear();
        size_t n = std::min(chunk, door.size() - at);
        out.Encode(reinterpret_cast<const uint8_t*>(door.data()) + at, n, piece);
        wire.insert(wire.end(), piece.begin(), piece.end());
    }
    double encodeSeconds = Seconds(start);

    Utf8Codec in(Utf8Mode::On);
    std::vector<uint8_t> back;
    back.reserve(door.size());
    start = Clock::now();
    for (size_t at = 0; at < wire.size(); at += chunk)
        in.Decode(wire.data() + at, std::min(chunk, wire.size() - at), back);
    double decodeSeconds = Seconds(start);

    double megabytes = double(door.size()) / 1e6;
    double wireMegabytes = double(wire.size()) / 1e6;
    Report("door to caller", megabytes / encodeSeconds, door, "CP437", "UTF-8");
    Report("caller to door", wireMegabytes / decodeSeconds, std::string(wire.begin(), wire.end()),
           "UTF-8", "CP437");
    return 0;
}
