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

// Whether a display is inside a sequence after `bytes`, given whether it was before them:
// only the last escape among them and the bytes after it can tell.
static bool EscapeAfter(std::string_view bytes, bool inEscape)
{
    size_t from = 0;
    if (const void* esc = memrchr(bytes.data(), Esc, bytes.size())) {
        from = size_t(static_cast<const char*>(esc) - bytes.data()) + 1;
        inEscape = true;
    }
    if (!inEscape)
        return false;
    for (size_t k = from; k < bytes.size(); ++k) {
        if (IsFinalLetter(uint8_t(bytes[k])))
            return false;
    }
    return true;
}

namespace {

// One display's walk through the blocks of its file. Input is looked for at every
// DisplayRunBytes boundary (counted from the block's start or the last pause), right
// after each pause and at each block's end: while none is waiting, which is nearly always,
// nothing else about the bytes needs to be known but where the next pause is, so a
// stretch costs one look for the pause byte and one look for input per boundary. Where
// the escape flag stands is worked out only when it matters: when a caller's key is
// waiting (inside a sequence the display goes on to its final letter, run by run), at a
// pause and at the block's end.
struct DisplayWalk {
    std::string_view Name;
    bool InEscape = false;   // as it stands at Known
    bool Stopped = false;    // input stopped the display
    // Within the block being shown:
    std::string_view Block;
    size_t Known = 0;       // where InEscape stands
    size_t Pos = 0;         // the first byte not yet passed
    size_t Unsent = 0;      // the first byte passed but not yet sent
    size_t Boundary = 0;    // where input is looked for next
    size_t NextPause = 0;   // the next pause byte's place, or the block's size

    void Show(std::string_view block)
    {
        Block = block;
        Known = Pos = Unsent = 0;
        Boundary = DisplayRunBytes;
        FindPauseFrom(0);
        while (Pos < Block.size()) {
            if (KeyPressed()) {
                Stopped = true;
                break;
            }
            if (!ReceiveQueueEmpty()) {
                if (!EscapeAt(Pos)) {
                    Stopped = true;
                    break;
                }
                // The rest of the sequence goes out first, run by run as the key allows.
                DisplayRun run = NextDisplayRun(Block.substr(Pos, Boundary - Pos), true);
                Pos += run.Length;
                Known = Pos;
                InEscape = run.InEscape;
                if (run.Length > 0)
                    LastKey = uint8_t(Block[Pos - 1]);
                if (run.PauseFollows)
                    Pause();
                else if (Pos == Boundary)
                    Boundary += DisplayRunBytes;
                continue;
            }
            if (NextPause < std::min(Boundary, Block.size())) {
                Pos = NextPause;
                (void)EscapeAt(Pos);
                Pause();
                continue;
            }
            Pos = std::min(Boundary, Block.size());
            LastKey = uint8_t(Block[Pos - 1]);
            Boundary += DisplayRunBytes;
            if (Pos - Unsent >= DisplaySendBytes)
                SendPassed();
        }
        SendPassed();
        (void)EscapeAt(Pos);
    }

    bool EscapeAt(size_t at)
    {
        InEscape = EscapeAfter(Block.substr(Known, at - Known), InEscape);
        Known = at;
        return InEscape;
    }

    void SendPassed()
    {
        SendRun(Block.substr(Unsent, Pos - Unsent));
        Unsent = Pos;
    }

    void FindPauseFrom(size_t at)
    {
        const void* pause = at < Block.size()
                                ? std::memchr(Block.data() + at, PauseMark, Block.size() - at)
                                : nullptr;
        NextPause = pause != nullptr ? size_t(static_cast<const char*>(pause) - Block.data())
                                     : Block.size();
    }

    // At the pause byte at Pos (the escape flag known there): what came before it goes
    // out, and the display waits for a key, which the pause takes; the walk goes on after
    // the byte, with the boundaries counted from there.
    void Pause()
    {
        SendPassed();
        LastKey = PauseMark;
        Known = Unsent = ++Pos;
        Boundary = Pos + DisplayRunBytes;
        FindPauseFrom(Pos);
        ShowRipNote(Name);
        WaitInput(false);
    }
};

}   // namespace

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

    if (CallerHasRip)
        ClrScr();

    if (status != 0)
        RunError(status);

    // Not static: a pause waits for input, and what runs meanwhile may show another file.
    std::vector<char> block(DisplayBlockSize);
    DisplayWalk walk{name};
    do {
        size_t got = 0;
        // The size from the directory entry bounds what is shown (and read: a short file
        // is one read, not a second one that finds its end); a file that shrank since
        // gives no stale bytes.
        size_t wanted = std::min(block.size(), size_t(std::max<int64_t>(bytesLeft, 0)));
        status = ReadBlock(file, block.data(), wanted, got);
        if (status != 0)
            RunError(status);
        // To a caller the bytes of one send go out in the same instant, and a look for
        // input before every byte would cost more than the sending: what is passed is
        // gathered and sent at most DisplaySendBytes at a time.
        walk.Show(std::string_view(block.data(), got));
        bytesLeft -= int64_t(DisplayBlockSize);
    } while (!walk.Stopped && MayGoOn(walk.InEscape) && bytesLeft > 0);

    status = CloseRecord(file);
    if (status != 0)
        RunError(status);
    ShowRipNote(name);
}
