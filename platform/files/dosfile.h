// DOS files: text files with the library's line rules, record files read in blocks,
// and the file-system operations both programs use. Paths are spelled as DOS spells
// them ("BOOKS\\AUTHOR.LST"); see dospath.h for how they reach host files.
//
// Every operation returns a DOS error number, 0 on success (the run time's IOResult),
// so a caller can handle the failures its rules name and pass the rest to RunError.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t StringCapacity = 255;

// ---- Text files -------------------------------------------------------------------
//
// Written lines end in CR LF. A line read ends at CR, at Ctrl-Z or at the end of the
// file; a CR takes one LF directly behind it along; a lone LF stays in the text. At a
// Ctrl-Z or the physical end the file is at its end, and reading further gives empty
// lines and no error. A line longer than the field's capacity is cut: the rest of the
// line is skipped.

enum class TextMode { Closed, Read, Write };

struct TextFile {
    int Fd = -1;
    TextMode Mode = TextMode::Closed;
    bool AtEnd = false;           // a Ctrl-Z or the physical end has been reached
    size_t BufferPos = 0;         // next byte of Buffer to read
    size_t BufferLen = 0;         // bytes in Buffer (read) / bytes waiting (write)
    bool CtrlZInBuffer = false;   // Buffer was cut at a Ctrl-Z: the file ends behind it
    int PendingError = 0;         // a read error met by TextEof, reported by the next read
    uint64_t BufferOffset = 0;    // file offset of Buffer[0]
    uint64_t ReadOffset = 0;      // file offset the next block is read from
    unsigned char Buffer[32768] = {};
    std::string HostPath;
};

int OpenText(TextFile& file, std::string_view dosPath);     // read; 2 missing, 3 no dir
int CreateText(TextFile& file, std::string_view dosPath);   // create or truncate
// Opened for writing at the text's end: at its first Ctrl-Z, which goes (a DOS text
// ends there, so nothing behind it is ever read), after a CR LF that ends an unended
// last line. Created when missing.
int AppendText(TextFile& file, std::string_view dosPath);
int CloseText(TextFile& file);   // flushes; 0 when closed already

// Reads one line into `line` (cut to `capacity`). Returns 0, or a DOS error.
int ReadTextLine(TextFile& file, std::string& line, size_t capacity = StringCapacity);
// End of file as DOS tells it: at the end, or only a Ctrl-Z remains.
bool TextEof(TextFile& file);

// From the reading place to the end, where each line starts, as ReadTextLine reads the
// lines one after another: the offsets of the first `limit` lines go to `starts`, and
// `lines` counts every line (up to 2^32 - 1). When `visit` is given, it sees the text of
// each of those lines, cut to StringCapacity as ReadTextLine reads it. Leaves the file
// at its end.
using LineVisitor = void (*)(void* context, std::string_view text);
int ScanLineStarts(TextFile& file, std::vector<uint64_t>& starts, size_t limit, uint32_t& lines,
                   LineVisitor visit = nullptr, void* context = nullptr);

// The file offset of the next byte a read takes (a file open for reading).
uint64_t TextPosition(const TextFile& file);
// Goes on reading from `offset`, which must be the start of a line (an offset that
// TextPosition gave). A place inside the buffer costs no host call.
int SeekText(TextFile& file, uint64_t offset);

// Reads a decimal number token: blanks, tabs and line ends before it are skipped, the
// token ends at a blank, a tab, a line end or the end of file; the rest of the line
// stays to be read. An empty token at the end of file gives 0. A bad token, or one that
// does not fit the 32-bit range, ends the program with run-time error 106.
int ReadTextNumber(TextFile& file, int32_t& value);
// The same, but a bad token returns DosInvalidNumber (106) instead of ending the program.
int TryReadTextNumber(TextFile& file, int32_t& value);

int WriteText(TextFile& file, std::string_view text);       // no line end
int WriteTextLine(TextFile& file, std::string_view text);   // text, then CR LF
// Flushes the buffer and forces the data to disk (before renaming a new file over an
// old one, so that a crash leaves one or the other whole).
int CommitText(TextFile& file);

// Where an append to the text file would write (its first Ctrl-Z or its physical end),
// so that the append can be undone by cutting the file there. 2 when it is missing.
int TextEndOf(std::string_view dosPath, uint64_t& offset);
// Cuts a file to `size` bytes when it is longer; a missing file is left missing.
int CutFile(std::string_view dosPath, uint64_t size);

// Appends whole lines to a text file at its end as AppendText finds it, in one write,
// under an exclusive lock on the file, creating it when missing: processes appending
// at once never lose or mix a line. The end found is remembered with the file's
// identity, size and times, so appends to a file nobody else changed meanwhile read
// nothing (as the line index, a rewrite in place to the same size within one tick of the
// file system's clock goes unseen; the programs' own appends change the size). A write that fails
// is cut back: the file keeps its text as it was, never part of a line.
int AppendWhole(std::string_view dosPath, std::string_view bytes);

// The same for a log that only grows (POPULAR.LOG): its end is looked for in its last
// LogTailBytes (where DOS tools leave the Ctrl-Z that ends a text), so an append costs
// the same however long the log is. A Ctrl-Z further back is not seen: the lines go in
// behind it. The lock is held for the tail's read and the write.
constexpr size_t LogTailBytes = 8192;
int AppendToLog(std::string_view dosPath, std::string_view bytes);

