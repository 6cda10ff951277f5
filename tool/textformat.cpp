#include "tool/textformat.h"
#include <string>
#include "library/format.h"
#include "library/text.h"
#include "platform/console/console.h"
#include "platform/lines/utf8line.h"
#include "platform/machine/exitchain.h"
#include "tool/tool_io.h"
#include "tool/tool_state.h"

constexpr uint8_t Cr = 0x0D;
constexpr uint8_t Lf = 0x0A;
constexpr uint8_t Space = 0x20;
constexpr uint8_t UnixLineEnd = 255;   // the column count that marks an LF without CR
constexpr std::string_view RepairFile = "TEXT\\TMP$ADD.TMP";

// Fills the buffer with the next block; a short or failed read is no error here.
static void LoadBlock(ByteSource& source)
{
    size_t filled = 0;
    while (filled < StreamBlockSize) {
        size_t got = 0;
        if (ReadBlock(source.File, source.Buffer.get() + filled, StreamBlockSize - filled, got) !=
                0 ||
            got == 0)
            break;
        filled += got;
    }
}

bool OpenSource(ByteSource& source, std::string_view dosPath)
{
    // The book is opened by its name (an exact match first, the directory read only
    // when that fails) and its size taken from the open file: a search of the whole
    // directory per book made intake grow with the square of the books.
    if (OpenRecord(source.File, dosPath) != 0)
        return false;
    if (RecordSize(source.File, source.Size) != 0) {
        CloseRecord(source.File);
        return false;
    }
    source.Position = 0;
    source.AtEnd = source.Size == 0;
    source.Buffer = std::make_unique<uint8_t[]>(StreamBlockSize);
    LoadBlock(source);
    source.Loaded = StreamBlockSize;
    return true;
}

void LoadNextBlock(ByteSource& source)
{
    LoadBlock(source);
    source.Loaded += StreamBlockSize;
}

void CloseSource(ByteSource& source)
{
    source.Buffer.reset();
    CloseRecord(source.File);
}

void CreateSink(ByteSink& sink, std::string_view dosPath)
{
    sink.Path = std::string(dosPath);
    CheckIo(CreateRecord(sink.File, dosPath));
    sink.Fill = 0;
    sink.Buffer = std::make_unique<uint8_t[]>(StreamBlockSize);
}

// A failed write (a full disk) leaves no partial file: it is erased before the run ends.
static void CheckSink(ByteSink& sink, int status)
{
    if (status == 0)
        return;
    CloseRecord(sink.File);
    EraseFile(sink.Path);
    RunError(status);
}

void WriteSinkBlock(ByteSink& sink)
{
    const uint16_t fill = sink.Fill;
    sink.Fill = 0;
    CheckSink(sink, WriteBlock(sink.File, sink.Buffer.get(), fill));
}

void FlushSink(ByteSink& sink)
{
    WriteSinkBlock(sink);
    CheckSink(sink, CommitRecord(sink.File));
    CheckSink(sink, CloseRecord(sink.File));
    sink.Buffer.reset();
}

static void ShowProgress(uint64_t remaining) { WriteString(RightAligned(remaining, 7) + "\r"); }

// One pass through a rewrite loop: the count of bytes left goes down by one, and a
// multiple of 1000 is shown.
static void StepProgress(uint64_t& remaining, ProgressFn progress)
{
    --remaining;
    if (remaining % 1000 == 0 && progress != nullptr)
        progress(remaining);
}

void RewriteToDos(ByteSource& source, ByteSink& sink, ProgressFn progress)
{
    uint64_t remaining = source.Size;
    uint8_t previous = 0;
    while (!source.AtEnd) {
        const uint8_t byte = ReadSourceByte(source);
        // Only a lone LF gets its CR: a CR LF already there stays one line end (a CR
        // for every LF made a blank line after each line of a book with mixed ends).
        if (byte == Lf && previous != Cr)
            WriteSinkByte(sink, Cr);
        WriteSinkByte(sink, byte);
        previous = byte;
        StepProgress(remaining, progress);
    }
}

