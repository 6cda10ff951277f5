// Where the library's files are and how their paths are spelled.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The reader's defaults (its environment may name others); the tool always uses these.
constexpr std::string_view DefaultListDir = "BOOKS";
constexpr std::string_view DefaultTextDir = "TEXT";
constexpr std::string_view DefaultMarkDir = "MARKS";

// Both programs use this log whatever the reader's list directory is: the tool reads
// no environment, so this is the one place they are sure to share.
constexpr std::string_view PopularLogPath = "BOOKS\\POPULAR.LOG";

// The reader's user index, in the current directory (not in the bookmark directory).
constexpr std::string_view UsersFilePath = "USERS.DAT";

// A directory and a file name joined with one backslash.
std::string JoinPath(std::string_view directory, std::string_view name);

// A bookmark file: the user number in decimal, no extension (MARKS\12 for user 12).
std::string BookmarkFilePath(std::string_view markDir, uint32_t userNumber);

// A list line names a book by a bare file name. One that could reach outside the text
// directory (a path separator, a drive, or "..") is refused, so that a damaged list
// cannot hand a caller some other file on the disk.
bool IsBareFileName(std::string_view name);