// A log that is a host file (the call log): `bytes` go at the physical end in one
// O_APPEND write, with no look at the text; a failed write is cut back. Opened by name
// each time, so a log renamed away is started again by the next line.
int AppendToHostLog(std::string_view dosPath, std::string_view bytes);

// ---- Record files (untyped, read and written in blocks) ---------------------------

struct RecordFile {
    int Fd = -1;
    std::string HostPath;
    // A file opened by OpenFoundRecord from the bytes kept of it: read from memory, with no
    // descriptor; `KeptAt` is where the next read starts.
    std::shared_ptr<const std::string> Kept;
    size_t KeptAt = 0;
};

int OpenRecord(RecordFile& file, std::string_view dosPath);     // read only
int CreateRecord(RecordFile& file, std::string_view dosPath);   // create or truncate
// Reads up to `size` bytes; `got` is 0 at the end of the file.
int ReadBlock(RecordFile& file, void* buffer, size_t size, size_t& got);
int WriteBlock(RecordFile& file, const void* buffer, size_t size);
int CommitRecord(RecordFile& file);
int CloseRecord(RecordFile& file);
// The open file's size in bytes (DOS FileSize), 64-bit.
int RecordSize(RecordFile& file, uint64_t& size);
// The plain file FindFirst(dosPath, 0) finds, opened for reading, with its size as that
// search shows it; DosNoMoreFiles when the search finds none. A small file's bytes are
// kept, program-wide, while a stat shows it unchanged (see keptfiles.h): showing it again
// costs that one stat. A name spelled as it is on disk is opened without a search.
int OpenFoundRecord(RecordFile& file, std::string_view dosPath, uint64_t& size);

// ---- The file system --------------------------------------------------------------

bool FileExists(std::string_view dosPath);   // a file (not a directory)
bool DirectoryExists(std::string_view dosPath);
int MakeDirectory(std::string_view dosPath);   // created with an upper-case name
int EraseFile(std::string_view dosPath);
// DOS rename: fails with 5 when the new name exists already.
int RenameFile(std::string_view fromDos, std::string_view toDos);
// Rename over an existing file in one step (rename(2)), never leaving neither.
int ReplaceFile(std::string_view fromDos, std::string_view toDos);

// An exclusive lock on a file (flock), created when missing, held until released.
struct FileLock {
    int Fd = -1;
};
int LockFileExclusive(FileLock& lock, std::string_view dosPath);
// The same without waiting: DosLockViolation when another holds the lock.
int TryLockFileExclusive(FileLock& lock, std::string_view dosPath);
constexpr int DosLockViolation = 33;
void UnlockFile(FileLock& lock);
// A lock on a directory as a whole (flock on the directory itself, so no file of its own
// is needed): shared or exclusive, waited for in the kernel, held until released.
int LockDirectory(FileLock& lock, std::string_view dosDirectory, bool exclusive);
// The same without waiting: DosLockViolation when another holds it the other way.
int TryLockDirectory(FileLock& lock, std::string_view dosDirectory, bool exclusive);
// Forces a directory's entries (renamed, created and erased names) to disk.
int SyncDirectory(std::string_view dosDirectory);
// AppendWhole for a caller that holds the file's lock already (to find and append in
// one step): writes through the lock's descriptor.
int AppendWholeLocked(const FileLock& lock, std::string_view bytes);
// The same at `textEnd`, for a caller that has read the text to its end under the lock
// (TextPosition once TextEof): the end is not looked for again.
int AppendWholeAt(const FileLock& lock, uint64_t textEnd, std::string_view bytes);

// ---- Directory search -------------------------------------------------------------

constexpr uint8_t FaReadOnly = 0x01;   // no write permission
constexpr uint8_t FaHidden = 0x02;     // a name that begins with "."
constexpr uint8_t FaSysFile = 0x04;
constexpr uint8_t FaVolumeId = 0x08;
constexpr uint8_t FaDirectory = 0x10;
constexpr uint8_t FaArchive = 0x20;   // every plain file
constexpr uint8_t FaAnyFile = 0x3F;

struct SearchRec {
    std::string Name;   // as DOS shows it: upper case, a valid 8.3 name
    uint8_t Attr = 0;
    uint64_t Size = 0;   // from the directory entry, 64-bit
    // the search: the matching entries, read when FindFirst runs, freed when the
    // search runs out or FindClose is called
    std::shared_ptr<std::vector<SearchRec>> Found;
    size_t Next = 0;
};

// Pattern "DIR\\*.*", "BOOKS\\TMP$*.*", wildcards * and ? as DOS matches them in the
// name and the extension. As in DOS, plain files are always found; hidden, system and
// directory entries only when the mask asks for them. Returns 0, or 18 (no more files).
int FindFirst(std::string_view pattern, uint8_t mask, SearchRec& rec);
int FindNext(SearchRec& rec);
void FindClose(SearchRec& rec);
constexpr int DosNoMoreFiles = 18;

// Host names in a directory that the search leaves out because they are not valid DOS
// 8.3 names (so that SHELVER can say it skipped them). Sorted, as the host spells them.
int ListNonDosNames(std::string_view dosDirectory, std::vector<std::string>& names);
