#include "tool/popular.h"
#include <unordered_map>
#include <unordered_set>
#include "library/format.h"
#include "library/list_commit.h"
#include "library/lists.h"
#include "library/places.h"
#include "platform/files/dosfile.h"
#include "tool/quicksort.h"
#include "tool/tool_io.h"

// Not four hexadecimal digits, so never a reader's result list.
constexpr std::string_view NewNamesName = "TMP$HITS.FNS";
constexpr std::string_view NewCountsName = "TMP$HITS.LST";

std::vector<HitRecord> CountHits(std::string_view logPath, bool& logFound)
{
    std::vector<HitRecord> table;
    TextFile log;
    logFound = OpenText(log, logPath) == 0;
    if (!logFound)
        return table;

    // The table keeps the order of first appearance, which the sort's handling of equal
    // counts depends on; the index only finds a name's record quickly.
    std::unordered_map<std::string, size_t> index;
    std::string name;
    do {
        CheckIo(ReadTextLine(log, name, HitNameLength));
        // A blank line names no book: counted, it would put an empty name on the list,
        // and the reader ends with its library error when it shows that entry.
        if (name.empty())
            continue;
        auto [where, added] = index.try_emplace(name, table.size());
        if (added) {
            table.push_back(HitRecord{1, name});
            continue;
        }
        HitRecord& record = table[where->second];
        if (record.Count < 65535)
            ++record.Count;
    } while (!TextEof(log));
    CheckIo(CloseText(log));
    return table;
}

std::vector<HitRecord> KeepLibraryBooks(std::vector<HitRecord> table, std::string_view namesPath)
{
    std::unordered_set<std::string> library;
    TextFile names;
    if (OpenText(names, namesPath) == 0) {
        std::string name;
        while (!TextEof(names)) {
            CheckIo(ReadTextLine(names, name));
            library.insert(name);
        }
        CheckIo(CloseText(names));
    }
    // Compared exactly, as the reader joins the popular list with its partner.
    std::erase_if(table, [&](const HitRecord& record) { return library.count(record.Name) == 0; });
    return table;
}

void SortByHits(std::vector<HitRecord>& table, size_t lo, size_t hi)
{
    QuickSortRecords(
        table, ptrdiff_t(lo), ptrdiff_t(hi), [](const HitRecord& record) { return record.Count; },
        [](uint16_t a, uint16_t b) { return a > b; });   // highest count first
}

static void WritePopularFiles(const std::vector<HitRecord>& table)
{
    WriteListPair(
        JoinPath(DefaultListDir, NewNamesName), JoinPath(DefaultListDir, NewCountsName), table,
        [](const HitRecord& record) -> const std::string& { return record.Name; },
        [](const HitRecord& record) { return DecimalText(record.Count); });
    CheckIo(CommitListPair(DefaultListDir, PopularList.Name, NewCountsName, NewNamesName));
}

void BuildPopularList()
{
    bool logFound = false;
    std::vector<HitRecord> table = CountHits(PopularLogPath, logFound);
    if (!logFound)
        return;
    // The reader shows a popular entry beside its partner's text and ends the call when
    // the partner lacks the name: the names kept are those the partner list holds.
    table = KeepLibraryBooks(std::move(table), ListNamesPath(DefaultListDir, PopularList.Partner));
    if (table.size() >= 2)
        SortByHits(table, 0, table.size() - 1);
    WritePopularFiles(table);
}
