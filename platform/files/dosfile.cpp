// DOS files on host files. Text is read through one 32 KB buffer per file; a line is
// found with memchr, and a Ctrl-Z is looked for once per buffer fill (the buffer is
// cut there), so a line costs one scan of its own bytes and nothing is allocated past
// the caller's reused string. Host errors come back as the DOS error numbers the
// programs' rules are written against.
#include "platform/files/dosfile.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include "platform/files/dospath.h"
#include "platform/machine/exitchain.h"

constexpr unsigned char CtrlZ = 0x1A;
constexpr int DosNotSameDevice = 17;

// ---- Host errors as DOS error numbers ------------------------------------------------

enum class IoStep { Open, Read, Write };

static bool ParentDirectoryExists(const std::string& hostPath)
{
    size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos)
        return true;   // the current directory
    std::string parent = slash == 0 ? std::string("/") : hostPath.substr(0, slash);
    struct stat info;
    return stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

static int DosError(int error, IoStep step, const std::string& hostPath = std::string())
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
static int SpecialFileError(int flags)
{
    return (flags & O_ACCMODE) == O_RDONLY ? DosFileNotFound : DosAccessDenied;
}

// A file without any write permission is a DOS read-only file: the attribute holds for
// every user, so a tool the sysop runs as root does not write over it either.
static bool ModeIsReadOnly(mode_t mode) { return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// Opens a host file; a directory is refused as DOS refuses it.
static int OpenHost(const std::string& hostPath, int flags, int& fd)
{
    fd = -1;
    struct stat info;
    // Looked at first so that a device is never opened at all (opening one may do
    // something of its own); the descriptor is looked at again in case the path changed.
    if (stat(hostPath.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            return SpecialFileError(flags);
        if (S_ISREG(info.st_mode) && (flags & O_ACCMODE) != O_RDONLY &&
            ModeIsReadOnly(info.st_mode))
            return DosAccessDenied;
    }
    do {
        fd = open(hostPath.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // ENXIO: a FIFO without a reader, or a device without its driver.
        return errno == ENXIO ? SpecialFileError(flags) : DosError(errno, IoStep::Open, hostPath);
    }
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
    // A plain file never waits anyway; the flag goes so that no later call sees it.
    int status = fcntl(fd, F_GETFL);
    if (status >= 0)
        fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return 0;
}

static int WriteAll(int fd, const void* data, size_t size)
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

static int SyncFd(int fd)
{
    if (fsync(fd) != 0 && errno != EINVAL)   // EINVAL: a pipe or device that cannot sync
        return DosError(errno, IoStep::Write);
    return 0;
}

// Blocks in the kernel until the holder lets go; a signal only restarts the wait.
static int WaitForLock(int fd, int operation = LOCK_EX)
{
    while (flock(fd, operation) != 0) {
        if (errno != EINTR)
            return DosError(errno, IoStep::Open);
    }
    return 0;
}

// ---- Text files ---------------------------------------------------------------------

static void ResetText(TextFile& file)
{
    file.Fd = -1;
    file.Mode = TextMode::Closed;
    file.AtEnd = false;
    file.BufferPos = 0;
    file.BufferLen = 0;
    file.CtrlZInBuffer = false;
    file.PendingError = 0;
    file.BufferOffset = 0;
    file.ReadOffset = 0;
}

static int OpenTextMode(TextFile& file, std::string_view dosPath, int flags, TextMode mode)
{
    CloseText(file);
    file.HostPath = HostPath(dosPath);
    int fd = -1;
    int status = OpenHost(file.HostPath, flags, fd);
    if (status != 0)
        return status;
    file.Fd = fd;
    file.Mode = mode;
    return 0;
}

int OpenText(TextFile& file, std::string_view dosPath)
{
    return OpenTextMode(file, dosPath, O_RDONLY, TextMode::Read);
}

int CreateText(TextFile& file, std::string_view dosPath)
{
    return OpenTextMode(file, dosPath, O_WRONLY | O_CREAT | O_TRUNC, TextMode::Write);
}

// Where the next line of a text file goes. The text ends at its first Ctrl-Z (what
// lies behind one is never read, so a line appended there would be lost to every
// reader); a last line without its CR would have the new line glued onto it.
struct TextEnd {
    off_t Offset = 0;
    bool Unended = false;
};

static int FindTextEnd(int fd, TextEnd& end)
{
    unsigned char block[8192];
    off_t offset = 0;
    unsigned char last = 0;
    unsigned char beforeLast = 0;
    for (;;) {
        ssize_t got = pread(fd, block, sizeof block, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return DosError(errno, IoStep::Read);
        if (got == 0)
            break;
        const void* ctrlZ = std::memchr(block, CtrlZ, size_t(got));
        size_t text = ctrlZ != nullptr ? size_t(static_cast<const unsigned char*>(ctrlZ) - block)
                                       : size_t(got);
        if (text >= 2)
            beforeLast = block[text - 2];
        else if (text == 1)
            beforeLast = last;
        if (text >= 1)
            last = block[text - 1];
        offset += off_t(text);
        if (ctrlZ != nullptr)
            break;
    }
    end.Offset = offset;
    // A CR ends a line with or without its LF; a lone LF stays in the text of the line.
    end.Unended = offset > 0 && last != '\r' && !(last == '\n' && beforeLast == '\r');
    return 0;
}

// Cuts the file at its text end and leaves the descriptor there, with the line end an
// unended last line still needs in `lineEnd`. Cutting first means a crash before the
// write leaves the old text whole, only without its Ctrl-Z.
static int SeekTextEnd(int fd, std::string_view& lineEnd)
{
    TextEnd end;
    if (int status = FindTextEnd(fd, end))
        return status;
    struct stat info;
    if (fstat(fd, &info) != 0)
        return DosError(errno, IoStep::Read);
    if (info.st_size > end.Offset && ftruncate(fd, end.Offset) != 0)
        return DosError(errno, IoStep::Write);
    if (lseek(fd, end.Offset, SEEK_SET) < 0)
        return DosError(errno, IoStep::Write);
    lineEnd = end.Unended ? std::string_view("\r\n") : std::string_view();
    return 0;
}

int TextEndOf(std::string_view dosPath, uint64_t& offset)
{
    offset = 0;
    int fd = -1;
    int status = OpenHost(HostPath(dosPath), O_RDONLY, fd);
    if (status != 0)
        return status;
    TextEnd end;
    status = FindTextEnd(fd, end);
    close(fd);
    if (status == 0)
        offset = uint64_t(end.Offset);
    return status;
}

int CutFile(std::string_view dosPath, uint64_t size)
{
    std::string host = HostPath(dosPath);
    struct stat info;
    if (stat(host.c_str(), &info) != 0)
        return errno == ENOENT ? 0 : DosError(errno, IoStep::Open, host);
    if (uint64_t(info.st_size) <= size)
        return 0;
    if (truncate(host.c_str(), off_t(size)) != 0)
        return DosError(errno, IoStep::Write, host);
    return 0;
}

int AppendText(TextFile& file, std::string_view dosPath)
{
    int status = OpenTextMode(file, dosPath, O_RDWR | O_CREAT, TextMode::Write);
    if (status != 0)
        return status;
    std::string_view lineEnd;
    status = SeekTextEnd(file.Fd, lineEnd);
    if (status == 0 && !lineEnd.empty())
        status = WriteText(file, lineEnd);
    if (status != 0) {
        close(file.Fd);
        ResetText(file);
    }
    return status;
}

static int FlushText(TextFile& file)
{
    size_t waiting = file.BufferLen;
    file.BufferLen = 0;
    return WriteAll(file.Fd, file.Buffer, waiting);
}

int CloseText(TextFile& file)
{
    if (file.Mode == TextMode::Closed)
        return 0;
    int status = 0;
    const bool writing = file.Mode == TextMode::Write;
    if (writing)
        status = FlushText(file);
    if (close(file.Fd) != 0 && status == 0 && writing && errno != EINTR)
        status = DosError(errno, IoStep::Write);
    ResetText(file);
    return status;
}

// Fills the buffer afresh; false at the end of the file or on a read error (kept in
// PendingError for the caller to report).
static bool Refill(TextFile& file)
{
    if (file.CtrlZInBuffer) {
        file.AtEnd = true;
        return false;
    }
    ssize_t got;
    do {
        got = read(file.Fd, file.Buffer, sizeof file.Buffer);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        if (got < 0)
            file.PendingError = DosError(errno, IoStep::Read);
        file.AtEnd = true;
        return false;
    }
    file.BufferPos = 0;
    file.BufferLen = size_t(got);
    file.BufferOffset = file.ReadOffset;
    file.ReadOffset += uint64_t(got);
    if (const void* z = std::memchr(file.Buffer, CtrlZ, file.BufferLen)) {
        file.BufferLen = size_t(static_cast<const unsigned char*>(z) - file.Buffer);
        file.CtrlZInBuffer = true;
    }
    return true;
}

// True when at least one byte of text is waiting in the buffer.
static bool TextAvailable(TextFile& file)
{
    while (file.BufferPos == file.BufferLen) {
        if (file.AtEnd || !Refill(file))
            return false;
    }
    return true;
}

static int TakePendingError(TextFile& file) { return std::exchange(file.PendingError, 0); }

int ReadTextLine(TextFile& file, std::string& line, size_t capacity)
{
    line.clear();
    if (file.Mode != TextMode::Read)
        return DosFileNotOpen;
    while (TextAvailable(file)) {
        const unsigned char* start = file.Buffer + file.BufferPos;
        const size_t waiting = file.BufferLen - file.BufferPos;
        const void* cr = std::memchr(start, '\r', waiting);
        const size_t text = cr ? size_t(static_cast<const unsigned char*>(cr) - start) : waiting;
        if (line.size() < capacity)
            line.append(reinterpret_cast<const char*>(start),
                        std::min(text, capacity - line.size()));
        file.BufferPos += text;
        if (cr == nullptr)
            continue;
        ++file.BufferPos;   // the CR, and one LF directly behind it
        if (TextAvailable(file) && file.Buffer[file.BufferPos] == '\n')
            ++file.BufferPos;
        break;
    }
    return TakePendingError(file);
}

bool TextEof(TextFile& file)
{
    if (file.Mode != TextMode::Read)
        return true;
    return !TextAvailable(file);   // the buffer is cut at a Ctrl-Z, so a final one counts
}

uint64_t TextPosition(const TextFile& file) { return file.BufferOffset + file.BufferPos; }

// ReadTextLine's loop: a line runs to its CR, which takes one LF along. A noted line's
// text is handed over in place when it lies in one buffer fill, else gathered.
int ScanLineStarts(TextFile& file, std::vector<uint64_t>& starts, size_t limit, uint32_t& lines,
                   LineVisitor visit, void* context)
{
    lines = 0;
    if (file.Mode != TextMode::Read)
        return DosFileNotOpen;
    // The buffer's own test first: a call to refill only when it has run out.
    const auto available = [&file] {
        return file.BufferPos < file.BufferLen || TextAvailable(file);
    };
    std::string gathered;
    while (available()) {
        const bool noted = starts.size() < limit;
        if (noted)
            starts.push_back(TextPosition(file));
        if (lines < UINT32_MAX)
            ++lines;
        const bool visiting = noted && visit != nullptr;
        bool spans = false;   // the line runs over a buffer fill: its text is gathered
        gathered.clear();
        while (available()) {
            const unsigned char* start = file.Buffer + file.BufferPos;
            const void* cr = std::memchr(start, '\r', file.BufferLen - file.BufferPos);
            const size_t text = cr != nullptr
                                    ? size_t(static_cast<const unsigned char*>(cr) - start)
                                    : file.BufferLen - file.BufferPos;
            if (visiting && (cr == nullptr || spans)) {
                spans = true;
                if (gathered.size() < StringCapacity)
                    gathered.append(reinterpret_cast<const char*>(start),
                                    std::min(text, StringCapacity - gathered.size()));
            } else if (visiting) {
                visit(context, std::string_view(reinterpret_cast<const char*>(start),
                                                std::min(text, StringCapacity)));
            }
            file.BufferPos += text;
            if (cr == nullptr)
                continue;
            ++file.BufferPos;
            if (available() && file.Buffer[file.BufferPos] == '\n')
                ++file.BufferPos;
            break;
        }
        if (visiting && spans)
            visit(context, gathered);
    }
    return TakePendingError(file);
}

int SeekText(TextFile& file, uint64_t offset)
{
    if (file.Mode != TextMode::Read)
        return DosFileNotOpen;
    // Everything in the buffer lies before a Ctrl-Z cut, so a place in it keeps the
    // buffer and its end marks as they are.
    if (offset >= file.BufferOffset && offset <= file.BufferOffset + file.BufferLen) {
        file.BufferPos = size_t(offset - file.BufferOffset);
        return 0;
    }
    if (lseek(file.Fd, off_t(offset), SEEK_SET) < 0)
        return DosError(errno, IoStep::Read);
    file.AtEnd = false;
    file.CtrlZInBuffer = false;
    file.PendingError = 0;
    file.BufferPos = 0;
    file.BufferLen = 0;
    file.BufferOffset = offset;
    file.ReadOffset = offset;
    return 0;
}

static bool IsTokenSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int TryReadTextNumber(TextFile& file, int32_t& value)
{
    value = 0;
    if (file.Mode != TextMode::Read)
        return DosFileNotOpen;
    while (TextAvailable(file) && IsTokenSpace(file.Buffer[file.BufferPos]))
        ++file.BufferPos;
    if (!TextAvailable(file))
        return TakePendingError(file);   // no token before the end: 0

    bool negative = false;
    unsigned char c = file.Buffer[file.BufferPos];
    if (c == '+' || c == '-') {
        negative = c == '-';
        ++file.BufferPos;
    }
    constexpr int64_t Limit = int64_t(INT32_MAX) + 1;
    int64_t magnitude = 0;   // stops growing once past Limit, so it cannot overflow
    size_t digits = 0;
    bool bad = false;
    while (TextAvailable(file) && !IsTokenSpace(c = file.Buffer[file.BufferPos])) {
        ++file.BufferPos;
        if (c < '0' || c > '9') {
            bad = true;
            continue;
        }
        if (magnitude <= Limit)
            magnitude = magnitude * 10 + (c - '0');
        ++digits;
    }
    if (int status = TakePendingError(file))
        return status;
    if (bad || digits == 0 || magnitude > (negative ? Limit : Limit - 1))
        return DosInvalidNumber;
    value = int32_t(negative ? -magnitude : magnitude);
    return 0;
}

int ReadTextNumber(TextFile& file, int32_t& value)
{
    int status = TryReadTextNumber(file, value);
    if (status == DosInvalidNumber)
        RunError(DosInvalidNumber);
    return status;
}

int WriteText(TextFile& file, std::string_view text)
{
    if (file.Mode != TextMode::Write)
        return DosFileNotOpen;
    if (text.size() > sizeof file.Buffer - file.BufferLen) {
        if (int status = FlushText(file))
            return status;
    }
    if (text.size() >= sizeof file.Buffer)
        return WriteAll(file.Fd, text.data(), text.size());
    std::memcpy(file.Buffer + file.BufferLen, text.data(), text.size());
    file.BufferLen += text.size();
    return 0;
}

int WriteTextLine(TextFile& file, std::string_view text)
{
    if (int status = WriteText(file, text))
        return status;
    return WriteText(file, "\r\n");
}

int CommitText(TextFile& file)
{
    if (file.Mode == TextMode::Closed)
        return DosFileNotOpen;
    if (file.Mode == TextMode::Read)
        return 0;
    if (int status = FlushText(file))
        return status;
    return SyncFd(file.Fd);
}

int LockDirectory(FileLock& lock, std::string_view dosDirectory, bool exclusive)
{
    UnlockFile(lock);
    std::string host = HostPath(dosDirectory);
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return DosError(errno, IoStep::Open, host);
    if (int status = WaitForLock(fd, exclusive ? LOCK_EX : LOCK_SH)) {
        close(fd);
        return status;
    }
    lock.Fd = fd;
    return 0;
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

int AppendWholeLocked(const FileLock& lock, std::string_view bytes)
{
    if (lock.Fd < 0)
        return DosFileNotOpen;
    if ((fcntl(lock.Fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
        return DosAccessDenied;   // the lock of a read-only file
    std::string_view lineEnd;
    if (int status = SeekTextEnd(lock.Fd, lineEnd))
        return status;
    std::string record;
    record.reserve(lineEnd.size() + bytes.size());
    record.append(lineEnd);
    record.append(bytes);
    return WriteAll(lock.Fd, record.data(), record.size());
}

int AppendWhole(std::string_view dosPath, std::string_view bytes)
{
    FileLock lock;
    int status = OpenHost(HostPath(dosPath), O_RDWR | O_CREAT, lock.Fd);
    if (status != 0)
        return status;
    status = WaitForLock(lock.Fd);
    if (status == 0)
        status = AppendWholeLocked(lock, bytes);
    if (close(lock.Fd) != 0 && status == 0 && errno != EINTR)
        status = DosError(errno, IoStep::Write);
    lock.Fd = -1;   // closing the descriptor let go of the lock
    return status;
}

// ---- Record files -------------------------------------------------------------------

static int OpenRecordMode(RecordFile& file, std::string_view dosPath, int flags)
{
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
    if (file.Fd < 0)
        return DosFileNotOpen;
    char* bytes = static_cast<char*>(buffer);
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
    if (file.Fd < 0)
        return 0;
    int status = 0;
    if (close(file.Fd) != 0 && errno != EINTR)
        status = DosError(errno, IoStep::Write);
    file.Fd = -1;
    return status;
}

int RecordSize(RecordFile& file, uint32_t& size)
{
    size = 0;
    if (file.Fd < 0)
        return DosFileNotOpen;
    struct stat info;
    if (fstat(file.Fd, &info) != 0)
        return DosError(errno, IoStep::Read);
    size = uint32_t(std::min<uint64_t>(uint64_t(info.st_size), UINT32_MAX));
    return 0;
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

// ---- Directory search ---------------------------------------------------------------

// The host directory a DOS directory part names: "" is the current directory.
static std::string SearchDirectory(std::string_view dosDirectory, bool rooted)
{
    if (dosDirectory.empty())
        return rooted ? "/" : ".";
    return HostPath(dosDirectory);
}

static int OpenDirectory(const std::string& host, DIR*& dir)
{
    dir = opendir(host.c_str());
    if (dir != nullptr)
        return 0;
    if (errno == ENOENT || errno == ENOTDIR)
        return DosPathNotFound;
    return DosError(errno, IoStep::Open, host);
}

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

static void CopyEntry(const SearchRec& from, SearchRec& to)
{
    to.Name = from.Name;
    to.Attr = from.Attr;
    to.Size = from.Size;
}

int FindFirst(std::string_view pattern, uint8_t mask, SearchRec& rec)
{
    FindClose(rec);
    rec.Name.clear();
    rec.Attr = 0;
    rec.Size = 0;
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
        if (fstatat(dirfd(dir), name, &info, 0) != 0)
            continue;   // a dangling symbolic link: nothing to open
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            continue;   // a FIFO, a device or a socket is no file (see OpenHost)
        uint8_t attr = EntryAttributes(dirfd(dir), name, info);
        if (attr & excluded)
            continue;
        SearchRec item;
        item.Name = AsciiUpper(name);
        item.Attr = attr;
        // A directory's entry shows size 0 in DOS; the host's block count means nothing.
        if (!S_ISDIR(info.st_mode))
            item.Size = uint32_t(std::min<uint64_t>(uint64_t(info.st_size), UINT32_MAX));
        found.emplace_back(std::move(item), name);
    }
    closedir(dir);
    if (found.empty())
        return DosNoMoreFiles;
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
