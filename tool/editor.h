// The entry editor: one book's five list texts in a form, saved back line by line.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include "tool/tool_state.h"

constexpr size_t EditFieldLength = 75;
constexpr int DoneField = 6;   // fields 1 to 5 are the lists, 6 the "(Done)" row

struct EditedBook {
    uint32_t Position[ListCount] = {};   // 1-based line of the book in each list
    std::string Field[ListCount];
};

void EditEntries();
void EditEntry(std::string_view name);
// Fills `book`, or ends the run with exit code 1 when a list lacks the book.
void LoadEntry(std::string_view name, EditedBook& book);
// Replaces line `position` of list `index`'s .LST with `text`.
void SaveListEntry(int index, uint32_t position, std::string_view text);

// The field that a key moves to from `field`: extended up (72) and down (80), Enter to
// the next one (7 after the last: leave the form). Other keys stay.
int NextField(int field, bool extended, uint8_t key);
