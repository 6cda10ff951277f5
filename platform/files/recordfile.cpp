// Record files: untyped files read and written in blocks.
#include "platform/files/dosfile.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/files/dospath.h"
#include "platform/files/host_io.h"
#include "platform/machine/exitchain.h"

// ---- Record files -------------------------------------------------------------------

static int OpenRecordMode(RecordFile& file, std::string_view dosPath, int flags)
{
    // Whatever the file held goes first: kept bytes left in place would be served by ReadBlock
    // ahead of the new descriptor.
    CloseRecord(file);
    file.HostPath = HostPath(dosPath);
    return OpenHost(file.HostPath, flags, file.Fd);
}

int OpenRecord(RecordFile& file, std::string_view dosPath)
{
    return OpenRecordMode(file, dosPath, O_RDONLY);
}

int CreateRecord(RecordFile& file, std::string_view dosPath)
{
    return OpenRecordMode(file, dosPath, O_RDWR | O_CREAT | O_TRUNC);
}

int ReadBlock(RecordFile& file, void* buffer, size_t size, size_t& got)
{
    got = 0;
    if (file.Kept) {
        // KeptAt never passes the kept size, so the subtraction cannot wrap: with 100 bytes kept
        // and 90 read, a request for 32 gets 10, the next one 0.
        got = std::min(size, file.Kept->size() - file.KeptAt);
        std::memcpy(buffer, file.Kept->data() + file.KeptAt, got);
        file.KeptAt += got;
        return 0;
    }
    if (file.Fd < 0)
        return DosFileNotOpen;
    char* bytes = static_cast<char*>(buffer);
    // One read may return less than asked, so a short `got` with status 0 means the end of the
    // file.
    while (got < size) {
        ssize_t n = read(file.Fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return DosError(errno, IoStep::Read);
        if (n == 0)
            break;
        got += size_t(n);
    }
    return 0;
}

int WriteBlock(RecordFile& file, const void* buffer, size_t size)
{
    // A file served from kept bytes has no descriptor, so a write to it is refused here.
    if (file.Fd < 0)
        return DosFileNotOpen;
    return WriteAll(file.Fd, buffer, size);
}

int CommitRecord(RecordFile& file)
{
    if (file.Fd < 0)
        return DosFileNotOpen;
    return SyncFd(file.Fd);
}

int CloseRecord(RecordFile& file)
{
    // Cleared before the descriptor test, since a file with kept bytes returns there.
    file.Kept.reset();
    file.KeptAt = 0;
    if (file.Fd < 0)
        return 0;
    int status = 0;
    if (close(file.Fd) != 0 && errno != EINTR)
        status = DosError(errno, IoStep::Write);
    // Given up even when close fails, so a second call cannot close a number since reused.
    file.Fd = -1;
    return status;
}

int RecordSize(RecordFile& file, uint64_t& size)
{
    size = 0;
    // The whole size, however far KeptAt has moved.
    if (file.Kept) {
        size = file.Kept->size();
        return 0;
    }
    if (file.Fd < 0)
        return DosFileNotOpen;
    struct stat info;
    if (fstat(file.Fd, &info) != 0)
        return DosError(errno, IoStep::Read);
    size = uint64_t(info.st_size);
    return 0;
}
