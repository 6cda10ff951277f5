#include "reader/books/search.h"
#include "reader/session/calllog.h"
#include "library/list_commit.h"
#include "library/lists.h"
#include "platform/machine/exitchain.h"
#include "reader/books/book.h"
#include "reader/books/browser.h"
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
        SendText("Sorry, search by " + listName + " is not available.\r\n");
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
    uint8_t key = WaitKeyIn("\rAQSTX");
    for (const SearchChoice& choice : SearchChoices) {
        if (choice.Key != char(key))
            continue;
        std::string listName(choice.List.Name);
        bool written = BuildResultList(listName);
        FileLock hold;   // for the partner texts, as in any list
        HoldLists(hold, ListDir);
        uint16_t entry = BrowseList(listName, choice.List.Partner);
        ReleaseLists(hold);
        // The result .FNS stays until this reader's next search: only the .LST goes.
        if (written)
            EraseFile(ListTextPath(ListDir, listName));
        UnlockFile(ResultTextLock);
        if (entry > 0)
            OpenBook(EntryFileName(listName, entry));
        break;
    }
    LastKey = 0;
}
