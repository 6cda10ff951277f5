// DOS paths on a case-sensitive host. The programs spell one file several ways
// ("Author.LST", "AUTHOR.lst"), so each component is looked up ignoring letter case.
// Nothing is cached: a listing kept between calls would go stale when another program
// adds a file, and the exact spelling is tried with one lstat before any directory scan.
#include "platform/files/dospath.h"
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

static char AsciiUpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

std::string AsciiUpper(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = AsciiUpperChar(c);
    return result;
}

static bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiUpperChar(a[i]) != AsciiUpperChar(b[i]))
            return false;
    }
    return true;
}

static bool EntryExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

static std::string Join(const std::string& base, std::string_view name)
{
    std::string path = base;
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    path.append(name);
    return path;
}

// The entry of `directory` that spells `name` ignoring case; when several do (the host
// allows "a.txt" beside "A.TXT"), the first in byte order, so the choice is repeatable.
static bool FindIgnoringCase(const std::string& directory, std::string_view name,
                             std::string& found)
{
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr)
        return false;
    bool any = false;
    while (const dirent* entry = readdir(dir)) {
        std::string_view candidate(entry->d_name);
        if (!SameIgnoringCase(candidate, name))
            continue;
        if (!any || candidate < std::string_view(found)) {
            found.assign(candidate);
            any = true;
        }
    }
    closedir(dir);
    return any;
}

static void SplitComponents(std::string_view dosPath, std::vector<std::string_view>& parts)
{
    size_t start = 0;
    while (start <= dosPath.size()) {
        size_t end = dosPath.find_first_of("\\/", start);
        if (end == std::string_view::npos)
            end = dosPath.size();
        if (end > start)
            parts.push_back(dosPath.substr(start, end - start));
        start = end + 1;
    }
}

std::string HostPath(std::string_view dosPath)
{
    const bool absolute = !dosPath.empty() && (dosPath[0] == '\\' || dosPath[0] == '/');
    std::string exact(dosPath);
    for (char& c : exact) {
        if (c == '\\')
            c = '/';
    }
    if (!exact.empty() && EntryExists(exact))
        return exact;

    std::vector<std::string_view> parts;
    SplitComponents(dosPath, parts);
    std::string path = absolute ? "/" : "";
    bool missing = false;   // once a component is missing, nothing below it exists
    for (std::string_view part : parts) {
        if (part == "." || part == "..") {
            path = Join(path, part);   // the host resolves these, symbolic links included
            continue;
        }
        if (missing) {
            path = Join(path, AsciiUpper(part));
            continue;
        }
        std::string candidate = Join(path, part);
        if (EntryExists(candidate)) {
            path = std::move(candidate);
            continue;
        }
        std::string found;
        if (FindIgnoringCase(path, part, found)) {
            path = Join(path, found);
            continue;
        }
        missing = true;
        path = Join(path, AsciiUpper(part));
    }
    if (path.empty())
        return ".";
    return path;
}

static bool IsDosNameChar(unsigned char c)
{
    if (c >= 0x80)
        return true;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

static bool IsDosNamePart(std::string_view part, size_t maxLength)
{
    if (part.empty() || part.size() > maxLength)
        return false;
    for (char c : part) {
        if (!IsDosNameChar((unsigned char)c))
            return false;
    }
    return true;
}

bool IsDosName(std::string_view name)
{
    size_t dot = name.find('.');
    if (dot == std::string_view::npos)
        return IsDosNamePart(name, 8);
    return IsDosNamePart(name.substr(0, dot), 8) && IsDosNamePart(name.substr(dot + 1), 3);
}

bool IsSearchableName(std::string_view hostName)
{
    if (!hostName.empty() && hostName[0] == '.')
        return IsDosName(hostName.substr(1));
    return IsDosName(hostName);
}

// The 11 characters of a directory entry's name field: name padded to 8, extension
// padded to 3. In a pattern a "*" fills the rest of its field with "?", and whatever
// follows it in that field is ignored, as DOS does.
static void ToEntryField(std::string_view text, bool pattern, char field[11])
{
    std::memset(field, ' ', 11);
    size_t dot = text.find('.');
    std::string_view name = text.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    auto fill = [pattern](std::string_view part, char* out, size_t width) {
        for (size_t i = 0; i < part.size() && i < width; ++i) {
            if (pattern && part[i] == '*') {
                std::memset(out + i, '?', width - i);
                return;
            }
            out[i] = AsciiUpperChar(part[i]);
        }
    };
    fill(name, field, 8);
    fill(ext, field + 8, 3);
}

bool MatchDosPattern(std::string_view pattern, std::string_view name)
{
    char want[11];
    char have[11];
    ToEntryField(pattern, true, want);
    ToEntryField(name, false, have);
    for (int i = 0; i < 11; ++i) {
        if (want[i] != '?' && want[i] != have[i])
            return false;
    }
    return true;
}
