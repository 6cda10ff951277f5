/*
 * Looks up a list in the fixed table and builds the paths of its two files, which share a base
 * name and differ only in extension. A result list is named from a 16-bit number, and claiming one
 * means locking the .FNS path built from that name, so the lock decides which reader owns the
 * number.
 */
#include "library/lists.h"
#include "library/format.h"
#include "library/places.h"
#include "library/text.h"
#include <unistd.h>

const ListInfo* FindList(std::string_view name)
{
    std::string wanted = UpperCase(name);
    for (const ListInfo& list : LibraryLists) {
        if (UpperCase(list.Name) == wanted)
            return &list;
    }
    return nullptr;
}

static std::string ListPath(std::string_view listDir, std::string_view listName,
                            std::string_view extension)
{
    std::string name(listName);
    name.append(extension);
    return JoinPath(listDir, name);
}

std::string ListTextPath(std::string_view listDir, std::string_view listName)
{
    return ListPath(listDir, listName, ListExtension);
}

std::string ListNamesPath(std::string_view listDir, std::string_view listName)
{
    return ListPath(listDir, listName, NamesExtension);
}

std::string ResultListName(uint16_t instanceNumber)
{
    return std::string(TemporaryPrefix) + HexWord(instanceNumber);
}

bool IsResultList(std::string_view listName) { return listName.size() >= 4 && listName[3] == '$'; }

uint16_t ProcessInstanceNumber() { return uint16_t(getpid() & 0xFFFF); }

int ClaimResultList(FileLock& claim, std::string_view listDir, uint16_t first, uint16_t& instance)
{
    // The counter is 32 bits wide so that it can pass 0xFFFF and end the loop. The 16-bit sum
    // wraps: from first = 0xFFFE the numbers run FFFE, FFFF, 0000 and on, each tried once.
    for (uint32_t tried = 0; tried <= 0xFFFF; ++tried) {
        const uint16_t number = uint16_t(first + tried);
        int status = TryLockFileExclusive(claim, ListNamesPath(listDir, ResultListName(number)));
        if (status == 0)
            instance = number;
        if (status != DosLockViolation)
            return status;
    }
    return DosLockViolation;   // every number is held
}
