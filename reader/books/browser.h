// The book list browser: a list's entries with their partner texts, paged for plain
// callers and in a drawn box for ANSI callers; a chosen entry becomes a file name.
#pragma once
#include "platform/files/lineindex.h"
#include <cstdint>
#include <string>
#include <string_view>

// 1 to the entry count for the chosen book, 0 for none. The lists are held only while
// the browse opens its files; it reads on from those, so a pair replaced meanwhile does
// not change what the caller sees, and the next browse sees the new one.
uint16_t BrowseList(std::string_view listName, std::string_view partnerName);
// Entry n of the list browsed last, from the names file that browse opened (so it names
// the book whose text was shown), or empty after telling the caller; closes the file.
std::string BrowsedFileName(uint32_t n);

// Line n of ListDir\ListName.FNS, or empty (after telling the caller) when there is none.
std::string EntryFileName(std::string_view listName, uint32_t n);
// The same from `names`, which it opens when it is closed and leaves open, for a run of
// lookups in one list (a search's hits).
std::string EntryFileName(std::string_view listName, uint32_t n, LineFile& names);

// ---- Inside a browse --------------------------------------------------------------

struct BrowseState {
    std::string ListName;
    std::string PartnerName;   // empty: no partner (ALLBOOK)
    LineFile List;             // ListDir\ListName.LST, open for the whole browse
    std::string Line;          // the .LST line read last
    uint16_t EntryCount = 0;
    std::string Page;   // the page being drawn, sent whole by SendPage
};
extern BrowseState Browse;

// A page goes to the caller in one send: the same bytes as entry by entry, for one
// transmit's cost. Whatever else is sent meanwhile (an error's message before the program
// ends) sends what the page has first, so the order stays.
void AddToPage(std::string_view bytes);
void SendPage();

// The partner list's text for entry n of the list browsed, into `text`; empty when the
// list has no partner. A book that the partner list lacks ends the program (exit 1).
void PartnerText(uint32_t n, std::string& text);

// Reads the next .LST line into Browse.Line; a read failure ends the program.
void ReadListLine();
// Closes the .LST and the files behind the partner texts, which stay open through a
// browse once opened.
void CloseBrowseFiles();
// Makes entry n the next .LST line read.
void SeekListLine(uint32_t n);
// Counts the .LST lines (at most 65535); seek before reading on.
uint16_t CountListLines();

uint16_t PlainBrowser();
uint16_t AnsiBrowser();
// The ANSI browser's page of 21 entries from `pageTop`: box, entries, prompt.
void DrawListPage(uint16_t pageTop);

// A typed entry number: true when `typed` is a number from 0 to `entryCount`.
bool TypedEntry(const std::string& typed, uint16_t entryCount, uint16_t& entry);
