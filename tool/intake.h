// Book intake: every book in TEXT that a list lacks is checked and added to that list.
#pragma once
#include <string>
#include <string_view>

void AddNewBooks();
void AddBook(std::string_view name);
// True when no line of the list's .FNS equals `name`, ignoring the case of a to z.
bool IsMissingFromList(std::string_view name, int index);
// The sysop's entry for one list, asked until it fits.
std::string AskEntry(std::string_view name, int index);
