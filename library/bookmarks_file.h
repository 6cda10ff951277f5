// Bookmark files: MarkDir\N for user N, eight lines, for each of the four slots the
// book's file name (empty for a free slot) and then the slot's line in decimal (0 for
// a free slot).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

constexpr int MarkFileSlots = 4;
constexpr size_t MarkNameCapacity = 12;   // a DOS 8.3 name

struct MarkRecord {
    std::string FileName;
    uint32_t Line = 0;   // decimal in the file, so files of 16-bit lines still load
};

struct MarkFileResult {
    bool Opened = false;   // false: the file is missing (or cannot be opened)
    int SlotsRead = 0;     // 0 for an empty file
    int Error = 0;         // a DOS error while reading; 106 for a bad number line
};

// Reads slots in order until four are read or the file ends; the slots not read are
// left as they are.
MarkFileResult ReadMarkFile(std::string_view path, MarkRecord (&slots)[MarkFileSlots]);

// Writes the file whole: first to `tempName` in the same directory, forced to disk and
// then renamed over the old file, so a crash leaves the old file or the new one, never
// half of one. Returns 0 or a DOS error (the temporary file is then removed).
int WriteMarkFile(std::string_view markDir, uint32_t userNumber,
                  const MarkRecord (&slots)[MarkFileSlots], std::string_view tempName);

// The same caller on two nodes: `onDisk` (the file as it is now) takes the slots this
// session changed, those where `mine` differs from `loaded` (the file as this session
// read it). A slot the other session changed too keeps its book when mine is an erase;
// a mark of mine then goes to the slot of the same book or to a free slot, and takes
// the slot over only when there is neither.
void MergeMarkSlots(const MarkRecord (&loaded)[MarkFileSlots],
                    const MarkRecord (&mine)[MarkFileSlots], MarkRecord (&onDisk)[MarkFileSlots]);

// Removes a user's bookmark file; a file that is not there is no error.
int EraseMarkFile(std::string_view markDir, uint32_t userNumber);