// How many of the bytes are ASCII before the first that is not, eight at a time: books
// are mostly ASCII, and the UTF-8 passes go over those runs at the speed of memory.
static size_t AsciiPrefix(const uint8_t* bytes, size_t count)
{
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + i, 8);
        if ((word & 0x8080808080808080ull) != 0)
            break;
    }
    while (i < count && bytes[i] < 0x80)
        ++i;
    return i;
}

// How many ASCII bytes follow in the loaded block, if a character is not under way; they
// are at `bytes` until the source moves past them (SkipSource may load over them).
static size_t AsciiRun(const ByteSource& source, const Utf8InState& state, const uint8_t*& bytes)
{
    if (state.Need != 0)
        return 0;
    const size_t count = SourceRun(source, bytes);   // sets `bytes` first
    return AsciiPrefix(bytes, count);
}

bool IsUtf8Book(ByteSource& source)
{
    Utf8InState state;
    bool multiByte = false;
    while (!source.AtEnd) {
        const uint8_t* run = nullptr;
        if (const size_t ascii = AsciiRun(source, state, run)) {
            SkipSource(source, ascii);
            continue;
        }
        const Utf8InStep step = Utf8InTransition(state, ReadSourceByte(source));
        if (step.Broken)
            return false;
        state = step.Next;
        multiByte = true;
    }
    return multiByte && state.Need == 0;   // a sequence cut off by the end is no UTF-8
}

Utf8Counts RewriteFromUtf8(ByteSource& source, ByteSink& sink, ProgressFn progress)
{
    Utf8Counts counts;
    uint64_t remaining = source.Size;
    Utf8InState state;
    while (!source.AtEnd) {
        const uint8_t* run = nullptr;
        if (const size_t ascii = AsciiRun(source, state, run)) {
            WriteSinkBytes(sink, run, ascii);
            SkipSource(source, ascii);
            // The last multiple of 1000 the count of bytes left passed, as a byte at a
            // time shows it.
            const uint64_t left = remaining - uint64_t(ascii);
            if (progress != nullptr && (left == 0 || (remaining - 1) / 1000 != (left - 1) / 1000))
                progress((left + 999) / 1000 * 1000);
            remaining = left;
            continue;
        }
        const Utf8InStep step = Utf8InTransition(state, ReadSourceByte(source));
        state = step.Next;
        WriteSinkBytes(sink, step.Bytes, step.Count);
        if (state.Need == 0) {   // a character ended here
            counts.Near += step.Fit == Cp437Fit::Near ? 1 : 0;
            counts.Unknown += step.Fit == Cp437Fit::None ? 1 : 0;
        }
        StepProgress(remaining, progress);
    }
    return counts;
}

static bool IsBreak(uint8_t byte) { return byte == Space || byte == Cr || byte == Lf; }

void RewriteReformat(ByteSource& source, ByteSink& sink, ProgressFn progress)
{
    constexpr int None = -1;
    uint64_t remaining = source.Size;
    int column = 0;
    int last = None;
    int p1 = None;
    int p2 = None;
    while (!source.AtEnd) {
        p2 = p1;
        p1 = last;
        const uint8_t byte = ReadSourceByte(source);
        last = byte;
        ++column;
        const bool paragraphEnd = byte == Lf && p1 == Cr && p2 == Lf;
        if ((column > 70 && IsBreak(byte)) || column > 79 || paragraphEnd) {
            WriteSinkByte(sink, Cr);
            WriteSinkByte(sink, Lf);
            // A word that runs past column 79 goes on with its 80th character at the
            // start of the next line, and that character is the line's first column. A
            // blank or line end there ends the line like any other break and is dropped.
            // (Written and counted as none, as the rule stood, it made lines of 80
            // characters, which the next check flags again, and stray line ends.)
            if (column == 80 && !IsBreak(byte)) {
                WriteSinkByte(sink, byte);
                column = 1;
            } else {
                column = 0;
            }
        } else if (byte != Cr && byte != Lf) {
            WriteSinkByte(sink, byte);
        } else if (byte == Lf && p1 == Cr) {
            WriteSinkByte(sink, Space);   // a joined line end
        }
        StepProgress(remaining, progress);
    }
}

