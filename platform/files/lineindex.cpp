// Line notes are built by dosfile's own line reading (ReadTextLine, ScanLineStarts), so
// a line starts here exactly where sequential reading starts it: CR, CR LF, Ctrl-Z and
// the lone LF that stays in the text are dosfile's rules, not restated here.
//
// A line is found by its text through a table of line numbers keyed by the texts'
// hashes, each candidate read back and compared, so the table's memory does not depend
// on how long the lines are. It is open-addressed with linear probing and never loses
// an entry; lines are put in in file order, so along any probe run an earlier line
// stands before a later one with the same text, and the first match is the first line.
#include "platform/files/lineindex.h"
#include "platform/files/dospath.h"
#include "platform/files/filestamp.h"
#include "platform/machine/exitchain.h"
#include <algorithm>
#include <array>
#include <functional>
#include <sys/stat.h>
#include <utility>
#include <vector>

struct LineOffsets {
    FileStamp Stamp;   // the file as it was when the notes were taken

    std::vector<uint64_t> Starts;   // offset of line i + 1, for the first MaxIndexedLines
    uint32_t Lines = 0;             // every line, also past the noted ones
    bool Hashed = false;
    // A line number (0 for a free slot) beside the high half of its text's hash, side by
    // side so that a look-up's probe costs one cache line, not two.
    struct Slot {
        uint32_t Line = 0;
        uint32_t Hash = 0;
    };
    std::vector<Slot> Slots;
};

static struct {
    std::array<std::shared_ptr<LineOffsets>, IndexCacheSlots> Slots;   // most recent first
} IndexCache = {};

// Moves slot `at` to the front, keeping the order of the others.
static void MakeRecent(size_t at)
{
    std::rotate(IndexCache.Slots.begin(), IndexCache.Slots.begin() + ptrdiff_t(at),
                IndexCache.Slots.begin() + ptrdiff_t(at) + 1);
}

static uint64_t LineHash(std::string_view text) { return std::hash<std::string_view>{}(text); }

// A table with at least two slots a line, so probe runs stay short.
static void MakeSlots(LineOffsets& index, size_t lines)
{
    size_t size = 16;
    while (size < lines * 2)
        size *= 2;
    index.Slots.assign(size, {});
}

static void PutSlot(LineOffsets& index, uint64_t hash, uint32_t line)
{
    const size_t mask = index.Slots.size() - 1;
    size_t slot = size_t(hash) & mask;
    while (index.Slots[slot].Line != 0)
        slot = (slot + 1) & mask;
    index.Slots[slot] = {line, uint32_t(hash >> 32)};
}

// The table for the noted lines, from their hashes in file order.
static void FillSlots(LineOffsets& index, const std::vector<uint64_t>& hashes)
{
    MakeSlots(index, hashes.size());
    for (size_t n = 0; n < hashes.size(); ++n)
        PutSlot(index, hashes[n], uint32_t(n + 1));
    index.Hashed = true;
}

static void NoteHash(void* hashes, std::string_view text)
{
    static_cast<std::vector<uint64_t>*>(hashes)->push_back(LineHash(text));
}

// One pass for the line starts and, for a file searched by text, the lines' hashes.
static int BuildOffsets(LineFile& file, LineOffsets& index, bool hashed)
{
    if (int status = SeekText(file.Text, 0))
        return status;
    if (!hashed)
        return ScanLineStarts(file.Text, index.Starts, MaxIndexedLines, index.Lines);
    std::vector<uint64_t> hashes;   // of the noted lines, put in the table at the end
    // Room for lines of 8 bytes and more, names with their line ends, so it seldom moves.
    hashes.reserve(std::min<size_t>(size_t(index.Stamp.Size) / 8 + 16, MaxIndexedLines));
    if (int status = ScanLineStarts(file.Text, index.Starts, MaxIndexedLines, index.Lines, NoteHash,
                                    &hashes))
        return status;
    FillSlots(index, hashes);
    return 0;
}

// The notes for the file behind `file`, built when none describe it as it is now.
static int TakeIndex(LineFile& file, bool hashed = false)
{
    if (file.Index)
        return 0;
    struct stat info;
    if (fstat(file.Text.Fd, &info) != 0)
        return DosFileNotOpen;
    for (size_t slot = 0; slot < IndexCache.Slots.size(); ++slot) {
        const std::shared_ptr<LineOffsets>& held = IndexCache.Slots[slot];
        if (held && Describes(held->Stamp, info)) {
            file.Index = held;
            MakeRecent(slot);
            return 0;
        }
    }
    auto index = std::make_shared<LineOffsets>();
    index->Stamp = StampOf(info);
    if (int status = BuildOffsets(file, *index, hashed))
        return status;
    // The file's own stale notes go first, then the least recently used.
    size_t slot = IndexCache.Slots.size() - 1;
    for (size_t i = 0; i < IndexCache.Slots.size(); ++i) {
        const std::shared_ptr<LineOffsets>& held = IndexCache.Slots[i];
        if (held && IsSameFile(held->Stamp, info)) {
            slot = i;
            break;
        }
    }
    IndexCache.Slots[slot] = index;
    MakeRecent(slot);
    file.Index = std::move(index);
    return 0;
}

