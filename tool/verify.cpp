/*
 * Checks each list's .LST and .FNS files against each other by line count alone, never by content.
 * A missing file is reported and created empty, while a list too long to count is reported and
 * left. Mismatches are only reported, since the counts cannot tell which line is extra or lost.
 */
#include "tool/verify.h"
#include <string>
#include "library/lists.h"
#include "platform/files/dosfile.h"
#include "tool/tool_io.h"
#include "tool/tool_state.h"

uint32_t CountListLines(TextFile& file, bool& more)
{
    uint32_t count = 0;
    std::string line;
    // The limit is tested after the increment, so count stops at exactly MaxListEntries and the
    // loop cannot run past it.
    do {
        CheckIo(ReadTextLine(file, line));
        ++count;
    } while (!TextEof(file) && count < MaxListEntries);
    more = !TextEof(file);
    return count;
}

static void CreateEmpty(const std::string& path)
{
    TextFile file;
    CheckIo(CreateText(file, path));
    CheckIo(CloseText(file));
}

// Counts the lines of an existing file; false when it cannot be opened.
static bool CountFileLines(const std::string& path, uint32_t& count, bool& more)
{
    TextFile file;
    if (OpenText(file, path) != 0)
        return false;
    count = CountListLines(file, more);
    CheckIo(CloseText(file));
    return true;
}

void VerifyList(int index)
{
    const std::string name(LibraryLists[index].Name);
    const std::string textPath = ListTextFile(index);
    const std::string namesPath = ListNamesFile(index);

    uint32_t texts = 0;
    bool more = false;
    if (!CountFileLines(textPath, texts, more)) {
        ProblemLine(name + ".LST not found! Making an empty one...");
        CreateEmpty(textPath);
        // The check goes on with zero descriptions, so an existing .FNS counted at 3 lines is then
        // reported as having more filenames.
        texts = 0;
    } else if (more) {
        ProblemLine("MORE THAN 65535 BOOKS ARE LISTED IN BOOKS\\" + name + ".LST!!");
        return;
    }

    uint32_t names = 0;
    if (!CountFileLines(namesPath, names, more)) {
        ProblemLine(name + ".FNS not found!");
        CreateEmpty(namesPath);
        // The new .FNS is empty, so comparing counts would only add a second message about the
        // same problem.
        return;
    }
    if (more) {
        ProblemLine("MORE THAN 65535 BOOKS ARE LISTED IN BOOKS\\" + name + ".FNS!!");
        return;
    }

    constexpr std::string_view Advice =
        "Edit them seperately as appropriate or delete them and re-enter all books";
    // Equal counts print nothing; 12 names against 10 descriptions take the first branch.
    if (names > texts)
        ProblemLines(name + ".FNS has more filenames than " + name + ".LST has descriptions!",
                     Advice);
    else if (names < texts)
        ProblemLines(name + ".FNS has fewer filenames than " + name + ".LST has descriptions!",
                     Advice);
}

void VerifyLists()
{
    for (int index = 0; index < ListCount; ++index)
        VerifyList(index);
}
