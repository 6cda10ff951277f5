// Lines by number on a file of fuzzer bytes: every line found from the line notes is the
// line sequential reading gives, past the end is empty, and a line found by its text is
// the first with that text.
//
// Input: byte 0 picks the line capacity (its top bit: the full field), byte 1 seeds the
// order of lookups; the rest is the file. The file lives in a memfd, so a run touches no
// disk.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>
#include "fuzz/memfd_input.h"
#include "platform/files/dosfile.h"
#include "platform/files/lineindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t capacity = (data[0] & 0x80) != 0 ? StringCapacity : data[0];
    unsigned order = data[1];
    const std::string& path = FuzzInputFile("lineindex", data + 2, size - 2);
    // One memfd for every input, rewritten within one clock tick: its notes go each time.
    ForgetLineIndexes();

    std::vector<std::string> expected;
    TextFile text;
    if (OpenText(text, path) != 0)
        std::abort();
    std::string line;
    while (!TextEof(text)) {
        if (ReadTextLine(text, line, capacity) != 0)
            std::abort();
        expected.push_back(line);
    }
    CloseText(text);

    LineFile file;
    if (OpenLineFile(file, path) != 0)
        std::abort();
    if ((order & 1) != 0 && !expected.empty() && capacity == StringCapacity) {
        // Found by text first: the notes are built with the hashes in the same scan.
        uint32_t found = 0;
        if (FindLine(file, expected.back(), found) != 0)
            std::abort();
        if (found != uint32_t(std::find(expected.begin(), expected.end(), expected.back()) -
                              expected.begin() + 1))
            std::abort();
    }
    uint32_t count = 0;
    if (CountFileLines(file, count) != 0 || count != expected.size())
        std::abort();
    for (size_t step = 0; step < expected.size() + 4; ++step) {
        order = order * 1103515245u + 12345u;
        const uint32_t n = uint32_t((order >> 8) % (expected.size() + 3));
        if (ReadLineAt(file, n, line, capacity) != 0)
            std::abort();
        const bool real = n >= 1 && n <= expected.size();
        if (real ? line != expected[n - 1] : !line.empty())
            std::abort();
        if (real && capacity == StringCapacity) {
            uint32_t found = 0;
            if (FindLine(file, line, found) != 0)
                std::abort();
            const auto first = std::find(expected.begin(), expected.end(), line);
            if (found != uint32_t(first - expected.begin() + 1))
                std::abort();
        }
    }
    CloseLineFile(file);
    return 0;
}
