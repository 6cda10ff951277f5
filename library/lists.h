// The book lists: the one table of their names, partner lists and entry rules that both
// programs walk, and the names of the result lists of a search.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include "platform/files/dosfile.h"

constexpr std::string_view ListExtension = ".LST";    // the texts shown, one a line
constexpr std::string_view NamesExtension = ".FNS";   // the book file names, parallel

// Entry numbers are 16-bit in both programs.
constexpr uint32_t MaxListEntries = 65535;

struct ListInfo {
    std::string_view Name;      // as the programs spell it: the file base name and the label
    std::string_view Partner;   // the list whose text is shown beside an entry; empty: none
    size_t MaxEntryLength;      // longest text the tool accepts on entry; 0: computed
    std::string_view Prompt;    // the tool's word for the entry in its intake question
};

// The maintained lists come first, in the order every step of the tool walks them;
// the popular list, computed from the log, follows them.
constexpr ListInfo LibraryLists[] = {
    {"ALLBOOK", "", 74, "entry for the ALLBOOK list"},
    {"Title", "Author", 30, "title"},
    {"Author", "Title", 30, "author"},
    {"Subject", "Title", 30, "subject"},
    {"Category", "Title", 30, "category"},
    {"Popular", "Title", 0, ""},
};
// Kept by the tool's intake, sorter and editor: the first entries of the table.
constexpr int MaintainedListCount = 5;
inline constexpr const ListInfo& AllBookList = LibraryLists[0];
inline constexpr const ListInfo& TitleList = LibraryLists[1];
inline constexpr const ListInfo& AuthorList = LibraryLists[2];
inline constexpr const ListInfo& SubjectList = LibraryLists[3];
inline constexpr const ListInfo& CategoryList = LibraryLists[4];
inline constexpr const ListInfo& PopularList = LibraryLists[MaintainedListCount];

// The list of that name in any letter case, or nullptr.
const ListInfo* FindList(std::string_view name);

// ListDir\NAME.LST and ListDir\NAME.FNS.
std::string ListTextPath(std::string_view listDir, std::string_view listName);
std::string ListNamesPath(std::string_view listDir, std::string_view listName);

// Every temporary file of either program begins with this (the result lists, the
// tool's sort and save files); no book or list may have a name that begins with it.
constexpr std::string_view TemporaryPrefix = "TMP$";

// "TMP$" and the instance number in four hexadecimal digits.
std::string ResultListName(uint16_t instanceNumber);
// The browser knows a result list by the "$" in its fourth character.
bool IsResultList(std::string_view listName);

// A number that differs between readers running at once where the drop file names no
// node: the low 16 bits of the process id.
uint16_t ProcessInstanceNumber();

// A running reader owns its result list: it holds an exclusive lock on the result .FNS
// (created when missing) for as long as it runs, and on the result .LST while that
// exists. The maintenance tool erases only result files nobody holds. Claims the first
// instance number from `first` on that no other reader holds; gives it in `instance`.
// Returns 0 or a DOS error (the claim is then not held).
int ClaimResultList(FileLock& claim, std::string_view listDir, uint16_t first, uint16_t& instance);
