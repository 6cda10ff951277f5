// The alphabetizer: each of the five lists sorted by its texts, file names in step.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

struct ListRecord {
    std::string Text;   // a .LST line, up to 75 characters
    std::string Name;   // the .FNS line of the same number, up to 12
    std::string Key;    // UpperCase(Text), what the sort compares
};

constexpr size_t SortTextLength = 75;
constexpr size_t SortNameLength = 12;
constexpr size_t MaxSortedBooks = 735;

void AlphabetizeLists();

// Sorts table[lo..hi] by text, ignoring the case of a to z, ascending.
void SortByText(std::vector<ListRecord>& table, size_t lo, size_t hi);

// One list: false when the alphabetizer has to stop at it.
bool AlphabetizeList(int index);
