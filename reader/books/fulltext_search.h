// The reader's questions to the full-text index: which books say the caller's words
// (best first), and on which lines of one book they stand.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BookHits {
    std::string Name;     // as the lists spell it
    uint32_t Lines = 0;   // lines that hold the words
    double Score = 0;     // the lines' bm25 summed: lower is better
};

// True when the list directory holds an index (the search menu's "F" is offered).
bool FullTextIndexExists();

// The books that hold every one of `words` (CP437, as typed) on one line, best first,
// at most MaxListEntries. A book changed since it was indexed is left out. False when the
// index cannot be read (missing, damaged, another layout).
bool FindInBooks(std::string_view words, std::vector<BookHits>& found);

// The lines of `name` that hold the words, in order (empty when the book changed since it
// was indexed, so no line number can be wrong).
std::vector<uint32_t> HitLinesOf(std::string_view name, std::string_view words);