void RewriteTruncate(ByteSource& source, ByteSink& sink, ProgressFn progress)
{
    uint64_t remaining = source.Size;
    int column = 0;
    while (!source.AtEnd) {
        uint8_t byte = ReadSourceByte(source);
        ++column;
        if (byte == Cr || byte == Lf)
            column = 0;
        if (column > 79 && !source.AtEnd) {
            do
                byte = ReadSourceByte(source);
            while (byte != Cr && !source.AtEnd);
            // The CR that ends the dropped rest ends the line: without this a book with
            // CR line ends would lose the whole of the next line as well.
            if (byte == Cr)
                column = 0;
        }
        WriteSinkByte(sink, byte);
        StepProgress(remaining, progress);
    }
}

RepairAnswer NextRepairAnswer(uint8_t key, uint16_t ticksWaited)
{
    const uint8_t upper = UpperChar(key);
    if (upper == 'R')
        return RepairAnswer::Reformat;
    if (upper == 'T')
        return RepairAnswer::Truncate;
    if (ticksWaited > RepairQuestionTicks)
        return RepairAnswer::Reformat;
    return RepairAnswer::KeepWaiting;
}

struct ScanResult {
    bool Defect = false;
    bool AtEnd = false;
    uint8_t Column = 0;
    uint64_t Position = 0;   // 1-based offset of the byte just read
};

// The check pass over an open, non-empty book.
static ScanResult ScanBook(ByteSource& source)
{
    ScanResult result;
    uint64_t remaining = source.Size;
    uint8_t current = 0;
    uint8_t column = 0;
    do {
        column = 0;
        uint8_t previous = 0;
        do {
            if (remaining % 2000 == 0)
                ShowProgress(remaining);
            previous = current;
            current = ReadSourceByte(source);
            ++column;
            --remaining;
            // The count of a line includes the LF that ended the line before it.
            if (current == Lf && previous != Cr)
                column = UnixLineEnd;
        } while (current != Cr && column <= 80 && !source.AtEnd);
        if (column > 79 && current != Cr)
            result.Defect = true;
    } while (!source.AtEnd && !result.Defect);
    result.AtEnd = source.AtEnd;
    result.Column = column;
    result.Position = source.Size - remaining;
    return result;
}

static RepairKind AskRepair(std::string_view name)
{
    StopwatchTicks = 0;
    WriteLine(std::string(name) + " has more than 79 collumns.");
    if (NobodyAnswers)
        return RepairKind::Reformat;   // what the question gives when its time is up
    TextColor(Yellow);
    WriteString("[R]eformat or [T]runcate? ");
    TextColor(LightGray);
    RepairAnswer answer = RepairAnswer::KeepWaiting;
    while (answer == RepairAnswer::KeepWaiting) {
        // The time is looked at when the key has come, not before the wait for it.
        const uint8_t key = ReadKey();
        answer = NextRepairAnswer(key, StopwatchTicks);
    }
    WriteLine("");
    return answer == RepairAnswer::Truncate ? RepairKind::Truncate : RepairKind::Reformat;
}

// The 1-based offset of the book's first LF without a CR before it; 0 when it has none.
// Read on from where the scan stopped: a lone LF before that point would have been the
// defect it stopped at, and the byte it stopped on is no CR.
static uint64_t FirstLoneLf(ByteSource& source)
{
    uint8_t previous = 0;
    while (!source.AtEnd) {
        const uint8_t byte = ReadSourceByte(source);
        if (byte == Lf && previous != Cr)
            return source.Position;
        previous = byte;
    }
    return 0;
}

bool IsReadOnlyBook(const std::string& bookPath)
{
    SearchRec rec;
    const int found = FindFirst(bookPath, FaReadOnly | FaArchive, rec);
    FindClose(rec);
    return found == 0 && (rec.Attr & FaReadOnly) != 0;
}

using RewritePass = void (*)(ByteSource&, ByteSink&, ProgressFn);

