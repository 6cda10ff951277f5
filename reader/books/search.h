// The list search: entries of Author, Title or Subject whose text holds the caller's
// text become a temporary result list, browsed like any other list.
#pragma once
#include <string>

// Writes ListDir\TMP$XXXX.LST and .FNS for a search in `listName`; when the searched
// list could be read, `listName` becomes the result list's name and the result is true.
bool BuildResultList(std::string& listName);
