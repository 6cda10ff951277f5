// The reader's questions to the full-text index: which books say the caller's words
// (best first), and on which lines of one book they stand.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BookHits {
    std::string Name;    // as the lists spell it
    uint32_t Hits = 0;   // how many times it says the words
    double Score = 0;    // its bm25: lower is better
};

// True when the list directory holds an index (the search menu's "F" is offered).
bool FullTextIndexExists();

// The books that say every one of `words` (CP437, as typed), best first,
// at most MaxListEntries. A book changed since it was indexed is left out. False when the
// index cannot be read (missing, damaged, another layout).
bool FindInBooks(std::string_view words, std::vector<BookHits>& found);

// The lines of `name` on which one of the words (or phrases) begins, in order (empty
// when the book changed since it was indexed, so that no line number can be wrong).
std::vector<uint32_t> HitLinesOf(std::string_view name, std::string_view words);
