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
#include <array>
#include <mutex>
#include "platform/files/dospath.h"
#include "platform/files/filestamp.h"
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

// A CR ends a line with or without its LF; a lone LF stays in the text of the line.
static bool LineUnended(off_t offset, unsigned char beforeLast, unsigned char last)
{
    return offset > 0 && last != '\r' && !(last == '\n' && beforeLast == '\r');
}

// ---- Text ends remembered -----------------------------------------------------------
//
// The end found last in a file, with the file as it was then: an append to a file that
// has not changed since (intake's appends to a list, one after another; a node's own
// appends) needs no read at all. Taken under the file's lock or the lists' lock by every
// writer that appends, so a file that looks the same is the same.

namespace {

struct KnownEnd {
    FileStamp Stamp;
    TextEnd End;
};

constexpr size_t KnownEndSlots = 16;

struct {
    std::mutex Mutex;
    std::array<KnownEnd, KnownEndSlots> Slots;
    size_t Next = 0;   // the slot a file not known yet takes
} KnownEnds;

}   // namespace

static bool RecallTextEnd(const struct stat& info, TextEnd& end)
{
    std::lock_guard<std::mutex> guard(KnownEnds.Mutex);
    for (const KnownEnd& known : KnownEnds.Slots) {
        if (Describes(known.Stamp, info)) {
            end = known.End;
            return true;
        }
    }
    return false;
}

static void NoteTextEnd(const struct stat& info, const TextEnd& end)
{
    std::lock_guard<std::mutex> guard(KnownEnds.Mutex);
    KnownEnd* slot = nullptr;
    for (KnownEnd& known : KnownEnds.Slots) {
        if (IsSameFile(known.Stamp, info))
            slot = &known;
    }
    if (slot == nullptr) {
        slot = &KnownEnds.Slots[KnownEnds.Next];
        KnownEnds.Next = (KnownEnds.Next + 1) % KnownEndSlots;
    }
    *slot = KnownEnd{StampOf(info), end};
}

// ---- Finding the end ------------------------------------------------------------------

// The whole text read for its first Ctrl-Z.
static int ScanTextEnd(int fd, TextEnd& end)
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
    end.Unended = LineUnended(offset, beforeLast, last);
    return 0;
}

// The exact end: remembered for a file unchanged since, else read from the top once.
static int FindTextEnd(int fd, const struct stat& info, TextEnd& end)
{
    if (RecallTextEnd(info, end))
        return 0;
    if (int status = ScanTextEnd(fd, end))
        return status;
    // Noted only when nothing wrote to the file while it was read.
    struct stat after;
    if (fstat(fd, &after) == 0 && Describes(StampOf(info), after))
        NoteTextEnd(after, end);
    return 0;
}

static int ReadAt(int fd, unsigned char* into, size_t size, off_t offset, size_t& got)
{
    ssize_t read;
    do {
        read = pread(fd, into, size, offset);
    } while (read < 0 && errno == EINTR);
    if (read < 0)
        return DosError(errno, IoStep::Read);
    got = size_t(read);
    return 0;
}

// A log's end from its tail alone. A Ctrl-Z that ends a DOS text is its last byte, or
// the padding of its last record; these programs cut one away before they append and
// never write one, so reading the last LogTailBytes finds every end a DOS tool leaves
// and costs the same for a log of any length. What the tail cannot show is a Ctrl-Z
// further back (put there by hand): the log then grows behind it, unread, instead of
// losing what stands behind it.
static int FindLogEnd(int fd, const struct stat& info, TextEnd& end)
{
    if (RecallTextEnd(info, end))
        return 0;
    unsigned char tail[LogTailBytes + 2];
    // Two bytes more in front: the line end before a Ctrl-Z at the tail's first byte.
    const off_t from = std::max<off_t>(0, info.st_size - off_t(LogTailBytes) - 2);
    size_t got = 0;
    if (int status = ReadAt(fd, tail, size_t(info.st_size - from), from, got))
        return status;
    size_t text = got;
    const size_t looked = std::min<size_t>(got, LogTailBytes);
    if (const void* z = std::memchr(tail + (got - looked), CtrlZ, looked))
        text = size_t(static_cast<const unsigned char*>(z) - tail);
    end.Offset = from + off_t(text);
    end.Unended =
        LineUnended(end.Offset, text >= 2 ? tail[text - 2] : 0, text >= 1 ? tail[text - 1] : 0);
    return 0;
}

// Writes `bytes` where the text ends, with the line end an unended last line needs
// first. The file is cut at the end before the write (a crash then leaves the old text
// whole, only without its Ctrl-Z), and cut back there when the write fails, so a file
// never keeps part of a line.
static int WriteAtTextEnd(int fd, const struct stat& info, const TextEnd& end,
                          std::string_view bytes)
{
    if (info.st_size > end.Offset && ftruncate(fd, end.Offset) != 0)
        return DosError(errno, IoStep::Write);
    std::string record;
    record.reserve(2 + bytes.size());
    if (end.Unended)
        record.append("\r\n");
    record.append(bytes);
    if (lseek(fd, end.Offset, SEEK_SET) < 0)
        return DosError(errno, IoStep::Write);
    if (int status = WriteAll(fd, record.data(), record.size())) {
        // Should the cut fail too, the write's own error is the one to tell.
        const int cut = ftruncate(fd, end.Offset);
        (void)cut;
        return status;
    }
    struct stat after;
    if (fstat(fd, &after) == 0 && after.st_size == end.Offset + off_t(record.size())) {
        const size_t n = record.size();
        const TextEnd now{after.st_size,
                          LineUnended(after.st_size, n >= 2 ? uint8_t(record[n - 2]) : 0,
                                      n >= 1 ? uint8_t(record[n - 1]) : 0)};
        // A Ctrl-Z among the bytes ends the text there, so only an end without one is noted.
        if (record.find(char(CtrlZ)) == std::string::npos)
            NoteTextEnd(after, now);
    }
    return 0;
}

