#include "library/users.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include <string>

// A 32 KB buffer: kept out of the caller's stack, one lookup runs at a time.
static TextFile UsersFile;

// True when the file's last line has no line end (a hand-edited file), so that a new
// record appended as it stands would be glued onto the last caller's name.
static bool LastLineUnended(std::string_view usersPath)
{
    RecordFile file;
    if (OpenRecord(file, usersPath) != 0)
        return false;
    unsigned char block[4096];
    size_t total = 0;
    unsigned char last = 0;
    unsigned char beforeLast = 0;
    size_t got = 0;
    while (ReadBlock(file, block, sizeof block, got) == 0 && got > 0) {
        beforeLast = got >= 2 ? block[got - 2] : last;
        last = block[got - 1];
        total += got;
    }
    CloseRecord(file);
    if (total == 0)
        return false;
    // A CR ends a line, with or without its LF; a lone LF stays in the text of the line.
    if (last == '\r' || (last == '\n' && beforeLast == '\r'))
        return false;
    return true;
}

static int FindOrAddLocked(std::string_view usersPath, std::string_view name, uint16_t& userNumber)
{
    userNumber = 0;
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
        CloseText(UsersFile);
        if (found)
            return 0;
    } else if (status != DosFileNotFound) {
        return status;
    }
    std::string record;
    if (status == 0 && LastLineUnended(usersPath))
        record.append("\r\n");
    record.append(name);
    record.append("\r\n");
    status = AppendWhole(usersPath, record);
    if (status != 0)
        return status;
    ++userNumber;
    return 0;
}

int FindOrAddUser(std::string_view usersPath, std::string_view name, uint16_t& userNumber)
{
    FileLock lock;
    int status = LockFileExclusive(lock, usersPath);
    if (status != 0)
        return status;
    status = FindOrAddLocked(usersPath, name, userNumber);
    UnlockFile(lock);
    return status;
}
