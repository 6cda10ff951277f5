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

// One scratch file for the file name lookups. Every file a browse reads is opened at its
// start, under the readers' hold on the lists, and read to its end through what was
// opened: the maintenance tool may replace the pairs while the caller browses (it waits
// for no browse), and the open files stay the pairs they were. Each line is found from
// its file's index, so an entry costs its own lines, not a pass over three files.
static LineFile Scratch;
static LineFile JoinNames;      // ListDir\ListName.FNS, also for the entry chosen
static LineFile PartnerNames;   // ListDir\PartnerName.FNS
static LineFile PartnerTexts;   // ListDir\PartnerName.LST
// How each open went: a file that could not be opened fails where it is first read.
static int JoinNamesOpened = 0;
static int PartnerNamesOpened = 0;
static int PartnerTextsOpened = 0;
static std::string PartnerFileName;

static constexpr uint32_t LibraryErrorDelayMs = 2000;

static void SendSysopHint() { SendString("Have your sysop run SHELVER.EXE\r\n"); }

void AddToPage(std::string_view bytes) { Browse.Page.append(bytes); }

void SendPage()
{
    SendRun(Browse.Page);
    Browse.Page.clear();
}

static void Check(int status)
{
    if (status != 0) {
        SendPage();
        RunError(status);
    }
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

// A file opened at the browse's start, as it is first read: one that could not be
// opened ends the program.
static void ReadyForBrowse(const LineFile& file, int opened)
{
    if (file.Text.Mode == TextMode::Closed)
        Check(opened != 0 ? opened : DosFileNotOpen);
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
    ReadyForBrowse(JoinNames, JoinNamesOpened);
    Check(ReadLineAt(JoinNames, n, PartnerFileName));

    ReadyForBrowse(PartnerNames, PartnerNamesOpened);
    uint32_t k = 0;
    Check(FindLine(PartnerNames, PartnerFileName, k));
    if (k == 0) {
        SendPage();
        SendRun("Error: " + PartnerFileName + " is missing a description, have your" +
                " sysop run Shelver\r\n");
        NoteEndingMessage("Error: " + PartnerFileName + " is missing a description");
        Delay(LibraryErrorDelayMs);
        Halt(1);
    }

    ReadyForBrowse(PartnerTexts, PartnerTextsOpened);
    Check(ReadLineAt(PartnerTexts, k, text));
}

static void ReportUnreadableNames(std::string_view listName)
{
    SendRun("Sorry, reading from " + std::string(listName) + " is not available.\r\n");
    SendSysopHint();
    WaitAnyKey();
}

std::string EntryFileName(std::string_view listName, uint32_t n, LineFile& names)
{
    if (names.Text.Mode == TextMode::Closed &&
        OpenLineFile(names, ListNamesPath(ListDir, listName)) != 0) {
        ReportUnreadableNames(listName);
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

// Opens every file the browse reads while the lists are held, so they are one state of
// the library; the list's lines are counted there too, so an entry appended later (whose
// partner lines may not be there yet) is not among those shown. The hold ends here: the
// browse reads on from the files opened.
static int OpenBrowseFiles(std::string_view listName, std::string_view partnerName)
{
    FileLock hold;
    HoldLists(hold, ListDir);   // a list directory that cannot be held has no lists
    const int status = OpenLineFile(Browse.List, ListTextPath(ListDir, listName));
    uint32_t lines = 0;
    // The count leaves the file anywhere; the browser reads from its top. A read error
    // is the browser's to tell.
    if (status == 0 && CountFileLines(Browse.List, lines) == 0)
        SeekText(Browse.List.Text, 0);
    JoinNamesOpened = OpenLineFile(JoinNames, ListNamesPath(ListDir, listName));
    if (!partnerName.empty()) {
        PartnerNamesOpened = OpenLineFile(PartnerNames, ListNamesPath(ListDir, partnerName));
        PartnerTextsOpened = OpenLineFile(PartnerTexts, ListTextPath(ListDir, partnerName));
    }
    ReleaseLists(hold);
    return status;
}

uint16_t BrowseList(std::string_view listName, std::string_view partnerName)
{
    Browse.ListName = std::string(listName);
    Browse.PartnerName = std::string(partnerName);
    Browse.EntryCount = 0;
    CloseBrowseFiles();   // left open when a library error ended an earlier browse
    if (OpenBrowseFiles(listName, partnerName) != 0) {
        CloseBrowseFiles();
        SendRun("Sorry, list by " + Browse.ListName + " is not available.\r\n");
        SendSysopHint();
        WaitAnyKey();
        return 0;
    }
    uint16_t entry = CallerHasAnsi ? AnsiBrowser() : PlainBrowser();
    CloseLineFile(Browse.List);
    CloseLineFile(PartnerNames);
    CloseLineFile(PartnerTexts);
    return entry;
}

std::string BrowsedFileName(uint32_t n)
{
    std::string name;
    if (JoinNames.Text.Mode == TextMode::Closed)
        ReportUnreadableNames(Browse.ListName);
    else
        name = EntryFileName(Browse.ListName, n, JoinNames);
    CloseLineFile(JoinNames);
    return name;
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
        // The texts shown and the name chosen come from the files the browse opened.
        uint16_t entry = BrowseList(choice.List.Name, choice.List.Partner);
        std::string chosen = entry > 0 ? BrowsedFileName(entry) : std::string();
        CloseBrowseFiles();
        if (entry > 0)
            OpenBook(chosen);
        break;
    }
    LastKey = 0;
}
