#include "library/lists.h"
#include "library/text.h"
#include "platform/exitchain.h"
#include "platform/speaker.h"
#include "reader/books/book.h"
#include "reader/books/browser.h"
#include "reader/books/menus.h"
#include "reader/books/waits.h"
#include "reader/link/link.h"
#include "reader/session/console_io.h"
#include "reader/session/display.h"
#include "reader/session/state.h"

BrowseState Browse;

// One scratch file for the three passes behind each partner text and for the file
// name lookups, so drawing a page allocates no buffers.
static TextFile Scratch;
static std::string ScratchLine;
static std::string PartnerFileName;

static constexpr uint32_t LibraryErrorDelayMs = 2000;

static void SendSysopHint() { SendString("Have your sysop run SHELVER.EXE\r\n"); }

void ReadListLine()
{
    int status = ReadTextLine(Browse.List, Browse.Line);
    if (status != 0)
        RunError(status);
}

void SkipListLine()
{
    int status = ReadTextLine(Browse.List, Browse.Line, 0);
    if (status != 0)
        RunError(status);
}

void RewindList()
{
    CloseText(Browse.List);
    int status = OpenText(Browse.List, ListTextPath(ListDir, Browse.ListName));
    if (status != 0)
        RunError(status);
}

uint16_t CountListLines()
{
    uint16_t count = 0;
    while (!TextEof(Browse.List) && count < MaxListEntries) {
        SkipListLine();
        ++count;
    }
    return count;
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

// Opens `path` on the scratch file; any failure ends the program.
static void OpenScratch(const std::string& path)
{
    int status = OpenText(Scratch, path);
    if (status != 0)
        RunError(status);
}

static void ReadScratchLine(size_t capacity)
{
    int status = ReadTextLine(Scratch, ScratchLine, capacity);
    if (status != 0)
        RunError(status);
}

void PartnerText(uint32_t n, std::string& text)
{
    text.clear();
    if (Browse.PartnerName.empty())
        return;
    OpenScratch(ListNamesPath(ListDir, Browse.ListName));
    for (uint32_t i = 1; i < n; ++i)
        ReadScratchLine(0);   // only the n-th name is wanted
    ReadScratchLine(StringCapacity);
    PartnerFileName = ScratchLine;
    CloseText(Scratch);

    OpenScratch(ListNamesPath(ListDir, Browse.PartnerName));
    uint32_t k = 0;
    bool found = false;
    while (!found && !TextEof(Scratch)) {
        ReadScratchLine(StringCapacity);
        ++k;
        found = ScratchLine == PartnerFileName;
    }
    CloseText(Scratch);
    if (!found) {
        SendText("Error: " + PartnerFileName + " is missing a description, have your" +
                 " sysop run Shelver\r\n");
        NoteEndingMessage("Error: " + PartnerFileName + " is missing a description");
        Delay(LibraryErrorDelayMs);
        Halt(1);
    }

    OpenScratch(ListTextPath(ListDir, Browse.PartnerName));
    for (uint32_t i = 1; i < k; ++i)
        ReadScratchLine(0);
    ReadScratchLine(StringCapacity);
    CloseText(Scratch);
    text = ScratchLine;
}

std::string EntryFileName(std::string_view listName, uint32_t n)
{
    if (OpenText(Scratch, ListNamesPath(ListDir, listName)) != 0) {
        SendText("Sorry, reading from " + std::string(listName) + " is not available.\r\n");
        SendSysopHint();
        WaitAnyKey();
        return "";
    }
    uint32_t read = 0;
    while (read < n && !TextEof(Scratch)) {
        ReadScratchLine(read + 1 == n ? StringCapacity : 0);
        ++read;
    }
    CloseText(Scratch);
    if (read < n || n == 0) {
        SendString("Sorry, the filename of your choice is missing.\r\n");
        SendSysopHint();
        WaitAnyKey();
        return "";
    }
    return ScratchLine;
}

uint16_t BrowseList(std::string_view listName, std::string_view partnerName)
{
    Browse.ListName = std::string(listName);
    Browse.PartnerName = std::string(partnerName);
    Browse.EntryCount = 0;
    CloseText(Browse.List);   // left open when a library error ended an earlier browse
    if (OpenText(Browse.List, ListTextPath(ListDir, listName)) != 0) {
        SendText("Sorry, list by " + Browse.ListName + " is not available.\r\n");
        SendSysopHint();
        WaitAnyKey();
        return 0;
    }
    uint16_t entry = CallerHasAnsi ? AnsiBrowser() : PlainBrowser();
    CloseText(Browse.List);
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
        uint16_t entry = BrowseList(choice.List.Name, choice.List.Partner);
        if (entry > 0)
            OpenBook(EntryFileName(choice.List.Name, entry));
        break;
    }
    LastKey = 0;
}
