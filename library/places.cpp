/*
 * Joins directory and file names with a backslash and tests whether a name is bare; the join
 * checks nothing itself, so a name from outside needs the test first.
 */
#include "library/places.h"
#include "library/format.h"

std::string JoinPath(std::string_view directory, std::string_view name)
{
    std::string path;
    path.reserve(directory.size() + 1 + name.size());
    path.append(directory);
    path.push_back('\\');
    path.append(name);
    return path;
}

std::string BookmarkFilePath(std::string_view markDir, uint32_t userNumber)
{
    return JoinPath(markDir, DecimalText(userNumber));
}

bool IsBareFileName(std::string_view name)
{
    if (name.empty())
        return false;
    if (name.find_first_of("\\/:") != std::string_view::npos)
        return false;
    // Two dots are refused anywhere in the name, so A..B fails too.
    return name.find("..") == std::string_view::npos;
}