int OpenLineFile(LineFile& file, std::string_view dosPath)
{
    file.Index.reset();
    return OpenText(file.Text, dosPath);
}

int CloseLineFile(LineFile& file)
{
    file.Index.reset();
    return CloseText(file.Text);
}

int CountFileLines(LineFile& file, uint32_t& count)
{
    count = 0;
    if (int status = TakeIndex(file))
        return status;
    count = file.Index->Lines;
    return 0;
}

int SeekLine(LineFile& file, uint32_t n)
{
    if (int status = TakeIndex(file))
        return status;
    const LineOffsets& index = *file.Index;
    if (n == 0)
        n = 1;
    if (n > index.Lines)
        return SeekText(file.Text, uint64_t(index.Stamp.Size));   // reads give empty lines
    if (n <= index.Starts.size())
        return SeekText(file.Text, index.Starts[n - 1]);
    // Past the noted lines: on from the last one noted.
    if (int status = SeekText(file.Text, index.Starts.back()))
        return status;
    std::string skipped;
    for (uint32_t line = uint32_t(index.Starts.size()); line < n; ++line) {
        if (int status = ReadTextLine(file.Text, skipped, 0))
            return status;
    }
    return 0;
}

int ReadLineAt(LineFile& file, uint32_t n, std::string& line, size_t capacity)
{
    line.clear();
    if (n == 0)
        return 0;
    if (int status = SeekLine(file, n))
        return status;
    return ReadTextLine(file.Text, line, capacity);
}

// For notes taken without the hashes: the same scan BuildOffsets makes, over the noted
// lines only, so both tables hash each line's text as the one scan hands it over.
static int BuildHashes(LineFile& file, LineOffsets& index)
{
    if (int status = SeekText(file.Text, 0))
        return status;
    std::vector<uint64_t> hashes;
    hashes.reserve(index.Starts.size());
    std::vector<uint64_t> starts;   // the same as the noted ones; only the hashes are new
    uint32_t lines = 0;
    if (int status =
            ScanLineStarts(file.Text, starts, index.Starts.size(), lines, NoteHash, &hashes))
        return status;
    FillSlots(index, hashes);
    return 0;
}

int FindLine(LineFile& file, std::string_view text, uint32_t& n)
{
    n = 0;
    if (text.size() > StringCapacity)
        text = text.substr(0, StringCapacity);
    if (int status = TakeIndex(file, true))
        return status;
    LineOffsets& index = *file.Index;
    if (!index.Hashed) {
        if (int status = BuildHashes(file, index))
            return status;
    }
    const uint64_t hash = LineHash(text);
    const size_t mask = index.Slots.size() - 1;
    std::string line;
    for (size_t slot = size_t(hash) & mask; index.Slots[slot].Line != 0; slot = (slot + 1) & mask) {
        const LineOffsets::Slot& candidate = index.Slots[slot];
        if (candidate.Hash != uint32_t(hash >> 32))
            continue;
        if (int status = ReadLineAt(file, candidate.Line, line))
            return status;
        if (line == text) {
            n = candidate.Line;
            return 0;
        }
    }
    if (index.Lines <= index.Starts.size())
        return 0;
    // Past the noted lines the file is read on to its end.
    if (int status = SeekLine(file, uint32_t(index.Starts.size()) + 1))
        return status;
    for (uint32_t number = uint32_t(index.Starts.size()) + 1; !TextEof(file.Text); ++number) {
        if (int status = ReadTextLine(file.Text, line))
            return status;
        if (line == text) {
            n = number;
            return 0;
        }
    }
    return 0;
}

void ForgetLineIndex(std::string_view dosPath)
{
    struct stat info;
    if (stat(HostPath(dosPath).c_str(), &info) != 0)
        return;
    for (std::shared_ptr<LineOffsets>& slot : IndexCache.Slots) {
        if (slot && IsSameFile(slot->Stamp, info))
            slot.reset();
    }
}

void ForgetLineIndexes()
{
    for (std::shared_ptr<LineOffsets>& slot : IndexCache.Slots)
        slot.reset();
}
