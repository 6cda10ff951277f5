// Line notes are built by reading the file with ReadTextLine itself, so a line starts
// here exactly where sequential reading starts it (CR, CR LF, Ctrl-Z and the lone LF
// that stays in the text are dosfile's rules, not restated here). Finding a line by its
// text uses a table of hashes sorted by hash, each candidate read back and compared,
// so its memory does not depend on how long the lines are.
#include "platform/lineindex.h"
#include "platform/exitchain.h"
#include <algorithm>
#include <array>
#include <functional>
#include <sys/stat.h>
#include <utility>
#include <vector>

struct LineOffsets {
    // which file, as it was when the notes were taken
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    struct timespec Modified = {};
    struct timespec Changed = {};

    std::vector<uint64_t> Starts;   // offset of line i + 1, for the first MaxIndexedLines
    uint32_t Lines = 0;             // every line, also past the noted ones
    bool Hashed = false;
    std::vector<std::pair<size_t, uint32_t>> Hashes;   // (hash, line) sorted, noted lines
};

static struct {
    std::array<std::shared_ptr<LineOffsets>, IndexCacheSlots> Slots;   // most recent first
} IndexCache = {};

static bool SameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

static bool Describes(const LineOffsets& index, const struct stat& info)
{
    return index.Device == info.st_dev && index.Inode == info.st_ino &&
           index.Size == info.st_size && SameTime(index.Modified, info.st_mtim) &&
           SameTime(index.Changed, info.st_ctim);
}

// Moves slot `at` to the front, keeping the order of the others.
static void MakeRecent(size_t at)
{
    std::rotate(IndexCache.Slots.begin(), IndexCache.Slots.begin() + ptrdiff_t(at),
                IndexCache.Slots.begin() + ptrdiff_t(at) + 1);
}

static int BuildOffsets(LineFile& file, LineOffsets& index)
{
    if (int status = SeekText(file.Text, 0))
        return status;
    std::string skipped;
    while (!TextEof(file.Text)) {
        if (index.Starts.size() < MaxIndexedLines)
            index.Starts.push_back(TextPosition(file.Text));
        if (int status = ReadTextLine(file.Text, skipped, 0))
            return status;
        if (index.Lines < UINT32_MAX)
            ++index.Lines;
    }
    return 0;
}

// The notes for the file behind `file`, built when none describe it as it is now.
static int TakeIndex(LineFile& file)
{
    if (file.Index)
        return 0;
    struct stat info;
    if (fstat(file.Text.Fd, &info) != 0)
        return DosFileNotOpen;
    for (size_t slot = 0; slot < IndexCache.Slots.size(); ++slot) {
        const std::shared_ptr<LineOffsets>& held = IndexCache.Slots[slot];
        if (held && Describes(*held, info)) {
            file.Index = held;
            MakeRecent(slot);
            return 0;
        }
    }
    auto index = std::make_shared<LineOffsets>();
    index->Device = info.st_dev;
    index->Inode = info.st_ino;
    index->Size = info.st_size;
    index->Modified = info.st_mtim;
    index->Changed = info.st_ctim;
    if (int status = BuildOffsets(file, *index))
        return status;
    // The file's own stale notes go first, then the least recently used.
    size_t slot = IndexCache.Slots.size() - 1;
    for (size_t i = 0; i < IndexCache.Slots.size(); ++i) {
        const std::shared_ptr<LineOffsets>& held = IndexCache.Slots[i];
        if (held && held->Device == info.st_dev && held->Inode == info.st_ino) {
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
        return SeekText(file.Text, uint64_t(index.Size));   // reads give empty lines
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

static size_t LineHash(std::string_view text) { return std::hash<std::string_view>{}(text); }

static int BuildHashes(LineFile& file, LineOffsets& index)
{
    index.Hashes.clear();
    index.Hashes.reserve(index.Starts.size());
    if (int status = SeekText(file.Text, 0))
        return status;
    std::string line;
    for (uint32_t n = 1; n <= index.Starts.size(); ++n) {
        if (int status = ReadTextLine(file.Text, line))
            return status;
        index.Hashes.emplace_back(LineHash(line), n);
    }
    std::sort(index.Hashes.begin(), index.Hashes.end());
    index.Hashed = true;
    return 0;
}

int FindLine(LineFile& file, std::string_view text, uint32_t& n)
{
    n = 0;
    if (text.size() > StringCapacity)
        text = text.substr(0, StringCapacity);
    if (int status = TakeIndex(file))
        return status;
    LineOffsets& index = *file.Index;
    if (!index.Hashed) {
        if (int status = BuildHashes(file, index))
            return status;
    }
    // Candidates of one hash stand in line order, so the first that matches is the
    // first line with the text.
    const size_t hash = LineHash(text);
    auto candidate = std::lower_bound(index.Hashes.begin(), index.Hashes.end(),
                                      std::make_pair(hash, uint32_t(0)));
    std::string line;
    for (; candidate != index.Hashes.end() && candidate->first == hash; ++candidate) {
        if (int status = ReadLineAt(file, candidate->second, line))
            return status;
        if (line == text) {
            n = candidate->second;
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

void ForgetLineIndexes()
{
    for (std::shared_ptr<LineOffsets>& slot : IndexCache.Slots)
        slot.reset();
}
