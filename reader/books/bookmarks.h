// The caller's bookmarks: set by the pagers, used and erased from the main menu,
// loaded with the user record at start-up and written back at the end of the call.
#pragma once
#include <cstdint>
#include <string_view>

// Marks `line` of the book: updates the book's slot, else takes the first free one,
// else refuses (four other books are marked).
void SetBookmark(std::string_view fileName, uint32_t line);

// The name of the temporary file SaveBookmarks writes before renaming it into place.
std::string_view BookmarkTempName();
