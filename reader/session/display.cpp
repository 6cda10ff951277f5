// Display files: sent as they stand, stopped early by a key, with a pause byte.
#include "reader/session/display.h"
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>
#include "platform/console/console.h"
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"
#include "reader/link/link.h"
#include "reader/session/input.h"
#include "reader/session/state.h"

// What is read from the file at a time, and the most that is gathered for one send; input
// is looked for before each run of at most DisplayRunBytes all the same.
constexpr size_t DisplayBlockSize = 16384;
constexpr size_t DisplayRunBytes = 64;
constexpr size_t DisplaySendBytes = 4096;
constexpr uint8_t PauseMark = 0x01;
constexpr uint8_t Esc = 0x1B;
constexpr uint8_t RipNoteAttribute = 0x1E;   // yellow on blue
constexpr int RipNoteColumn = 34;
constexpr int RipNoteRow = 10;

std::string DisplayFilePath(std::string_view name)
{
    const char* extension = ".ASC";
    if (CallerHasAnsi)
        extension = CallerHasRip ? ".RIP" : ".ANS";
    return "ANSI\\" + std::string(name) + extension;
}

void ShowRipNote(std::string_view name)
{
    if (!CallerHasRip)
        return;
    uint8_t attribute = GetTextAttr();
    int x = WhereX();
    int y = WhereY();
    TextAttr(RipNoteAttribute);
    GotoXY(RipNoteColumn, RipNoteRow);
    WriteString(" RIP: " + std::string(name) + " ");
    TextAttr(attribute);
    GotoXY(x, y);
}

static void ReportMissing(std::string_view name)
{
    SendString("\r\n\r\nError! " + std::string(name) + " is missing, please tell the SysOp.");
    SendString("\r\nIf you know what this was supposed to say, ");
    SendString("\r\nplease continue normally.\r\n");
}

// The first byte from `at` on that is at or below the escape (`end` when there is none
// before it), looked for eight bytes at a time: plain text is most of a display file.
static size_t SkipPlainText(std::string_view bytes, size_t at, size_t end)
{
    constexpr uint64_t Ones = 0x0101010101010101ULL;
    constexpr uint64_t Highs = 0x8080808080808080ULL;
    while (at + sizeof(uint64_t) <= end) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + at, sizeof word);
        // A byte at or below the escape sets its high bit in `low` (a byte of 80h or more
        // never does); a borrow marks only bytes after one that is, so the lowest mark is
        // the first such byte of the word.
        uint64_t low = (word - Ones * (Esc + 1)) & ~word & Highs;
        if (low != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return at + size_t(std::countr_zero(low)) / 8;
            else
                break;
        }
        at += sizeof word;
    }
    while (at < end && uint8_t(bytes[at]) > Esc)
        ++at;
    return at;
}

// A sequence ends with its first letter, in either case.
static bool IsFinalLetter(uint8_t b) { return uint8_t((b | 0x20) - 'a') < 26; }

DisplayRun NextDisplayRun(std::string_view bytes, bool inEscape)
{
    const size_t end = std::min(bytes.size(), DisplayRunBytes);
    size_t k = 0;
    while (k < end) {
        if (!inEscape) {
            k = SkipPlainText(bytes, k, end);
            if (k == end)
                break;
            uint8_t b = uint8_t(bytes[k]);
            if (b == PauseMark)
                return {k, true, false};
            inEscape = b == Esc;   // any other byte below the escape is plain text
            ++k;
            continue;
        }
        for (; k < end; ++k) {
            uint8_t b = uint8_t(bytes[k]);
            if (b == PauseMark)
                return {k, true, true};
            if (IsFinalLetter(b))
                return {k + 1, false, false};
        }
    }
    return {end, false, inEscape};
}

// Input stops the display; a sequence already begun is completed first, so the
// caller's terminal is never left inside one. A local key stops it at once.
static bool MayGoOn(bool inEscape) { return (ReceiveQueueEmpty() || inEscape) && !KeyPressed(); }

void ShowDisplayFile(std::string_view name)
{
    RecordFile file;
    uint64_t size = 0;
    int status = OpenFoundRecord(file, DisplayFilePath(name), size);
    if (status == DosNoMoreFiles) {
        ReportMissing(name);
        return;
    }
    int64_t bytesLeft = int64_t(size);

    bool inEscape = false;
    if (CallerHasRip)
        ClrScr();

    if (status != 0)
        RunError(status);

    // Not static: a pause waits for input, and what runs meanwhile may show another file.
    std::vector<char> block(DisplayBlockSize);
    do {
        size_t got = 0;
        // The size from the directory entry bounds what is shown (and read: a short file
        // is one read, not a second one that finds its end); a file that shrank since
        // gives no stale bytes.
        size_t wanted = std::min(block.size(), size_t(std::max<int64_t>(bytesLeft, 0)));
        status = ReadBlock(file, block.data(), wanted, got);
        if (status != 0)
            RunError(status);
        std::string_view left(block.data(), got);
        // Input is looked for before each run, so that it stops the display there and
        // never inside a sequence; to a caller the bytes of one send go out in the same
        // instant, and a look before every byte would cost more than the sending. The
        // runs looked past are gathered and sent at most DisplaySendBytes at a time;
        // `segment` counts what was looked past since the last run cut at its limit.
        size_t gathered = 0;
        size_t segment = 0;
        while (gathered < left.size() && MayGoOn(inEscape)) {
            DisplayRun run =
                NextDisplayRun(left.substr(gathered, DisplayRunBytes - segment), inEscape);
            inEscape = run.InEscape;
            gathered += run.Length;
            segment += run.Length;
            if (run.PauseFollows) {
                SendRun(left.substr(0, gathered));
                LastKey = PauseMark;
                left.remove_prefix(gathered + 1);
                gathered = 0;
                segment = 0;
                ShowRipNote(name);
                WaitInput(false);
                continue;
            }
            LastKey = uint8_t(left[gathered - 1]);
            if (segment == DisplayRunBytes) {
                segment = 0;
                if (gathered >= DisplaySendBytes) {
                    SendRun(left.substr(0, gathered));
                    left.remove_prefix(gathered);
                    gathered = 0;
                }
            }
        }
        SendRun(left.substr(0, gathered));
        bytesLeft -= int64_t(DisplayBlockSize);
    } while (MayGoOn(inEscape) && bytesLeft > 0);

    status = CloseRecord(file);
    if (status != 0)
        RunError(status);
    ShowRipNote(name);
}
