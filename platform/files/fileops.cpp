// File-system operations on DOS names: existence, directories, erase, rename and replace,
// and the flock locks on files and directories.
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

static int LockWholeDirectory(FileLock& lock, std::string_view dosDirectory, bool exclusive,
                              bool wait)
{
    UnlockFile(lock);
    std::string host = HostPath(dosDirectory);
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return DosError(errno, IoStep::Open, host);
    const int operation = exclusive ? LOCK_EX : LOCK_SH;
    int status = 0;
    if (wait)
        status = WaitForLock(fd, operation);
    else if (flock(fd, operation | LOCK_NB) != 0)
        status = errno == EWOULDBLOCK ? DosLockViolation : DosError(errno, IoStep::Open);
    if (status != 0) {
        close(fd);
        return status;
    }
    lock.Fd = fd;
    return 0;
}

int LockDirectory(FileLock& lock, std::string_view dosDirectory, bool exclusive)
{
    return LockWholeDirectory(lock, dosDirectory, exclusive, true);
}

int TryLockDirectory(FileLock& lock, std::string_view dosDirectory, bool exclusive)
{
    return LockWholeDirectory(lock, dosDirectory, exclusive, false);
}

int SyncDirectory(std::string_view dosDirectory)
{
    std::string host = HostPath(dosDirectory);
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return DosError(errno, IoStep::Open, host);
    int status = SyncFd(fd);
    close(fd);
    return status;
}

// ---- The file system ----------------------------------------------------------------

static bool HostStat(std::string_view dosPath, struct stat& info)
{
    return stat(HostPath(dosPath).c_str(), &info) == 0;
}

bool FileExists(std::string_view dosPath)
{
    struct stat info;
    return HostStat(dosPath, info) && S_ISREG(info.st_mode);
}

bool DirectoryExists(std::string_view dosPath)
{
    struct stat info;
    return HostStat(dosPath, info) && S_ISDIR(info.st_mode);
}

int MakeDirectory(std::string_view dosPath)
{
    std::string host = HostPath(dosPath);
    if (mkdir(host.c_str(), 0777) != 0)
        return DosError(errno, IoStep::Open, host);
    return 0;
}

int EraseFile(std::string_view dosPath)
{
    std::string host = HostPath(dosPath);
    struct stat info;
    if (lstat(host.c_str(), &info) != 0)
        return DosError(errno, IoStep::Open, host);
    if (S_ISDIR(info.st_mode))
        return DosAccessDenied;   // DOS erases files only
    if (unlink(host.c_str()) != 0)
        return DosError(errno, IoStep::Open, host);
    return 0;
}

int RenameFile(std::string_view fromDos, std::string_view toDos)
{
    std::string from = HostPath(fromDos);
    struct stat info;
    if (lstat(from.c_str(), &info) != 0)
        return DosError(errno, IoStep::Open, from);
    std::string to = HostPath(toDos);
    // RENAME_NOREPLACE makes "fails when the new name exists" hold against a racing
    // creator too; file systems without it get the check and the rename apart.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return DosError(errno, IoStep::Open, to);
    if (lstat(to.c_str(), &info) == 0)
        return DosAccessDenied;
    if (rename(from.c_str(), to.c_str()) != 0)
        return DosError(errno, IoStep::Open, to);
    return 0;
}

int ReplaceFile(std::string_view fromDos, std::string_view toDos)
{
    std::string from = HostPath(fromDos);
    struct stat info;
    if (lstat(from.c_str(), &info) != 0)
        return DosError(errno, IoStep::Open, from);
    std::string to = HostPath(toDos);
    if (rename(from.c_str(), to.c_str()) != 0)
        return DosError(errno, IoStep::Open, to);
    return 0;
}

// True while the locked descriptor is still the file the path names: a file erased
// (and perhaps made anew) between the open and the lock would hold no one off.
static bool StillNamed(int fd, const std::string& host)
{
    struct stat held;
    struct stat named;
    return fstat(fd, &held) == 0 && stat(host.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

static int LockNamedFile(FileLock& lock, std::string_view dosPath, bool wait)
{
    UnlockFile(lock);
    std::string host = HostPath(dosPath);
    for (;;) {
        int status = OpenHost(host, O_RDWR | O_CREAT, lock.Fd);
        if (status == DosAccessDenied)
            status = OpenHost(host, O_RDONLY, lock.Fd);   // flock needs no write access
        if (status != 0)
            return status;
        if (wait) {
            status = WaitForLock(lock.Fd);
        } else if (flock(lock.Fd, LOCK_EX | LOCK_NB) != 0) {
            status = errno == EWOULDBLOCK ? DosLockViolation : DosError(errno, IoStep::Open);
        }
        if (status == 0 && StillNamed(lock.Fd, host))
            return 0;
        close(lock.Fd);
        lock.Fd = -1;
        if (status != 0)
            return status;
        // Erased while we waited: the lock belongs on the file of that name now.
    }
}

int LockFileExclusive(FileLock& lock, std::string_view dosPath)
{
    return LockNamedFile(lock, dosPath, true);
}

int TryLockFileExclusive(FileLock& lock, std::string_view dosPath)
{
    return LockNamedFile(lock, dosPath, false);
}

void UnlockFile(FileLock& lock)
{
    if (lock.Fd < 0)
        return;
    flock(lock.Fd, LOCK_UN);
    close(lock.Fd);
    lock.Fd = -1;
}
