// Book intake: every book in TEXT that a list lacks is checked and added to that list.
#pragma once
#include <string>
#include <vector>
#include <string_view>

void AddNewBooks();
// The books in TEXT that some list lacks, in the order intake takes them.
std::vector<std::string> NewBookNames();
// The books in every list that are UTF-8 text (taken in before intake converted them):
// named, or with `repair` put through the text check, which converts them.
void CheckListedBooks(bool repair);
void AddBook(std::string_view name);
// True when no line of the list's .FNS equals `name`, ignoring the case of a to z.
bool IsMissingFromList(std::string_view name, int index);
// The sysop's entry for one list, asked until it fits.
std::string AskEntry(std::string_view name, int index);
