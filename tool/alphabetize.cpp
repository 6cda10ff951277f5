/*
 * Sorts the book lists one after another; each list is a pair of files whose lines belong together
 * by number. AlphabetizeList reads names and then texts into one table, refuses a pair that does
 * not match, sorts by the upper-cased text and hands the table to WriteSorted. Nothing is written
 * before the checks have passed, so a refused list keeps its files as they were.
 */
#include "tool/alphabetize.h"
#include "library/list_commit.h"
#include "library/places.h"
#include "library/text.h"
#include "platform/console/console.h"
#include "platform/files/dosfile.h"
#include "tool/quicksort.h"
#include "tool/tool_io.h"
#include "tool/tool_state.h"

// Not four hexadecimal digits, so never a reader's result list.
constexpr std::string_view SortedTextName = "TMP$SORT.LST";
constexpr std::string_view SortedNamesName = "TMP$SORT.FNS";

void SortByText(std::vector<ListRecord>& table, size_t lo, size_t hi)
{
    // std::string compares its bytes as unsigned values, and a prefix sorts first.
    QuickSortRecords(
        table, ptrdiff_t(lo), ptrdiff_t(hi),
        [](const ListRecord& record) -> const std::string& { return record.Key; },
        [](const std::string& a, const std::string& b) { return a < b; });
}

// Opens a list file that exists and holds something; false otherwise.
static bool OpenFilled(TextFile& file, const std::string& path)
{
    if (OpenText(file, path) != 0)
        return false;
    if (!TextEof(file))
        return true;
    // Closed here because the callers return at once on false; after true the closing is up to
    // them.
    CheckIo(CloseText(file));
    return false;
}

static void WriteSorted(int index, const std::vector<ListRecord>& table)
{
    // The texts go out as they were read, not as their upper-cased keys, so sorting leaves the
    // spelling alone.
    WriteListPair(
        JoinPath(DefaultListDir, SortedTextName), JoinPath(DefaultListDir, SortedNamesName), table,
        [](const ListRecord& record) -> const std::string& { return record.Text; },
        [](const ListRecord& record) -> const std::string& { return record.Name; });
    CheckIo(
        CommitListPair(DefaultListDir, LibraryLists[index].Name, SortedTextName, SortedNamesName));
}

bool AlphabetizeList(int index)
{
    const std::string name(LibraryLists[index].Name);
    WriteString(name);
    ClrEol();
    WriteString("\r");

    std::vector<ListRecord> table;
    TextFile file;
    if (!OpenFilled(file, ListNamesFile(index)))
        return false;
    std::string line;
    while (!TextEof(file) && table.size() < MaxSortedBooks) {
        CheckIo(ReadTextLine(file, line, SortNameLength));
        table.push_back(ListRecord{"", line, ""});
    }
    // A list of exactly 735 books passes; with 736, one line is still unread here.
    const bool tooMany = !TextEof(file);
    CheckIo(CloseText(file));
    if (tooMany) {
        ProblemLine(name + " contains more than 735 books! Cannot alphabetize.");
        return false;
    }

    if (!OpenFilled(file, ListTextFile(index)))
        return false;
    size_t texts = 0;
    // Texts beyond the table are only counted, which is enough to show a mismatch: with at most
    // 735 names, reading can stop at 736 texts.
    while (!TextEof(file) && texts <= MaxSortedBooks) {
        CheckIo(ReadTextLine(file, line, SortTextLength));
        if (texts < table.size()) {
            table[texts].Text = line;
            table[texts].Key = UpperCase(line);
        }
        ++texts;
    }
    CheckIo(CloseText(file));
    if (texts != table.size()) {
        ProblemLines("Because " + name + ".LST and " + name +
                         ".FNS have different numbers of books,",
                     "Alphabetization would result in lost entries. Please revise your lists.");
        return false;
    }

    // The subtraction cannot wrap below zero, as OpenFilled refuses an empty names file: a single
    // book gives 0 to 0.
    SortByText(table, 0, table.size() - 1);
    WriteSorted(index, table);
    return true;
}

void AlphabetizeLists()
{
    for (int index = 0; index < ListCount; ++index) {
        if (!AlphabetizeList(index))
            break;
    }
    ClrEol();
}
