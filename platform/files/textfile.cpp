// Text files on host files. Text is read through one 32 KB buffer per file; a line is
// found with memchr, and a Ctrl-Z is looked for once per buffer fill (the buffer is
// cut there), so a line costs one scan of its own bytes and nothing is allocated past
// the caller's reused string. Host errors come back as the DOS error numbers the
// programs' rules are written against.
#include "platform/files/dosfile.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include "platform/files/dospath.h"
#include "platform/files/host_io.h"
#include "platform/machine/exitchain.h"

constexpr unsigned char CtrlZ = 0x1A;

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
