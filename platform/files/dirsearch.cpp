// Directory search as DOS does it: FindFirst/FindNext over the DOS-valid names.
#include "platform/files/dosfile.h"
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/files/dospath.h"
#include "platform/files/host_io.h"
#include "platform/machine/exitchain.h"
#include <algorithm>
#include <dirent.h>

// ---- Directory search ---------------------------------------------------------------

// The host directory a DOS directory part names: "" is the current directory.
static std::string SearchDirectory(std::string_view dosDirectory, bool rooted)
{
    // With the directory part empty, only `rooted` tells the two cases apart: "\\*.TXT" searches
    // "/", while "*.TXT" searches the current directory.
    if (dosDirectory.empty())
        return rooted ? "/" : ".";
    return HostPath(dosDirectory);
}

// Returns 0 with `dir` open, and the caller must then closedir it; on failure `dir` is null and
// the result is a DOS error code.
static int OpenDirectory(const std::string& host, DIR*& dir)
{
    dir = opendir(host.c_str());
    if (dir != nullptr)
        return 0;
    if (errno == ENOENT || errno == ENOTDIR)
        return DosPathNotFound;
    return DosError(errno, IoStep::Open, host);
}

// The name is checked relative to `dirFd`, so the result does not depend on the process's current
// directory. Read-only is set for files alone, from the mode bits or from a failed write-access
// check.
static uint8_t EntryAttributes(int dirFd, const char* name, const struct stat& info)
{
    uint8_t attr = 0;
    if (S_ISDIR(info.st_mode)) {
        attr = FaDirectory;
    } else {
        attr = FaArchive;
        if (ModeIsReadOnly(info.st_mode) || faccessat(dirFd, name, W_OK, 0) != 0)
            attr |= FaReadOnly;
    }
    if (name[0] == '.')
        attr |= FaHidden;
    return attr;
}

// Copies only the visible fields. `to` also carries the running search in Found and Next, and a
// whole-record assignment from a list entry would overwrite them.
static void CopyEntry(const SearchRec& from, SearchRec& to)
{
    to.Name = from.Name;
    to.Attr = from.Attr;
    to.Size = from.Size;
}

// Reads the whole directory at once into a sorted list held by `rec`, then lets FindNext hand out
// the first entry. Later changes in the directory therefore do not disturb a running search.
int FindFirst(std::string_view pattern, uint8_t mask, SearchRec& rec)
{
    // Dropping the old search first means that after any failure below, FindNext reports
    // DosNoMoreFiles instead of going on with stale entries.
    FindClose(rec);
    rec.Name.clear();
    rec.Attr = 0;
    rec.Size = 0;
    // "DATA\\*.TXT" splits at 4 into "DATA" and "*.TXT"; a slash at 0 leaves the directory part
    // empty but marks it as the root.
    size_t slash = pattern.find_last_of("\\/");
    std::string_view dosDirectory;
    std::string_view namePattern = pattern;
    if (slash != std::string_view::npos) {
        dosDirectory = pattern.substr(0, slash);
        namePattern = pattern.substr(slash + 1);
    }
    std::string host = SearchDirectory(dosDirectory, slash == 0);
    DIR* dir = nullptr;
    if (int status = OpenDirectory(host, dir))
        return status;

    // Hidden, system and directory entries are found only when the mask asks for them.
    const uint8_t excluded = uint8_t((FaHidden | FaSysFile | FaDirectory) & ~mask);
    std::vector<std::pair<SearchRec, std::string>> found;   // entry, host name
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (!IsSearchableName(name) || !MatchDosPattern(namePattern, name))
            continue;
        struct stat info;
        // Flags of 0 follow symbolic links, so a link is listed as what it points to.
        if (fstatat(dirfd(dir), name, &info, 0) != 0)
            continue;   // a dangling symbolic link: nothing to open
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            continue;   // a FIFO, a device or a socket is no file (see OpenHost)
        uint8_t attr = EntryAttributes(dirfd(dir), name, info);
        // One excluded bit is enough: a hidden directory needs both FaHidden and FaDirectory in
        // the mask. Read-only and archive never exclude an entry.
        if (attr & excluded)
            continue;
        SearchRec item;
        item.Name = AsciiUpper(name);
        item.Attr = attr;
        // A directory's entry shows size 0 in DOS; the host's block count means nothing.
        if (!S_ISDIR(info.st_mode))
            item.Size = uint64_t(info.st_size);
        found.emplace_back(std::move(item), name);
    }
    closedir(dir);
    if (found.empty())
        return DosNoMoreFiles;
    // Host names that differ only in case get the same upper-cased name; the host name then breaks
    // the tie, so the order does not depend on readdir.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        return a.first.Name != b.first.Name ? a.first.Name < b.first.Name : a.second < b.second;
    });
    rec.Found = std::make_shared<std::vector<SearchRec>>();
    rec.Found->reserve(found.size());
    for (auto& item : found)
        rec.Found->push_back(std::move(item.first));
    rec.Next = 0;
    return FindNext(rec);
}

int FindNext(SearchRec& rec)
{
    if (!rec.Found)
        return DosNoMoreFiles;
    // The end of the list also ends the search; the name, attributes and size of the last entry
    // stay in `rec`.
    if (rec.Next >= rec.Found->size()) {
        FindClose(rec);
        return DosNoMoreFiles;
    }
    CopyEntry((*rec.Found)[rec.Next], rec);
    ++rec.Next;
    return 0;
}

void FindClose(SearchRec& rec)
{
    rec.Found.reset();
    rec.Next = 0;
}

// Lists what FindFirst passes over because IsSearchableName refuses it. `names` is left empty on
// failure.
int ListNonDosNames(std::string_view dosDirectory, std::vector<std::string>& names)
{
    names.clear();
    DIR* dir = nullptr;
    if (int status = OpenDirectory(SearchDirectory(dosDirectory, false), dir))
        return status;
    while (const dirent* entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        if (!IsSearchableName(name))
            names.emplace_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return 0;
}
