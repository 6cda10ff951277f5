// Display files: sent as they stand, stopped early by a key, with a pause byte.
#include "reader/session/display.h"
#include "library/text.h"
#include "platform/console/console.h"
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"
#include "reader/link/link.h"
#include "reader/session/input.h"
#include "reader/session/state.h"

constexpr size_t DisplayBlockSize = 1024;
constexpr size_t DisplayRunBytes = 64;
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

DisplayRun NextDisplayRun(std::string_view bytes, bool inEscape)
{
    for (size_t k = 0; k < bytes.size(); ++k) {
        if (k == DisplayRunBytes)
            return {k, false, inEscape};
        uint8_t b = uint8_t(bytes[k]);
        // Plain text: neither the pause byte nor an escape, both below the blank.
        if (!inEscape && b > Esc)
            continue;
        if (b == PauseMark)
            return {k, true, inEscape};
        if (b == Esc)
            inEscape = true;
        if (inEscape) {
            uint8_t letter = UpperChar(b);
            if (letter >= 'A' && letter <= 'Z')
                return {k + 1, false, false};
        }
    }
    return {bytes.size(), false, inEscape};
}

// Input stops the display; a sequence already begun is completed first, so the
// caller's terminal is never left inside one. A local key stops it at once.
static bool MayGoOn(bool inEscape) { return (ReceiveQueueEmpty() || inEscape) && !KeyPressed(); }

void ShowDisplayFile(std::string_view name)
{
    std::string path = DisplayFilePath(name);
    SearchRec found;
    if (FindFirst(path, 0, found) != 0) {
        ReportMissing(name);
        return;
    }
    int64_t bytesLeft = int64_t(found.Size);
    FindClose(found);

    bool inEscape = false;
    if (CallerHasRip)
        ClrScr();

    RecordFile file;
    int status = OpenRecord(file, path);
    if (status != 0)
        RunError(status);

    char block[DisplayBlockSize];
    do {
        size_t got = 0;
        status = ReadBlock(file, block, sizeof block, got);
        if (status != 0)
            RunError(status);
        // The size from the directory entry bounds what is shown; a file that shrank
        // since gives no stale bytes.
        std::string_view left(block, int64_t(got) > bytesLeft ? size_t(bytesLeft) : got);
        // Input is looked for before each run, so that it stops the display there and
        // never inside a sequence; to a caller the bytes of one send go out in the same
        // instant, and a look before every byte would cost more than the sending. The
        // runs looked past are gathered and sent at most DisplayRunBytes at a time.
        size_t gathered = 0;
        while (gathered < left.size() && MayGoOn(inEscape)) {
            DisplayRun run =
                NextDisplayRun(left.substr(gathered, DisplayRunBytes - gathered), inEscape);
            inEscape = run.InEscape;
            gathered += run.Length;
            if (run.PauseFollows) {
                SendRun(left.substr(0, gathered));
                LastKey = PauseMark;
                left.remove_prefix(gathered + 1);
                gathered = 0;
                ShowRipNote(name);
                WaitInput(false);
                continue;
            }
            LastKey = uint8_t(left[gathered - 1]);
            if (gathered == DisplayRunBytes) {
                SendRun(left.substr(0, gathered));
                left.remove_prefix(gathered);
                gathered = 0;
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
