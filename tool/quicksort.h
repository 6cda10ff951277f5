// The tool's quicksort, as both of its sorts are written: middle pivot, two inward scans
// and a swap of whole records. Its exact steps decide the order of records with equal
// keys, which the library's lists show, so it is not replaced by a library sort.
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

// Sorts table[lo..hi] (inclusive). `keyOf(record)` gives the compared key (the pivot is a
// copy); `before(a, b)` is true when key a belongs in front of key b.
template <class Record, class KeyOf, class Before>
void QuickSortRecords(std::vector<Record>& table, ptrdiff_t lo, ptrdiff_t hi, KeyOf keyOf,
                      Before before)
{
    // Each call sorts its range the same way whatever order the ranges are taken in, so
    // the smaller side is sorted by recursion and the larger one by the loop: the result
    // is that of the two recursive calls, with a stack of logarithmic depth.
    while (lo < hi) {
        ptrdiff_t i = lo;
        ptrdiff_t j = hi;
        // A copy, not a reference: the swaps below move the record it was taken from.
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
        const auto pivot = keyOf(table[size_t((lo + hi) / 2)]);
        do {
            while (before(pivot, keyOf(table[size_t(j)])))
                --j;
            while (before(keyOf(table[size_t(i)]), pivot))
                ++i;
            if (i <= j) {
                std::swap(table[size_t(i)], table[size_t(j)]);
                ++i;
                --j;
            }
        } while (i <= j);

        const bool left = lo < j;
        const bool right = i < hi;
        if (left && right) {
            if (j - lo < hi - i) {
                QuickSortRecords(table, lo, j, keyOf, before);
                lo = i;
            } else {
                QuickSortRecords(table, i, hi, keyOf, before);
                hi = j;
            }
        } else if (left) {
            hi = j;
        } else if (right) {
            lo = i;
        } else {
            return;
        }
    }
}
