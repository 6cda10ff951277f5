// Keeping the full-text index (BOOKS\FULLTEXT.DB) up to date with the books the lists
// name: a book is read again only when its size or time changed, a book no list names
// any more leaves, and the run's changes go in as one transaction. An index that is
// missing, damaged or of another layout, or that has gathered too many lines of books
// gone or changed, is built anew into a file of its own and renamed over the old one.
#pragma once
#include <cstdint>
#include <string>

struct FullTextRun {
    uint32_t Indexed = 0;   // books read into the index this run
    uint32_t Removed = 0;   // books that left it (gone from the lists, or changed)
    uint32_t Books = 0;     // books it answers for after the run
    uint64_t Bytes = 0;     // bytes of text read
    bool Rebuilt = false;   // a new index file was built
    bool Busy = false;      // another run was updating it: nothing done
    std::string Problem;    // not empty when the index could not be updated
};

// Updates the index; never ends the program: a failure leaves the old index as it was
// and says why in `Problem`.
FullTextRun UpdateFullTextIndex();

// The maintenance run's step: updates the index and writes its report line.
void IndexBooksText();
