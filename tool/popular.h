// The popular list: BOOKS\POPULAR.LOG counted per book, most-read first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct HitRecord {
    uint16_t Count = 0;   // stops at 65535
    std::string Name;     // the first 12 characters of a log line
};

constexpr size_t HitNameLength = 12;

void BuildPopularList();

// Counts the log's names in order of first appearance. Blank lines name no book.
std::vector<HitRecord> CountHits(std::string_view logPath, bool& logFound);

// The records of books that are still in the library (named in the list file
// `namesPath`), in the same order; a book taken out has no place on the popular list.
std::vector<HitRecord> KeepLibraryBooks(std::vector<HitRecord> table, std::string_view namesPath);

// The quicksort that decides the order of equal counts; lo and hi index `table` from 0.
void SortByHits(std::vector<HitRecord>& table, size_t lo, size_t hi);
