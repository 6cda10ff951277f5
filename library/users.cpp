#include "library/users.h"
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"
#include <string>

// A 32 KB buffer: kept out of the caller's stack, one lookup runs at a time.
static TextFile UsersFile;

static int FindOrAddLocked(const FileLock& lock, std::string_view usersPath, std::string_view name,
                           uint32_t& userNumber)
{
    userNumber = 0;
    // Where the text ends, as the count of the users read saw it: the new user's line
    // must be the one his number names.
    uint64_t textEnd = 0;
    int status = OpenText(UsersFile, usersPath);
    if (status == 0) {
        std::string line;
        bool found = false;
        while (!found && !TextEof(UsersFile)) {
            status = ReadTextLine(UsersFile, line);
            if (status != 0) {
                CloseText(UsersFile);
                return status;
            }
            ++userNumber;
            found = line == name;
        }
        textEnd = TextPosition(UsersFile);
        CloseText(UsersFile);
        if (found)
            return 0;
    } else if (status != DosFileNotFound) {
        return status;
    }
    std::string record(name);
    record.append("\r\n");
    status = AppendWholeAt(lock, textEnd, record);
    if (status != 0)
        return status;
    ++userNumber;
    return 0;
}

int FindOrAddUser(std::string_view usersPath, std::string_view name, uint32_t& userNumber)
{
    FileLock lock;
    int status = LockFileExclusive(lock, usersPath);
    if (status != 0)
        return status;
    status = FindOrAddLocked(lock, usersPath, name, userNumber);
    UnlockFile(lock);
    return status;
}
