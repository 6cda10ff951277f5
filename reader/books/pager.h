// The two book pagers, 22 lines a page: a scrolling one for plain callers and a
// full-screen one for ANSI callers.
#pragma once
#include "reader/books/book.h"
#include <cstdint>
#include <string>

// The book's line count (an empty file counts as one line), read through a second
// handle so the open text keeps its place; notes the book's LineMarks on the way.
uint32_t CountLines(BookView& book);

void PlainPager(BookView& book);
void AnsiPager(BookView& book);
// Brings the ANSI screen up to WantedPosition with as little sending as it can.
void AnsiRedraw(BookView& book);

// What both pagers search for when the caller answers with Enter alone.
constexpr const char* NoSearchYet = "*END*";

// Reads on from the text's position until a line contains `pattern` or the text ends.
// `counter` counts the lines read; true when the last one read holds the pattern.
bool SearchBook(BookView& book, const std::string& pattern, uint32_t& counter);

// A book opened from a search in the books' text, at its next line that says the words:
// true with `counter` that line's number (the text is left where it stands); false when
// none is left or the book was not opened so. Each call moves on by one.
bool NextHitLine(BookView& book, uint32_t& counter);

// The caller's answer to "Search for what": a new text searches from the top (the book
// is rewound, `counter` 0); Enter alone searches `lastSearch` again from where the text
// stands (`counter` is the current position). Returns the pattern to search for.
std::string ChooseSearch(BookView& book, const std::string& answer, const std::string& lastSearch,
                         uint32_t& counter);
