#include "library/list_commit.h"
#include "library/lists.h"
#include "library/text.h"
#include <algorithm>
#include "platform/machine/exitchain.h"
#include "platform/machine/speaker.h"
#include "reader/books/book.h"
#include "reader/books/browser.h"
#include "reader/books/menus.h"
#include "reader/books/waits.h"
#include "reader/link/link.h"
#include "reader/session/console_io.h"
#include "reader/session/display.h"
#include "reader/session/state.h"

BrowseState Browse;

// One scratch file for the file name lookups. The three files behind the partner texts
// are opened at the first entry shown and stay open to the end of the browse (the lists
// are held from being replaced meanwhile); each line is found from its file's index, so
// an entry costs its own lines, not a pass over three files.
static LineFile Scratch;
static LineFile JoinNames;      // ListDir\ListName.FNS
static LineFile PartnerNames;   // ListDir\PartnerName.FNS
static LineFile PartnerTexts;   // ListDir\PartnerName.LST
static std::string PartnerFileName;

static constexpr uint32_t LibraryErrorDelayMs = 2000;

static void SendSysopHint() { SendString("Have your sysop run SHELVER.EXE\r\n"); }

static void Check(int status)
{
    if (status != 0)
        RunError(status);
}

void ReadListLine() { Check(ReadTextLine(Browse.List.Text, Browse.Line)); }

void SeekListLine(uint32_t n) { Check(SeekLine(Browse.List, n)); }

uint16_t CountListLines()
{
    uint32_t count = 0;
    Check(CountFileLines(Browse.List, count));
    return uint16_t(std::min<uint32_t>(count, MaxListEntries));
}

bool TypedEntry(const std::string& typed, uint16_t entryCount, uint16_t& entry)
{
    if (typed.empty())
        return false;
    uint32_t value = 0;
    for (char c : typed) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + uint32_t(c - '0');
        if (value > entryCount)
            return false;
    }
    entry = uint16_t(value);
    return true;
}

// Opens `path` on `file` unless it is open already; any failure ends the program.
static void OpenForBrowse(LineFile& file, const std::string& path)
{
    if (file.Text.Mode == TextMode::Closed)
        Check(OpenLineFile(file, path));
}

void CloseBrowseFiles()
{
    CloseLineFile(Browse.List);
    CloseLineFile(JoinNames);
    CloseLineFile(PartnerNames);
    CloseLineFile(PartnerTexts);
}

void PartnerText(uint32_t n, std::string& text)
{
    text.clear();
    if (Browse.PartnerName.empty())
        return;
    OpenForBrowse(JoinNames, ListNamesPath(ListDir, Browse.ListName));
    Check(ReadLineAt(JoinNames, n, PartnerFileName));

    OpenForBrowse(PartnerNames, ListNamesPath(ListDir, Browse.PartnerName));
    uint32_t k = 0;
    Check(FindLine(PartnerNames, PartnerFileName, k));
    if (k == 0) {
        SendRun("Error: " + PartnerFileName + " is missing a description, have your" +
                " sysop run Shelver\r\n");
        NoteEndingMessage("Error: " + PartnerFileName + " is missing a description");
        Delay(LibraryErrorDelayMs);
        Halt(1);
    }

    OpenForBrowse(PartnerTexts, ListTextPath(ListDir, Browse.PartnerName));
    Check(ReadLineAt(PartnerTexts, k, text));
}

std::string EntryFileName(std::string_view listName, uint32_t n, LineFile& names)
{
    if (names.Text.Mode == TextMode::Closed &&
        OpenLineFile(names, ListNamesPath(ListDir, listName)) != 0) {
        SendRun("Sorry, reading from " + std::string(listName) + " is not available.\r\n");
        SendSysopHint();
        WaitAnyKey();
        return "";
    }
    uint32_t count = 0;
    Check(CountFileLines(names, count));
    if (n == 0 || n > count) {
        SendString("Sorry, the filename of your choice is missing.\r\n");
        SendSysopHint();
        WaitAnyKey();
        return "";
    }
    std::string name;
    Check(ReadLineAt(names, n, name));
    return name;
}

std::string EntryFileName(std::string_view listName, uint32_t n)
{
    std::string name = EntryFileName(listName, n, Scratch);
    CloseLineFile(Scratch);
    return name;
}

uint16_t BrowseList(std::string_view listName, std::string_view partnerName)
{
    Browse.ListName = std::string(listName);
    Browse.PartnerName = std::string(partnerName);
    Browse.EntryCount = 0;
    CloseBrowseFiles();   // left open when a library error ended an earlier browse
    if (OpenLineFile(Browse.List, ListTextPath(ListDir, listName)) != 0) {
        SendRun("Sorry, list by " + Browse.ListName + " is not available.\r\n");
        SendSysopHint();
        WaitAnyKey();
        return 0;
    }
    uint16_t entry = CallerHasAnsi ? AnsiBrowser() : PlainBrowser();
    CloseBrowseFiles();
    return entry;
}

struct ListChoice {
    char Key;
    const ListInfo& List;
};

static constexpr ListChoice ListChoices[] = {
    {'A', AuthorList},  {'C', CategoryList}, {'L', AllBookList},
    {'P', PopularList}, {'S', SubjectList},  {'T', TitleList},
};

void ListMenu()
{
    ShowDisplayFile("LISTMENU");
    uint8_t key = WaitKeyIn("\rACLPQSTX");
    for (const ListChoice& choice : ListChoices) {
        if (choice.Key != char(key))
            continue;
        // The maintenance tool replaces no list while the lists are held, so the texts
        // shown and the name chosen come from the same pair.
        FileLock hold;
        HoldLists(hold, ListDir);   // a list directory that cannot be held has no lists
        uint16_t entry = BrowseList(choice.List.Name, choice.List.Partner);
        std::string chosen = entry > 0 ? EntryFileName(choice.List.Name, entry) : std::string();
        ReleaseLists(hold);
        if (entry > 0)
            OpenBook(chosen);
        break;
    }
    LastKey = 0;
}
