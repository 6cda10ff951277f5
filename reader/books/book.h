// The open book: OpenBook turns a file name into a BookView, logs the opening and hands
// it to the pager that suits the caller's terminal.
#pragma once
#include "platform/files/dosfile.h"
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Line numbers are 32-bit: long novels pass 65535 lines. No line can be numbered this.
constexpr uint32_t NoHighlight = 0xFFFFFFFF;
constexpr uint32_t PageLines = 22;
// Every this many lines the line count notes where the next line starts, so a page far
// from the text's reading place is reached by reading fewer lines than this.
constexpr uint32_t LineMarkStride = 64;

struct BookView {
    std::string FileName;          // as passed in, no directory
    TextFile Text;                 // TextDir\FileName, open for reading
    std::string LineBuffer;        // the line read last
    uint32_t TotalLines = 0;       // filled in by the pager
    uint32_t FilePosition = 0;     // lines read since the text was last rewound
    uint32_t WantedPosition = 0;   // lines to precede the ANSI pager's next page
    uint32_t HighlightLine = NoHighlight;
    bool DrawFromHere = false;   // the next ANSI redraw draws from FilePosition
    // Opened from a search in the books' text: the lines that say the words, in order.
    // The pager opens at the first, and its search with Enter alone goes on to the next.
    std::vector<uint32_t> HitLines;
    size_t NextHit = 0;   // the one the next search goes to
    // LineMarks[k]: the text's offset where line k * LineMarkStride + 1 starts, noted by
    // CountLines.
    std::vector<uint64_t> LineMarks;
};

// With `hitLines`, the book opens at the first of them (not at a bookmark).
void OpenBook(std::string_view fileName, std::vector<uint32_t> hitLines = {});
// Appends the name, upper-cased, to the popularity log as one whole line.
void LogOpening(std::string_view fileName);

// TextDir\FileName.
std::string BookPath(const BookView& book);
// Reads the next line into LineBuffer (empty past the end) and counts it.
void ReadBookLine(BookView& book);
// Reads the text again from its first line.
void RewindBook(BookView& book);