// Cuts the file at its text end and leaves the descriptor there, with the line end an
// unended last line still needs in `lineEnd`. Cutting first means a crash before the
// write leaves the old text whole, only without its Ctrl-Z.
static int SeekTextEnd(int fd, std::string_view& lineEnd)
{
    struct stat info;
    if (fstat(fd, &info) != 0)
        return DosError(errno, IoStep::Read);
    TextEnd end;
    if (int status = FindTextEnd(fd, info, end))
        return status;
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
    struct stat info;
    TextEnd end;
    status = fstat(fd, &info) == 0 ? FindTextEnd(fd, info, end) : DosError(errno, IoStep::Read);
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

static int WritableLock(const FileLock& lock)
{
    if (lock.Fd < 0)
        return DosFileNotOpen;
    if ((fcntl(lock.Fd, F_GETFL) & O_ACCMODE) == O_RDONLY)
        return DosAccessDenied;   // the lock of a read-only file
    return 0;
}

int AppendWholeLocked(const FileLock& lock, std::string_view bytes)
{
    if (int status = WritableLock(lock))
        return status;
    struct stat info;
    if (fstat(lock.Fd, &info) != 0)
        return DosError(errno, IoStep::Read);
    TextEnd end;
    if (int status = FindTextEnd(lock.Fd, info, end))
        return status;
    return WriteAtTextEnd(lock.Fd, info, end, bytes);
}

int AppendWholeAt(const FileLock& lock, uint64_t textEnd, std::string_view bytes)
{
    if (int status = WritableLock(lock))
        return status;
    struct stat info;
    if (fstat(lock.Fd, &info) != 0)
        return DosError(errno, IoStep::Read);
    TextEnd end;
    end.Offset = textEnd < uint64_t(info.st_size) ? off_t(textEnd) : info.st_size;
    unsigned char last[2] = {};
    const off_t from = std::max<off_t>(0, end.Offset - 2);
    size_t got = 0;
    if (int status = ReadAt(lock.Fd, last, size_t(end.Offset - from), from, got))
        return status;
    end.Unended = LineUnended(end.Offset, got == 2 ? last[0] : 0, got >= 1 ? last[got - 1] : 0);
    return WriteAtTextEnd(lock.Fd, info, end, bytes);
}

// Opens the file for an append, created when missing, and waits for its lock.
static int OpenLocked(std::string_view dosPath, int flags, FileLock& lock)
{
    int status = OpenHost(HostPath(dosPath), O_RDWR | O_CREAT | flags, lock.Fd);
    if (status != 0)
        return status;
    status = WaitForLock(lock.Fd);
    if (status != 0) {
        close(lock.Fd);
        lock.Fd = -1;
    }
    return status;
}

// Closing the descriptor lets go of the lock.
static int CloseLocked(FileLock& lock, int status)
{
    if (close(lock.Fd) != 0 && status == 0 && errno != EINTR)
        status = DosError(errno, IoStep::Write);
    lock.Fd = -1;
    return status;
}

int AppendWhole(std::string_view dosPath, std::string_view bytes)
{
    FileLock lock;
    int status = OpenLocked(dosPath, 0, lock);
    if (status != 0)
        return status;
    return CloseLocked(lock, AppendWholeLocked(lock, bytes));
}

int AppendToLog(std::string_view dosPath, std::string_view bytes)
{
    FileLock lock;
    int status = OpenLocked(dosPath, 0, lock);
    if (status != 0)
        return status;
    struct stat info;
    TextEnd end;
    status =
        fstat(lock.Fd, &info) == 0 ? FindLogEnd(lock.Fd, info, end) : DosError(errno, IoStep::Read);
    if (status == 0)
        status = WriteAtTextEnd(lock.Fd, info, end, bytes);
    return CloseLocked(lock, status);
}

int AppendToHostLog(std::string_view dosPath, std::string_view bytes)
{
    FileLock lock;
    int status = OpenLocked(dosPath, O_APPEND, lock);
    if (status != 0)
        return status;
    // The lock only so that a failed write can be cut back without cutting another
    // node's line written behind it; the end is where O_APPEND puts it.
    struct stat info;
    if (fstat(lock.Fd, &info) != 0)
        return CloseLocked(lock, DosError(errno, IoStep::Read));
    status = WriteAll(lock.Fd, bytes.data(), bytes.size());
    if (status != 0) {
        const int cut = ftruncate(lock.Fd, info.st_size);
        (void)cut;
    }
    return CloseLocked(lock, status);
}
