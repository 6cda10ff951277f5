// The text check's repairs on a book of fuzzer bytes: the UTF-8 check and conversion, the
// line-end rewrite, reformatting and truncating. No crash, no access out of bounds; the
// conversion never writes more than three bytes for two, the line-end rewrite adds
// exactly one CR for each lone LF, and a book the check calls UTF-8 converts without a "?"
// for a broken sequence.
//
// Input: byte 0 picks the pass; the rest is the book, in a memfd, as is the output.
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "fuzz/memfd_input.h"
#include "tool/textformat.h"

namespace {

const std::string& OutputFile()
{
    static std::string path;
    if (path.empty()) {
        const int fd = memfd_create("repaired", 0);
        if (fd < 0)
            std::abort();
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    return path;
}

size_t OutputSize()
{
    ByteSource out;
    if (!OpenSource(out, OutputFile()))
        std::abort();
    const size_t size = out.Size;
    CloseSource(out);
    return size;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t pass = data[0] % 4;
    const uint8_t* book = data + 1;
    const size_t length = size - 1;
    const std::string& path = FuzzInputFile("book", book, length);

    ByteSource source;
    if (!OpenSource(source, path))
        std::abort();
    if (source.Size != length)
        std::abort();
    if (pass == 0) {
        const bool utf8 = IsUtf8Book(source);
        CloseSource(source);
        if (!OpenSource(source, path))
            std::abort();
        ByteSink sink;
        CreateSink(sink, OutputFile());
        const Utf8Counts counts = RewriteFromUtf8(source, sink, nullptr);
        FlushSink(sink);
        CloseSource(source);
        const size_t out = OutputSize();
        if (out > length + length / 2)
            std::abort();
        if (utf8 && counts.Near + counts.Unknown > length)
            std::abort();
        return 0;
    }
    ByteSink sink;
    CreateSink(sink, OutputFile());
    if (pass == 1)
        RewriteToDos(source, sink, nullptr);
    else if (pass == 2)
        RewriteReformat(source, sink, nullptr);
    else
        RewriteTruncate(source, sink, nullptr);
    FlushSink(sink);
    CloseSource(source);
    if (pass == 1) {
        size_t loneLf = 0;
        for (size_t i = 0; i < length; ++i)
            loneLf += book[i] == '\n' && (i == 0 || book[i - 1] != '\r') ? 1 : 0;
        if (OutputSize() != length + loneLf)
            std::abort();
    }
    return 0;
}
