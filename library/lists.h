// The book lists: their names, their partner lists and the result lists of a search.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::string_view ListExtension = ".LST";    // the texts shown, one a line
constexpr std::string_view NamesExtension = ".FNS";   // the book file names, parallel

// Entry numbers are 16-bit in both programs.
constexpr uint32_t MaxListEntries = 65535;

struct ListInfo {
    std::string_view Name;      // as the programs spell it
    std::string_view Partner;   // the list whose text is shown beside an entry; empty: none
    size_t MaxEntryLength;      // longest text the tool accepts on entry; 0: computed
    bool Maintained;            // kept by the tool's intake, sorter and editor
};

constexpr ListInfo LibraryLists[] = {
    {"ALLBOOK", "", 74, true},      {"Title", "Author", 30, true},   {"Author", "Title", 30, true},
    {"Subject", "Title", 30, true}, {"Category", "Title", 30, true}, {"Popular", "Title", 0, false},
};

// The list of that name in any letter case, or nullptr.
const ListInfo* FindList(std::string_view name);

// ListDir\NAME.LST and ListDir\NAME.FNS.
std::string ListTextPath(std::string_view listDir, std::string_view listName);
std::string ListNamesPath(std::string_view listDir, std::string_view listName);

// "TMP$" and the instance number in four hexadecimal digits.
constexpr std::string_view ResultListPrefix = "TMP$";
std::string ResultListName(uint16_t instanceNumber);
// The browser knows a result list by the "$" in its fourth character.
bool IsResultList(std::string_view listName);

// A number that differs between readers running at once: the low 16 bits of the
// process id.
uint16_t ProcessInstanceNumber();
