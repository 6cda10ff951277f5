/*
 * Shows a book list on an ANSI screen page by page and lets the caller pick an entry with a moving
 * marker or by typing its number. AnsiBrowser counts the entries, sends the first page, then
 * loops: it redraws when the marker has left the page, moves the marker and waits for a key. The
 * list, its names and the entry count live in the shared Browse state, so EntryCount must be set
 * before a page is drawn.
 */
#include "library/format.h"
#include "library/lists.h"
#include "library/text.h"
#include "reader/books/browser.h"
#include "reader/books/waits.h"
#include "reader/link/link.h"
#include "reader/session/console_io.h"
#include "reader/session/input.h"
#include "reader/session/state.h"
#include <algorithm>

// Entries fill rows 2 to 22, below the box's top line on row 1.
static constexpr uint16_t AnsiPageEntries = 21;
static constexpr size_t HeadingWidth = 10;
static constexpr size_t TypedCapacity = 255;

static std::string EntryLine;
static std::string Partner;

struct BoxLines {
    std::string Top;
    std::string Bottom;
};

static std::string Heading(std::string text)
{
    // A longer name is not cut, so it pushes the rest of the top line to the right.
    if (text.size() < HeadingWidth)
        text.append(HeadingWidth - text.size(), '\xC4');
    return text;
}

static BoxLines MakeBox()
{
    std::string upperName = UpperCase(Browse.ListName);
    std::string left;
    std::string right;
    char topDivider = '\xC2';
    char bottomDivider = '\xC1';
    if (upperName == UpperCase(AllBookList.Name)) {
        left = right = std::string(HeadingWidth, '\xC4');
        topDivider = bottomDivider = '\xC4';
    } else {
        if (upperName == UpperCase(PopularList.Name))
            left = " Hits \xC4\xC4\xC4\xC4";
        else if (IsResultList(Browse.ListName))
            left = " Found: ";
        else
            left = " " + Browse.ListName + " ";
        left = Heading(left);
        right = Heading(" " + Browse.PartnerName + " ");
    }
    // With headings of 10 columns both edges agree: 1 + 10 + 23 = 34 columns before the divider
    // and 1 + 10 + 25 = 36 after it, as in Bottom.
    BoxLines box;
    box.Top = "\x1b[0;1m\x1b[2J     \xDA\xC4" + left + std::string(23, '\xC4') + topDivider +
              '\xC4' + right + std::string(25, '\xC4') + "\xBF\x1b[32m\r\n";
    box.Bottom = "\x1b[0;1m     \xC0" + std::string(34, '\xC4') + bottomDivider +
                 std::string(36, '\xC4') + "\xD9";
    return box;
}

static void ListAnsiEntry(uint16_t k)
{
    EntryLine = RightAligned(k, 4);
    EntryLine.append(". ");
    EntryLine.append(Browse.Line);
    if (!Browse.PartnerName.empty()) {
        PartnerText(k, Partner);
        // Back to column 1, then 40 to the right: the space lands in column 41, under the divider,
        // so the partner text starts in column 42 however long the line is.
        EntryLine.append("\r\x1b[40C ");
        EntryLine.append(Partner);
    }
    EntryLine.append("\r\n");
    AddToPage(EntryLine);
}

static void AddAnsiPrompt(bool entriesFollow)
{
    if (entriesFollow)
        AddToPage(
            "\r\nType the book number, use arrow keys, hit N for the next page, or Q to quit.");
    else
        AddToPage("\r\nType the book number, use arrow keys, or hit Q to quit.\r\n");
}

