// Small files kept in memory while unchanged, and the opening of a file as the directory
// search finds it.
#include "platform/files/keptfiles.h"
#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "platform/files/dosfile.h"
#include "platform/files/dospath.h"
#include "platform/files/filestamp.h"
#include "platform/files/host_io.h"

long long KeptFilesClockAheadNs = 0;

namespace {

struct KeptFile {
    std::string HostPath;
    FileStamp Stamp;
    std::shared_ptr<const std::string> Bytes;
};

struct {
    std::mutex Mutex;
    std::vector<KeptFile> Files;   // the most recently shown first
    size_t Bytes = 0;
} Kept;

void Drop(size_t at)
{
    Kept.Bytes -= Kept.Files[at].Bytes->size();
    Kept.Files.erase(Kept.Files.begin() + ptrdiff_t(at));
}

// The bytes kept of `hostPath` when `info` shows the file as it was kept; a stale copy
// goes.
std::shared_ptr<const std::string> Recall(const std::string& hostPath, const struct stat& info)
{
    std::lock_guard<std::mutex> guard(Kept.Mutex);
    for (size_t i = 0; i < Kept.Files.size(); ++i) {
        if (Kept.Files[i].HostPath != hostPath)
            continue;
        if (!Describes(Kept.Files[i].Stamp, info)) {
            Drop(i);
            return nullptr;
        }
        std::rotate(Kept.Files.begin(), Kept.Files.begin() + ptrdiff_t(i),
                    Kept.Files.begin() + ptrdiff_t(i) + 1);
        return Kept.Files.front().Bytes;
    }
    return nullptr;
}

void Keep(const std::string& hostPath, const FileStamp& stamp,
          const std::shared_ptr<const std::string>& bytes)
{
    std::lock_guard<std::mutex> guard(Kept.Mutex);
    for (size_t i = 0; i < Kept.Files.size(); ++i) {
        if (Kept.Files[i].HostPath == hostPath) {
            Drop(i);
            break;
        }
    }
    Kept.Files.insert(Kept.Files.begin(), KeptFile{hostPath, stamp, bytes});
    Kept.Bytes += bytes->size();
    while (Kept.Bytes > KeptFilesMaxBytes)
        Drop(Kept.Files.size() - 1);
}

// True when the last component is a plain DOS name in capitals: no wildcard, not hidden,
// and, when the host has it in that spelling, the one the search puts first of all its
// spellings (capitals sort before small letters). Any other name is searched for.
bool OpensWithoutSearch(std::string_view dosPath)
{
    size_t slash = dosPath.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? dosPath : dosPath.substr(slash + 1);
    if (!IsDosName(name))
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

std::string SpelledAsGiven(std::string_view dosPath)
{
    std::string host(dosPath);
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

// As the search finds it: the size from the directory entry, then the file opened by name.
int OpenBySearch(RecordFile& file, std::string_view dosPath, uint64_t& size)
{
    SearchRec found;
    if (FindFirst(dosPath, 0, found) != 0)
        return DosNoMoreFiles;
    size = found.Size;
    FindClose(found);
    return OpenRecord(file, dosPath);
}

struct timespec JudgedNow()
{
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    long long ns = (long long)now.tv_nsec + KeptFilesClockAheadNs;
    now.tv_sec += time_t(ns / 1'000'000'000LL);
    now.tv_nsec = long(ns % 1'000'000'000LL);
    if (now.tv_nsec < 0) {
        now.tv_nsec += 1'000'000'000L;
        --now.tv_sec;
    }
    return now;
}

}   // namespace

int OpenFoundRecord(RecordFile& file, std::string_view dosPath, uint64_t& size)
{
    CloseRecord(file);
    size = 0;
    if (!OpensWithoutSearch(dosPath))
        return OpenBySearch(file, dosPath, size);
    std::string host = SpelledAsGiven(dosPath);
    struct stat seen;
    // Missing in this spelling (perhaps there in another), or no plain file: the search
    // gives the answer it always gave.
    if (stat(host.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode))
        return OpenBySearch(file, dosPath, size);
    file.HostPath = host;
    if (std::shared_ptr<const std::string> bytes = Recall(host, seen)) {
        file.Kept = std::move(bytes);
        size = file.Kept->size();
        return 0;
    }
    struct stat opened;
    if (int status = OpenSeenHost(host, O_RDONLY, seen, file.Fd, &opened))
        return status;
    size = uint64_t(opened.st_size);
    if (size > KeptFileMaxBytes)
        return 0;   // read as it is shown
    // The clock is read after the stamp is taken, so a change after the stamp is judged
    // against a time no earlier than its own.
    const struct timespec takenAt = JudgedNow();
    // A file that shrank since its stat shows what is there.
    auto bytes = std::make_shared<std::string>(size_t(size), '\0');
    size_t got = 0;
    int status = ReadBlock(file, bytes->data(), bytes->size(), got);
    close(file.Fd);
    file.Fd = -1;
    if (status != 0)
        return status;
    bytes->resize(got);
    size = got;
    const FileStamp stamp = StampOf(opened);
    if (Settled(stamp, takenAt) && bytes->size() == size_t(opened.st_size))
        Keep(host, stamp, bytes);
    file.Kept = std::move(bytes);
    return 0;
}

size_t KeptFilesBytes()
{
    std::lock_guard<std::mutex> guard(Kept.Mutex);
    return Kept.Bytes;
}

void ForgetKeptFiles()
{
    std::lock_guard<std::mutex> guard(Kept.Mutex);
    Kept.Files.clear();
    Kept.Bytes = 0;
}
