#include "reader/books/search.h"
#include "reader/session/calllog.h"
#include "library/list_commit.h"
#include "library/lists.h"
#include "library/places.h"
#include "platform/machine/exitchain.h"
#include "reader/books/book.h"
#include "reader/books/browser.h"
#include "reader/books/fulltext_search.h"
#include "reader/books/menus.h"
#include "reader/books/waits.h"
#include "reader/link/link.h"
#include "reader/session/console_io.h"
#include "reader/session/display.h"
#include "reader/session/state.h"

// The claim on this reader's result list, held to the end of the run, and the lock on
// the result .LST while it exists.
static FileLock ResultClaim;
static FileLock ResultTextLock;
static uint16_t ClaimedInstance = 0;

// Another reader may hold the result list of this instance number (two nodes whose
// numbers clash): the next free one is taken.
static void ClaimInstance()
{
    if (ResultClaim.Fd >= 0 && ClaimedInstance == InstanceNumber)
        return;
    UnlockFile(ResultClaim);
    uint16_t claimed = InstanceNumber;
    // A list directory that cannot be held fails at the creation of the result files.
    if (ClaimResultList(ResultClaim, ListDir, InstanceNumber, claimed) == 0)
        InstanceNumber = ClaimedInstance = claimed;
}

static TextFile Searched;
static TextFile ResultText;
static TextFile ResultNames;
static LineFile SearchedNames;   // the searched list's .FNS, open through one search

static void Check(int status)
{
    if (status != 0)
        RunError(status);
}

// The result files are rewritten in place at each search: their old line notes go.
static void CloseResults()
{
    Check(CloseText(ResultText));
    Check(CloseText(ResultNames));
    const std::string resultName = ResultListName(InstanceNumber);
    ForgetLineIndex(ListTextPath(ListDir, resultName));
    ForgetLineIndex(ListNamesPath(ListDir, resultName));
}

bool BuildResultList(std::string& listName)
{
    ClaimInstance();
    std::string resultName = ResultListName(InstanceNumber);
    if (ResultClaim.Fd >= 0)
        Check(LockFileExclusive(ResultTextLock, ListTextPath(ListDir, resultName)));
    Check(CreateText(ResultText, ListTextPath(ListDir, resultName)));
    Check(CreateText(ResultNames, ListNamesPath(ListDir, resultName)));
    if (OpenText(Searched, ListTextPath(ListDir, listName)) != 0) {
        SendRun("Sorry, search by " + listName + " is not available.\r\n");
        SendString("Have your sysop run SHELVER.EXE\r\n");
        WaitAnyKey();
        CloseResults();
        return false;
    }
    SendString("\x1b[2JSearch for what (case insensitive): ");
    std::string answer = ReadLine();
    // Opened again under the hold: the tool may have replaced the list while the caller
    // typed, and its texts and names must come from the same pair.
    CloseText(Searched);
    FileLock hold;
    HoldLists(hold, ListDir);
    if (OpenText(Searched, ListTextPath(ListDir, listName)) != 0) {
        ReleaseLists(hold);
        CloseResults();
        listName = resultName;
        return true;
    }
    std::string line;
    uint32_t entry = 0;
    uint32_t found = 0;
    while (!TextEof(Searched)) {
        Check(ReadTextLine(Searched, line));
        ++entry;
        if (!ContainsText(answer, line))
            continue;
        ++found;
        Check(WriteTextLine(ResultText, line));
        Check(WriteTextLine(ResultNames, EntryFileName(listName, entry, SearchedNames)));
    }
    CloseText(Searched);
    CloseLineFile(SearchedNames);
    ReleaseLists(hold);
    CloseResults();
    LogCallEvent("search \"" + answer + "\" in " + listName + ", " + std::to_string(found) +
                 " found");
    listName = resultName;
    return true;
}

// The entry of a book that says the words: its title from the Title list (its file name
// when the list has none) and how many times it says them.
static std::string TextHitEntry(const BookHits& hits, LineFile& titleNames, LineFile& titles)
{
    uint32_t line = 0;
    std::string title;
    if (titleNames.Text.Mode != TextMode::Closed && FindLine(titleNames, hits.Name, line) == 0 &&
        line > 0)
        Check(ReadLineAt(titles, line, title));
    if (title.empty())
        title = hits.Name;
    return title + " (" + std::to_string(hits.Hits) + ")";
}

