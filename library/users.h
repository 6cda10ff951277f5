// The reader's user index USERS.DAT: line k holds the name of the caller whose user
// number is k. Lines are only ever appended.
#pragma once
#include <cstdint>
#include <string_view>

// Finds the first line equal to `name` (exact, case-sensitive) and gives its line
// number; a name not found is appended as a new last line. The file is created when
// missing. Several nodes share the index, so the whole find-or-append runs under an
// exclusive lock on the file: two new callers never get the same number. Returns 0 or
// the DOS error of the failed operation.
int FindOrAddUser(std::string_view usersPath, std::string_view name, uint32_t& userNumber);