// The box, the entries from `pageTop` on (as many as there are, up to a page) and the
// prompt, in one send.
static void SendAnsiPage(const BoxLines& box, uint16_t pageTop)
{
    SeekListLine(pageTop);
    uint32_t last = std::min<uint32_t>(uint32_t(pageTop) + AnsiPageEntries - 1, Browse.EntryCount);
    for (uint32_t k = pageTop; k <= last; ++k) {
        ReadListLine();
        ListAnsiEntry(uint16_t(k));
    }
    AddToPage(box.Bottom);
    // With 50 entries and a page top of 43, last is min(63, 50) = 50, so the prompt leaves out N.
    AddAnsiPrompt(last < Browse.EntryCount);
    SendPage();
}

void DrawListPage(uint16_t pageTop)
{
    BoxLines box = MakeBox();
    AddToPage(box.Top);
    SendAnsiPage(box, pageTop);
}

static bool OnPage(uint16_t entry, uint16_t pageTop)
{
    return entry >= pageTop && uint32_t(entry) <= uint32_t(pageTop) + AnsiPageEntries - 1;
}

uint16_t AnsiBrowser()
{
    BoxLines box = MakeBox();
    // The top goes out before the entries are counted; SendAnsiPage adds only what follows it.
    SendRun(box.Top);
    if (TextEof(Browse.List.Text)) {
        SendString("      Nothing available.\r\n");
        WaitAnyKey();
        return 0;
    }
    Browse.EntryCount = CountListLines();
    SendAnsiPage(box, 1);

    uint16_t cursor = 1;
    uint16_t previousCursor = 1;
    uint16_t pageTop = 1;
    std::string typed;
    for (;;) {
        if (!OnPage(cursor, pageTop)) {
            // Pages start at 1, 22, 43 and so on: entry 21 gives 20 / 21 * 21 + 1 = 1, entry 22
            // gives 22.
            pageTop = uint16_t((cursor - 1) / AnsiPageEntries * AnsiPageEntries + 1);
            DrawListPage(pageTop);
        }
        // Restores the dot the marker covered, unless a page turn took that entry off the screen.
        // This must come before the new marker: when the cursor did not move, both land on the
        // same spot.
        if (OnPage(previousCursor, pageTop)) {
            PositionCursor(uint8_t(previousCursor - pageTop + 2), 5);
            SendString("\x1b[1;32m. ");
        }
        PositionCursor(uint8_t(cursor - pageTop + 2), 5);
        SendString("\x1b[1;33m>>");

        uint8_t key = WaitInput(false);
        switch (UpperChar(key)) {
        case 'A':
        case 'I':
            previousCursor = cursor;
            if (cursor > 1)
                --cursor;
            typed.clear();
            PositionCursor(23, 1);
            SendString("\x1b[K");
            break;
        case 'B':
        case 'M':
            previousCursor = cursor;
            if (cursor < Browse.EntryCount)
                ++cursor;
            typed.clear();
            PositionCursor(23, 1);
            SendString("\x1b[K");
            break;
        case 'N':
            previousCursor = cursor;
            cursor = uint16_t(std::min<uint32_t>(uint32_t(cursor) + 20, Browse.EntryCount));
            break;
        case 'P':
            previousCursor = cursor;
            // Keeps the cursor at 1 or above; entries up to 20 stay where they are.
            if (cursor > 20)
                cursor = uint16_t(cursor - 20);
            break;
        case 'Q':
        case 'X': return 0;
        case '\r': {
            if (typed.empty())
                return cursor;
            uint16_t entry = 0;
            if (TypedEntry(typed, Browse.EntryCount, entry))
                return entry;
            break;
        }
        default:
            if ((key >= '0' && key <= '9') || key == 0x08 || key == 0x7F) {
                // Drawing the marker left the terminal's cursor in the list, so each key first
                // goes back to the end of the typed number.
                PositionCursor(23, uint8_t(std::min<size_t>(typed.size() + 1, 255)));
                SendByte(key);
                if (key >= '0' && key <= '9') {
                    if (typed.size() < TypedCapacity)
                        typed.push_back(char(key));
                } else if (!typed.empty()) {
                    typed.pop_back();
                    SendString(" \b");
                }
            }
            break;
        }
    }
}
