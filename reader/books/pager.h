// The two book pagers, 22 lines a page: a scrolling one for plain callers and a
// full-screen one for ANSI callers.
#pragma once
#include "reader/books/book.h"
#include <cstdint>
#include <string>
#include <string_view>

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

// The caller's answer to "Search for what", searched for: Enter alone in a book opened from
// the books' text goes on to its next line that says the words; a new text is searched
// from the top, Enter alone the last text again from where the text stands. `searching`
// is sent as the search begins. True when found, with `counter` the line's number and
// `lastSearch` what was searched for.
bool SearchAsAnswered(BookView& book, const std::string& answer, std::string& lastSearch,
                      uint32_t& counter, std::string_view searching);
