/*
 * Keeps a user's bookmarks in a text file of two lines per slot, a file name and then a decimal
 * line number. Reading and writing share one static file object, so each closes it before
 * returning and the two must not overlap. The merge touches no file: it works on slot arrays the
 * caller has already read.
 */
#include "library/bookmarks_file.h"
#include "library/format.h"
#include "library/places.h"
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"

static TextFile MarkFile;

MarkFileResult ReadMarkFile(std::string_view path, MarkRecord (&slots)[MarkFileSlots])
{
    MarkFileResult result;
    if (OpenText(MarkFile, path) != 0)
        return result;
    result.Opened = true;
    std::string rest;
    // A file that ends between slots is not an error; it just yields fewer slots.
    for (int slot = 0; slot < MarkFileSlots && !TextEof(MarkFile); ++slot) {
        MarkRecord record;
        int status = ReadTextLine(MarkFile, record.FileName, MarkNameCapacity);
        int32_t line = 0;
        if (status == 0)
            status = TryReadTextNumber(MarkFile, line);
        // The number is read as the run time reads one (Readln): the rest of its line
        // goes with it, so the next slot's name starts on the next line.
        if (status == 0)
            status = ReadTextLine(MarkFile, rest, 0);
        // Checked before the cast below, which would turn -1 into 4294967295.
        if (status == 0 && line < 0)
            status = DosInvalidNumber;
        if (status != 0) {
            result.Error = status;
            break;
        }
        record.Line = uint32_t(line);
        slots[slot] = record;
        // Counts only whole slots; later ones keep what the caller put there.
        result.SlotsRead = slot + 1;
    }
    CloseText(MarkFile);
    return result;
}

int WriteMarkFile(std::string_view markDir, uint32_t userNumber,
                  const MarkRecord (&slots)[MarkFileSlots], std::string_view tempName)
{
    std::string tempPath = JoinPath(markDir, tempName);
    int status = CreateText(MarkFile, tempPath);
    if (status != 0)
        return status;
    for (const MarkRecord& slot : slots) {
        if (status == 0)
            status = WriteTextLine(MarkFile, slot.FileName);
        if (status == 0)
            status = WriteTextLine(MarkFile, DecimalText(slot.Line));
    }
    if (status == 0)
        status = CommitText(MarkFile);
    // Closed even after a failed write, but the first error is the one returned.
    int closeStatus = CloseText(MarkFile);
    if (status == 0)
        status = closeStatus;
    // The old file is replaced only once the new one is fully written and closed.
    if (status == 0)
        status = ReplaceFile(tempPath, BookmarkFilePath(markDir, userNumber));
    if (status != 0)
        EraseFile(tempPath);
    return status;
}

static bool SameRecord(const MarkRecord& a, const MarkRecord& b)
{
    return a.FileName == b.FileName && a.Line == b.Line;
}

// Three-way merge, with the result left in `onDisk`. If slot 2 was loaded as A, is B here and C on
// disk, C stays and B moves.
void MergeMarkSlots(const MarkRecord (&loaded)[MarkFileSlots],
                    const MarkRecord (&mine)[MarkFileSlots], MarkRecord (&onDisk)[MarkFileSlots])
{
    bool clash[MarkFileSlots] = {};
    for (int i = 0; i < MarkFileSlots; ++i) {
        if (SameRecord(mine[i], loaded[i]))
            continue;
        if (SameRecord(onDisk[i], loaded[i]) || SameRecord(onDisk[i], mine[i]))
            onDisk[i] = mine[i];
        else
            clash[i] = !mine[i].FileName.empty();
    }
    // A second pass, so that slots emptied by the first can be used.
    for (int i = 0; i < MarkFileSlots; ++i) {
        if (!clash[i])
            continue;
        int place = -1;
        for (int j = 0; j < MarkFileSlots && place < 0; ++j)
            if (onDisk[j].FileName == mine[i].FileName)
                place = j;
        for (int j = 0; j < MarkFileSlots && place < 0; ++j)
            if (onDisk[j].FileName.empty())
                place = j;
        // With no slot of that name and none empty, ours overwrites the disk's.
        onDisk[place < 0 ? i : place] = mine[i];
    }
}

int EraseMarkFile(std::string_view markDir, uint32_t userNumber)
{
    int status = EraseFile(BookmarkFilePath(markDir, userNumber));
    if (status == DosFileNotFound || status == DosPathNotFound)
        return 0;
    return status;
}
