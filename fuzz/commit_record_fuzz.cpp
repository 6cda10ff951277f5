// The list commit's record from fuzzer bytes, found by the recovery a reader or the tool
// runs first: recovery never crashes, touches nothing outside the list directory, and
// never leaves a pair mixed.
//
// Input: byte 0 picks how far a commit had come when it died; the rest is the record
// (TMP$PAIR.CMT). When the record, read as the recovery reads it, is one a replacement
// writes (a list of the table and two temporary names), the library is laid out as that
// commit leaves it at the step byte 0 picks (nothing renamed, the .LST renamed, both
// renamed): the list must come out whole and new. When it is an append's record, the
// list's files are laid out as that append leaves them (nothing, the name, or both lines
// appended): the list must come out whole. Any other record meets the library as it was
// and must leave every list whole (as many entries as names, each its old line). Every
// list starts with three lines in each file;
// a replacement's files have four, so a pair mixed from both shows in its line counts.
#include <dirent.h>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>
#include "library/list_commit.h"
#include "library/lists.h"
#include "library/places.h"
#include "library/text.h"
#include "platform/boot/machine.h"
#include "platform/files/dosfile.h"
#include "platform/files/dospath.h"
#include "tests/support/scratch_dir.h"

namespace {

const char* const ListFiles[] = {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY", "POPULAR"};
const std::string OldTexts = "b\r\nA\r\nc\r\n";
const std::string OldNames = "B.TXT\r\nA.TXT\r\nC.TXT\r\n";
const std::string NewTexts = "A\r\nb\r\nc\r\nd\r\n";
const std::string NewNames = "A.TXT\r\nB.TXT\r\nC.TXT\r\nD.TXT\r\n";
const std::string Sentinel = "not a list\r\n";

void Put(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string Get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void Boot()
{
    static ScratchDir scratch("commit-fuzz");   // removed when the fuzzer ends
    if (!scratch.Made() || chdir(scratch.Path.c_str()) != 0 || mkdir("BOOKS", 0755) != 0 ||
        mkdir("TEXT", 0755) != 0)
        std::abort();
    MachineStartForTest(ClockMode::Fast);
}

// A fresh library: every list old, the sentinels outside the lists, no temporary files.
void LayOut()
{
    for (const char* dir : {"BOOKS", "TEXT"}) {
        DIR* listing = opendir(dir);
        if (listing == nullptr)
            std::abort();
        while (const dirent* entry = readdir(listing)) {
            if (entry->d_name[0] != '.')
                unlink((std::string(dir) + "/" + entry->d_name).c_str());
        }
        closedir(listing);
    }
    for (const char* list : ListFiles) {
        Put(std::string("BOOKS/") + list + ".LST", OldTexts);
        Put(std::string("BOOKS/") + list + ".FNS", OldNames);
    }
    Put("SENTINEL", Sentinel);
    Put("TEXT/BOOK.TXT", Sentinel);
}

// The record's three lines as the recovery reads them.
bool ReadRecord(std::string lines[3])
{
    TextFile file;
    if (OpenText(file, JoinPath(DefaultListDir, CommitRecordName)) != 0)
        return false;
    for (int i = 0; i < 3; ++i)
        ReadTextLine(file, lines[i]);
    CloseText(file);
    return true;
}

// A temporary name as the commit's own files are named: an 8.3 name with the prefix.
bool IsTemporary(const std::string& name)
{
    return IsDosName(name) && name.rfind(TemporaryPrefix, 0) == 0 &&
           UpperCase(name) != CommitRecordName && UpperCase(name) != CommitDraftName;
}

bool AppendOffset(const std::string& line, uint64_t& offset)
{
    if (line.size() < 2 || line.size() > 20 || line[0] != '@')
        return false;
    offset = 0;
    for (char c : line.substr(1)) {
        if (c < '0' || c > '9')
            return false;
        offset = offset * 10 + uint64_t(c - '0');
    }
    return true;
}

// The lines of a file as the readers read them.
std::vector<std::string> LinesOf(const std::string& path)
{
    std::vector<std::string> lines;
    TextFile file;
    if (OpenText(file, path) != 0)
        return lines;
    std::string line;
    while (!TextEof(file) && ReadTextLine(file, line) == 0)
        lines.push_back(line);
    CloseText(file);
    return lines;
}

std::string ListPath(const ListInfo& list, const char* ext)
{
    std::string upper(list.Name);
    for (char& c : upper)
        c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    return "BOOKS/" + upper + ext;
}

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static bool booted = false;
    if (!booted) {
        Boot();
        booted = true;
    }
    LayOut();
    Put("BOOKS/TMP$PAIR.CMT", std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    const int step = data[0] % 3;

    std::string lines[3];
    const bool read = ReadRecord(lines);
    const ListInfo* list = read ? FindList(lines[0]) : nullptr;
    uint64_t textEnd = 0;
    uint64_t namesEnd = 0;
    // Outcomes: 'o' every list old, 'n' the record's list new, 'w' the record's list
    // whole (old, or old with the one entry an append adds, both files alike).
    char outcome = 'o';
    if (list != nullptr && IsTemporary(lines[1]) && IsTemporary(lines[2]) &&
        UpperCase(lines[1]) != UpperCase(lines[2])) {
        // A replacement, died after its record: the renames go .LST first.
        const std::string newText = "BOOKS/" + UpperCase(lines[1]);
        const std::string newNames = "BOOKS/" + UpperCase(lines[2]);
        Put(step >= 1 ? ListPath(*list, ".LST") : newText, NewTexts);
        Put(step >= 2 ? ListPath(*list, ".FNS") : newNames, NewNames);
        outcome = 'n';
    } else if (list != nullptr && AppendOffset(lines[1], textEnd) &&
               AppendOffset(lines[2], namesEnd) && textEnd == OldTexts.size() &&
               namesEnd == OldNames.size()) {
        // An append, died after its record: the name goes in first.
        if (step >= 1)
            Put(ListPath(*list, ".FNS"), OldNames + "D.TXT\r\n");
        if (step >= 2)
            Put(ListPath(*list, ".LST"), OldTexts + "d\r\n");
        outcome = 'w';
    }

    CompleteListCommit(DefaultListDir);

    for (const char* name : ListFiles) {
        const ListInfo* each = FindList(name);
        if (each == nullptr)
            continue;
        const std::string texts = Get(ListPath(*each, ".LST"));
        const std::string names = Get(ListPath(*each, ".FNS"));
        // Old as its readers see it: a cut may take a line end's LF, never a line.
        const std::vector<std::string> textLines = LinesOf(ListPath(*each, ".LST"));
        const std::vector<std::string> nameLines = LinesOf(ListPath(*each, ".FNS"));
        const bool old = textLines == std::vector<std::string>{"b", "A", "c"} &&
                         nameLines == std::vector<std::string>{"B.TXT", "A.TXT", "C.TXT"};
        // Whole: as many entries as names, each the old one of its line (an append's
        // record for several lists may cut another list back by its last entry).
        const std::vector<std::string> oldTexts{"b", "A", "c"};
        const std::vector<std::string> oldNames{"B.TXT", "A.TXT", "C.TXT"};
        const bool whole = textLines.size() == nameLines.size() && textLines.size() <= 3 &&
                           std::equal(textLines.begin(), textLines.end(), oldTexts.begin()) &&
                           std::equal(nameLines.begin(), nameLines.end(), oldNames.begin());
        if (each != list || outcome == 'o')
            Check(old || whole);
        else if (outcome == 'n')
            Check(texts == NewTexts && names == NewNames);
        else
            Check(old || (texts == OldTexts + "d\r\n" && names == OldNames + "D.TXT\r\n"));
    }
    Check(Get("SENTINEL") == Sentinel && Get("TEXT/BOOK.TXT") == Sentinel);
    Check(!Exists("BOOKS/TMP$PAIR.CMT") || outcome == 'o');
    return 0;
}
