// Host calls as the DOS files make them: errors turned into the DOS error numbers the
// programs' rules are written against, whole writes, syncs and lock waits.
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

constexpr int DosNotSameDevice = 17;

// ---- Host errors as DOS error numbers ------------------------------------------------

bool ParentDirectoryExists(const std::string& hostPath)
{
    size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos)
        return true;   // the current directory
    std::string parent = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    struct stat info;
    return stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int DosError(int error, IoStep step, const std::string& hostPath)
{
    switch (error) {
    case ENOENT:
        // DOS tells a missing file (2) from a missing directory on the way to it (3).
        return hostPath.empty() || ParentDirectoryExists(hostPath) ? DosFileNotFound
                                                                   : DosPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DosPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case EROFS:
    case ENOTEMPTY:
    case EBUSY:
    case ETXTBSY: return DosAccessDenied;
    case EMFILE:
    case ENFILE: return DosTooManyFiles;
    case EXDEV: return DosNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return step == IoStep::Read ? DosDiskReadError : DosDiskWriteError;
    case EIO: return step == IoStep::Write ? DosDiskWriteError : DosDiskReadError;
    default:
        if (step == IoStep::Read)
            return DosDiskReadError;
        if (step == IoStep::Write)
            return DosDiskWriteError;
        return DosAccessDenied;
    }
}

// A path that names neither a plain file nor a directory (a FIFO, a device, a socket) is
// no file of the library: opening one could wait for ever for a writer, or read without
// end. Reading finds no file there; writing is refused.
int SpecialFileError(int flags)
{
    return (flags & O_ACCMODE) == O_RDONLY ? DosFileNotFound : DosAccessDenied;
}

// A file without any write permission is a DOS read-only file: the attribute holds for
// every user, so a tool the sysop runs as root does not write over it either.
bool ModeIsReadOnly(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// The open itself; the descriptor is looked at again in case the path changed since the
// stat. O_NONBLOCK keeps a FIFO put there meanwhile from waiting for a writer; it stays on
// the plain file, where it changes nothing (a plain file's reads and writes never wait for
// a peer, and locks have their own flag), which saves the two calls that would clear it.
static int OpenUnseenHost(const std::string& hostPath, int flags, int& fd, struct stat* opened)
{
    do {
        fd = open(hostPath.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // ENXIO: a FIFO without a reader, or a device without its driver.
        return errno == ENXIO ? SpecialFileError(flags) : DosError(errno, IoStep::Open, hostPath);
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        int error = errno;
        close(fd);
        fd = -1;
        return DosError(error, IoStep::Open, hostPath);
    }
    if (!S_ISREG(info.st_mode)) {
        bool directory = S_ISDIR(info.st_mode);
        close(fd);
        fd = -1;
        return directory ? DosAccessDenied : SpecialFileError(flags);
    }
    if (opened != nullptr)
        *opened = info;
    return 0;
}

// Opens a host file; a directory is refused as DOS refuses it.
int OpenHost(const std::string& hostPath, int flags, int& fd, struct stat* opened)
{
    fd = -1;
    struct stat info;
    // Looked at first so that a device is never opened at all (opening one may do
    // something of its own).
    if (stat(hostPath.c_str(), &info) == 0)
        return OpenSeenHost(hostPath, flags, info, fd, opened);
    return OpenUnseenHost(hostPath, flags, fd, opened);
}

int OpenSeenHost(const std::string& hostPath, int flags, const struct stat& seen, int& fd,
                 struct stat* opened)
{
    fd = -1;
    if (!S_ISREG(seen.st_mode) && !S_ISDIR(seen.st_mode))
        return SpecialFileError(flags);
    if (S_ISREG(seen.st_mode) && (flags & O_ACCMODE) != O_RDONLY && ModeIsReadOnly(seen.st_mode))
        return DosAccessDenied;
    return OpenUnseenHost(hostPath, flags, fd, opened);
}

int WriteAll(int fd, const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return DosError(errno, IoStep::Write);
        if (written == 0)
            return DosDiskWriteError;
        bytes += written;
        size -= size_t(written);
    }
    return 0;
}

int SyncFd(int fd)
{
    if (fsync(fd) != 0 && errno != EINVAL)   // EINVAL: a pipe or device that cannot sync
        return DosError(errno, IoStep::Write);
    return 0;
}

// Blocks in the kernel until the holder lets go; a signal only restarts the wait.
int WaitForLock(int fd, int operation)
{
    while (flock(fd, operation) != 0) {
        if (errno != EINTR)
            return DosError(errno, IoStep::Open);
    }
    return 0;
}