// What the last conversion counted, for its report once the book is replaced.
static Utf8Counts LastConversion;
static void ConvertFromUtf8(ByteSource& source, ByteSink& sink, ProgressFn progress)
{
    LastConversion = RewriteFromUtf8(source, sink, progress);
}

// Rewrites the whole book into the repair file and renames that over the book in one
// step, after it is on disk: a crash leaves the old book or the new one.
static void Rewrite(ByteSource& source, const std::string& bookPath, RewritePass pass)
{
    CloseSource(source);
    // The rename would replace a read-only book as if it were not, and drop its mode:
    // the sysop sees what erasing it gives instead, and the book stays as it is.
    if (IsReadOnlyBook(bookPath))
        RunError(DosAccessDenied);
    if (!OpenSource(source, bookPath))
        RunError(DosFileNotFound);   // the book went away between the check and the repair
    ByteSink sink;
    CreateSink(sink, RepairFile);
    pass(source, sink, ShowProgress);
    CloseSource(source);
    FlushSink(sink);
    const int status = ReplaceFile(RepairFile, bookPath);
    if (status != 0) {
        EraseFile(RepairFile);   // the book is still whole where it was
        RunError(status);
    }
}

// The characters conversion could not keep, in the checker's words.
static void ReportConversion(const Utf8Counts& counts)
{
    const uint32_t without = counts.Near + counts.Unknown;
    if (without == 0) {
        WriteLine("Every character has its PC form.");
        return;
    }
    WriteLine(DecimalText(without) + (without == 1 ? " character has" : " characters have") +
              " no PC form: " + DecimalText(counts.Near) + " written alike, " +
              DecimalText(counts.Unknown) + " as ?");
}

void CheckTextFormat(std::string_view name)
{
    const std::string bookPath = "TEXT\\" + std::string(name);
    // Once only: a converted book may happen to read as UTF-8 again (CP437's box
    // pieces are UTF-8 lead and continuation bytes), and must not be converted twice.
    bool encodingChecked = false;
    for (;;) {
        WriteLine("Checking " + std::string(name) + "'s text format...");
        ByteSource source;
        if (!OpenSource(source, bookPath))
            break;
        if (source.AtEnd) {
            CloseSource(source);
            break;
        }
        if (!encodingChecked) {
            encodingChecked = true;
            // Before line ends and lengths: those count characters, and a UTF-8
            // character of several bytes is one.
            if (IsUtf8Book(source)) {
                TextColor(LightRed);
                WriteLine(std::string(name) + " is UTF-8 text.");
                TextColor(LightGray);
                WriteLine("Converting from UTF-8 to the PC character set...");
                Rewrite(source, bookPath, ConvertFromUtf8);
                ClrEol();
                ReportConversion(LastConversion);
                continue;
            }
            CloseSource(source);
            if (!OpenSource(source, bookPath))
                break;
        }
        ScanResult scan = ScanBook(source);
        // A defect in the last line, which runs to the book's last byte, is left alone.
        if (!scan.Defect || scan.AtEnd) {
            CloseSource(source);
            break;
        }
        // Line ends come first: the long-line repairs look for CR line ends, and on a
        // book with lone LFs they would cut it to its first line or join it into one.
        if (scan.Column != UnixLineEnd) {
            if (const uint64_t lf = FirstLoneLf(source)) {
                scan.Column = UnixLineEnd;
                scan.Position = lf;
            }
        }
        WriteLine("Invalid format at character" + DecimalText(scan.Position));
        TextColor(LightRed);
        WriteLine(std::string(name) + " needs reformatting.");
        TextColor(LightGray);
        if (scan.Column == UnixLineEnd) {
            WriteLine("Converting from Unix-style to MS-DOS...");
            Rewrite(source, bookPath, RewriteToDos);
            continue;
        }
        if (AskRepair(name) == RepairKind::Reformat) {
            WriteLine("Reformatting line length...");
            Rewrite(source, bookPath, RewriteReformat);
        } else {
            WriteLine("Truncating lines...");
            Rewrite(source, bookPath, RewriteTruncate);
        }
    }
    ClrEol();
}
