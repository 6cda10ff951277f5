// The text-line reader and number tokens on a file of fuzzer bytes: no crash, no read
// past the buffer, and no line longer than its field's capacity.
//
// Input: byte 0 picks the line capacity, byte 1 seeds the order of reads; the rest is
// the file. The file lives in a memfd, so a run touches no disk.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "fuzz/memfd_input.h"
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t capacity = data[0] == 0xFF ? 100000 : data[0];
    unsigned order = data[1];
    const std::string& path = FuzzInputFile("textline", data + 2, size - 2);

    TextFile file;
    if (OpenText(file, path) != 0)
        std::abort();
    std::string line;
    // Every read consumes at least one byte or finds the end, so this bounds the loop.
    for (size_t step = 0; step <= size + 2; ++step) {
        const bool eof = TextEof(file);
        if (order & 1) {
            int32_t value = 0;
            int status = TryReadTextNumber(file, value);
            if (status != 0 && status != DosInvalidNumber)
                std::abort();
            if (eof && (status != 0 || value != 0))
                std::abort();   // past the end a token is 0, never an error
        } else {
            if (ReadTextLine(file, line, capacity) != 0)
                std::abort();
            if (line.size() > capacity || (eof && !line.empty()))
                std::abort();
        }
        order = (order >> 1) | ((order & 1) << 7);
        if (eof && step > 2)
            break;
    }
    if (!TextEof(file))
        std::abort();
    CloseText(file);
    return 0;
}
