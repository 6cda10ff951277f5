/*
 * Lists the opened book list as plain text, a page at a time, and returns the number of the chosen
 * entry, or 0 when the list is empty or the caller quits. The list is read straight through: it is
 * set to its first line once and each page goes on where the last one stopped, so entry numbers
 * must advance in step with the lines read. One key loop handles paging, typed digits and Enter.
 */
#include "library/format.h"
#include "reader/books/browser.h"
#include "reader/books/waits.h"
#include "reader/link/link.h"
#include "reader/session/console_io.h"
#include "reader/session/input.h"
#include "reader/session/state.h"

static constexpr uint16_t PlainPageEntries = 21;
static constexpr size_t PlainTextWidth = 34;   // the partner text starts after it
static constexpr size_t TypedCapacity = 255;

static std::string EntryLine;
static std::string Partner;

static void ListPlainEntry(uint32_t k)
{
    ReadListLine();
    EntryLine = RightAligned(k, 4);
    EntryLine.append(". ");
    if (Browse.PartnerName.empty()) {
        EntryLine.append(Browse.Line);
    } else {
        // Filled with NUL bytes, not blanks: so the original draws it, and a terminal
        // shows NUL as nothing at all.
        EntryLine.append(Browse.Line, 0, PlainTextWidth);
        // A line of 30 characters gets 4 NULs and a longer one was cut to 34 above.
        if (Browse.Line.size() < PlainTextWidth)
            EntryLine.append(PlainTextWidth - Browse.Line.size(), '\0');
        PartnerText(k, Partner);
        EntryLine.append(Partner);
    }
    EntryLine.append("\r\n");
    AddToPage(EntryLine);
}

static void AddPlainPrompt(bool entriesRemain)
{
    if (entriesRemain)
        AddToPage("\r\nType the book number, hit N for the next page, or Q to quit.");
    else
        AddToPage("\r\nType the book number or hit Q to quit.\r\n");
}

// Lists from entry `next` up to a multiple of 21 or the last entry, then the prompt, in
// one send; gives the next.
static uint32_t SendPlainPage(uint32_t next)
{
    // With 50 entries the pages are 1 to 21, 22 to 42 and 43 to 50; the last returns 51, past the
    // count, and from then on N is ignored.
    for (;;) {
        ListPlainEntry(next);
        if (next % PlainPageEntries == 0 || next >= Browse.EntryCount)
            break;
        ++next;
    }
    AddPlainPrompt(next + 1 <= Browse.EntryCount);
    SendPage();
    return next + 1;
}

uint16_t PlainBrowser()
{
    SendString("\r\n\r\n\r\n\r\n");
    if (TextEof(Browse.List.Text)) {
        SendString("      Nothing available.\r\n");
        WaitAnyKey();
        return 0;
    }
    Browse.EntryCount = CountListLines();
    SeekListLine(1);
    uint32_t next = SendPlainPage(1);
    // Kept across page turns: 1, N, 2 and Enter is tried as 12.
    std::string typed;
    for (;;) {
        uint8_t key = WaitInput(false);
        if (key == 'N' || key == 'n') {
            if (next > Browse.EntryCount)
                continue;
            next = SendPlainPage(next);
        } else if (key >= '0' && key <= '9') {
            SendByte(key);
            if (typed.size() < TypedCapacity)
                typed.push_back(char(key));
        } else if (key == 0x08 || key == 0x7F) {
            if (!typed.empty()) {
                typed.pop_back();
                SendString("\b \b");
            }
        } else if (key == '\r') {
            uint16_t entry = 0;
            if (TypedEntry(typed, Browse.EntryCount, entry))
                return entry;
        } else if (key == 'Q' || key == 'q') {
            return 0;
        }
    }
}
