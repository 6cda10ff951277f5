// The text format checker: a new book gets CP437 text (a UTF-8 one is converted), CR LF
// line ends and lines of at most 79 characters, repaired through TEXT\TMP$ADD.TMP.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include "platform/files/dosfile.h"

constexpr size_t StreamBlockSize = 32768;

// The buffered reader: the size comes from the open file, and the end is taken from it
// (a failed block read leaves the buffer as the read delivered it). Sizes and places are
// 64-bit: a book past 4 GiB is read to its last byte.
struct ByteSource {
    RecordFile File;
    uint64_t Size = 0;
    uint64_t Position = 0;   // bytes handed out
    uint64_t Loaded = 0;     // the Position at which the next block is read
    bool AtEnd = true;
    std::unique_ptr<uint8_t[]> Buffer;
};

bool OpenSource(ByteSource& source, std::string_view dosPath);
void LoadNextBlock(ByteSource& source);
void CloseSource(ByteSource& source);

// Inline: the rewrites take every byte of a book through here.
inline uint8_t ReadSourceByte(ByteSource& source)
{
    const uint8_t byte = source.Buffer[source.Position % StreamBlockSize];
    ++source.Position;
    if (source.Position == source.Size)
        source.AtEnd = true;
    else if (source.Position == source.Loaded)
        LoadNextBlock(source);
    return byte;
}

// The loaded bytes not handed out yet, for a pass that takes a run of them at once (at
// least one unless the source is at its end).
inline size_t SourceRun(const ByteSource& source, const uint8_t*& bytes)
{
    const uint64_t end = source.Loaded < source.Size ? source.Loaded : source.Size;
    bytes = source.Buffer.get() + source.Position % StreamBlockSize;
    return size_t(end - source.Position);
}

// Hands out `count` bytes of the run SourceRun gave.
inline void SkipSource(ByteSource& source, size_t count)
{
    source.Position += uint64_t(count);
    if (source.Position == source.Size)
        source.AtEnd = true;
    else if (source.Position == source.Loaded)
        LoadNextBlock(source);
}

// The buffered writer. A failed write erases what the sink wrote, so no half-written
// file is left behind, and ends the run with its DOS error.
struct ByteSink {
    RecordFile File;
    std::string Path;
    uint16_t Fill = 0;
    std::unique_ptr<uint8_t[]> Buffer;
};

void CreateSink(ByteSink& sink, std::string_view dosPath);
void WriteSinkBlock(ByteSink& sink);   // the full buffer to the file
void FlushSink(ByteSink& sink);        // writes the rest, commits to disk and closes

inline void WriteSinkByte(ByteSink& sink, uint8_t byte)
{
    sink.Buffer[sink.Fill] = byte;
    ++sink.Fill;
    if (sink.Fill == StreamBlockSize)
        WriteSinkBlock(sink);
}

inline void WriteSinkBytes(ByteSink& sink, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        const size_t room = StreamBlockSize - sink.Fill;
        const size_t now = count < room ? count : room;
        std::memcpy(sink.Buffer.get() + sink.Fill, bytes, now);
        sink.Fill = uint16_t(sink.Fill + now);
        bytes += now;
        count -= now;
        if (sink.Fill == StreamBlockSize)
            WriteSinkBlock(sink);
    }
}

enum class RepairKind { Truncate, Reformat };
// The reformat-or-truncate question, one key at a time: R or T choose; any other key
// keeps the question open until the ticks have passed the limit, and then reformats
// (it keeps all of the text).
enum class RepairAnswer { KeepWaiting, Reformat, Truncate };
RepairAnswer NextRepairAnswer(uint8_t key, uint16_t ticksWaited);

// The three rewrites, from an open source (read from its start) into a created sink.
// `progress` is called with the bytes left whenever they are a multiple of 1000.
using ProgressFn = void (*)(uint64_t remaining);
void RewriteToDos(ByteSource& source, ByteSink& sink, ProgressFn progress);      // pass A
void RewriteReformat(ByteSource& source, ByteSink& sink, ProgressFn progress);   // pass B
void RewriteTruncate(ByteSource& source, ByteSink& sink, ProgressFn progress);   // pass C

// Pass D, before the others: a UTF-8 book into CP437, each character its CP437 byte or
// its near form from the transliteration table, "?" for the rest.
struct Utf8Counts {
    uint32_t Near = 0;      // characters written as a near form (or dropped: a mark)
    uint32_t Unknown = 0;   // characters written as "?"
};
Utf8Counts RewriteFromUtf8(ByteSource& source, ByteSink& sink, ProgressFn progress);
// True when the rest of the book, read from an open source, is valid UTF-8 holding at
// least one multi-byte character (a byte-order mark is one). Anything else is taken
// for CP437 as it stands: no guessing.
bool IsUtf8Book(ByteSource& source);

void CheckTextFormat(std::string_view name);
// True when the book at `bookPath` is read-only as DOS has it: no repair replaces it.
bool IsReadOnlyBook(const std::string& bookPath);