// The words of the last search in the books' text: the pager steps through their lines.
static std::string TextWords;

// Writes the result list of a search in the books' text, best first. False (after
// telling the caller) when nothing is to be browsed.
static bool BuildTextResultList(std::string& listName)
{
    ClaimInstance();
    std::string resultName = ResultListName(InstanceNumber);
    if (ResultClaim.Fd >= 0)
        Check(LockFileExclusive(ResultTextLock, ListTextPath(ListDir, resultName)));
    Check(CreateText(ResultText, ListTextPath(ListDir, resultName)));
    Check(CreateText(ResultNames, ListNamesPath(ListDir, resultName)));
    SendString("\x1b[2JSearch the books for what words: ");
    std::string answer = ReadLine();
    std::vector<BookHits> found;
    if (!FindInBooks(answer, found)) {
        CloseResults();
        SendString("\r\nSorry, search by text is not available.\r\n");
        SendString("Have your sysop run SHELVER.EXE\r\n");
        WaitAnyKey();
        return false;
    }
    LogCallEvent("search \"" + answer + "\" in the books' text, " + std::to_string(found.size()) +
                 " found");
    if (found.empty()) {
        CloseResults();
        SendString("\r\nNot found.\r\n");
        WaitAnyKey();
        return false;
    }
    FileLock hold;
    HoldLists(hold, ListDir);
    LineFile titleNames;
    LineFile titles;
    if (OpenLineFile(titleNames, ListNamesPath(ListDir, TitleList.Name)) == 0 &&
        OpenLineFile(titles, ListTextPath(ListDir, TitleList.Name)) != 0)
        CloseLineFile(titleNames);
    for (const BookHits& hits : found) {
        Check(WriteTextLine(ResultText, TextHitEntry(hits, titleNames, titles)));
        Check(WriteTextLine(ResultNames, hits.Name));
    }
    CloseLineFile(titleNames);
    CloseLineFile(titles);
    ReleaseLists(hold);
    CloseResults();
    TextWords = answer;
    listName = resultName;
    return true;
}

// The books' text: the result list has no partner (a book the index holds may stand in
// no list but ALLBOOK), and a chosen book opens at its first line that says the words.
static void SearchBooksText()
{
    std::string listName;
    if (!BuildTextResultList(listName)) {
        EraseFile(ListTextPath(ListDir, ResultListName(InstanceNumber)));
        UnlockFile(ResultTextLock);
        return;
    }
    FileLock hold;
    HoldLists(hold, ListDir);
    uint16_t entry = BrowseList(listName, "");
    ReleaseLists(hold);
    EraseFile(ListTextPath(ListDir, listName));
    UnlockFile(ResultTextLock);
    if (entry == 0)
        return;
    std::string name = EntryFileName(listName, entry);
    if (!name.empty())
        OpenBook(name, HitLinesOf(name, TextWords));
}

// A result list shows the partner texts of the list it was searched in.
struct SearchChoice {
    char Key;
    const ListInfo& List;
};

static constexpr SearchChoice SearchChoices[] = {
    {'A', AuthorList},
    {'S', SubjectList},
    {'T', TitleList},
};

void SearchMenu()
{
    ShowDisplayFile("SRCHMENU");
    // The books' text is offered only where the tool has indexed it.
    const bool text = FullTextIndexExists();
    uint8_t key = WaitKeyIn(text ? "\rAFQSTX" : "\rAQSTX");
    if (text && key == 'F') {
        SearchBooksText();
        LastKey = 0;
        return;
    }
    for (const SearchChoice& choice : SearchChoices) {
        if (choice.Key != char(key))
            continue;
        std::string listName(choice.List.Name);
        bool written = BuildResultList(listName);
        uint16_t entry = BrowseList(listName, choice.List.Partner);
        std::string chosen = entry > 0 ? BrowsedFileName(entry) : std::string();
        CloseBrowseFiles();
        // The result .FNS stays until this reader's next search: only the .LST goes.
        if (written)
            EraseFile(ListTextPath(ListDir, listName));
        UnlockFile(ResultTextLock);
        if (entry > 0)
            OpenBook(chosen);
        break;
    }
    LastKey = 0;
}
