// The local ANSI interpreter: one byte at a time, a pure transition function for where
// the byte leads and a separate set of actions for what it does to the local console.
#include "reader/terminal/ansi.h"
#include "platform/console/console.h"
#include "reader/terminal/ansi_transition.h"
#include "reader/terminal/music.h"

AnsiInterpreter Ansi;

constexpr uint8_t AnsiColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The interpreter's limits are the screen's, not the window's.
constexpr int AnsiColumns = 80;
constexpr int AnsiRows = 25;

constexpr uint8_t Esc = 0x1B;
constexpr uint8_t FormFeed = 0x0C;
constexpr uint8_t CtrlN = 0x0E;

void AnsiReset()
{
    Ansi.MusicMode = false;
    Ansi.AnsiState = AnsiStates::Ground;
    Ansi.SavedCursorX = 1;
    Ansi.SavedCursorY = 1;
}

// Parameters past the last slot are not stored and not counted: a caller's output
// with a long run of ";" or a long quoted string must not write past the table.
static void StoreParam(uint8_t value)
{
    if (Ansi.ParamCount < ParamSlots)
        Ansi.ParamBytes[Ansi.ParamCount] = value;
}

static void NextParam()
{
    if (Ansi.ParamCount < ParamSlots)
        ++Ansi.ParamCount;
}

static void FillTwoParams()
{
    while (Ansi.ParamCount < 2) {
        Ansi.ParamBytes[Ansi.ParamCount] = 1;
        ++Ansi.ParamCount;
    }
}

static uint8_t SgrAttribute(uint8_t a, uint8_t p)
{
    if (p == 0)
        return 0x07;
    if (p == 1)
        return a | 0x08;
    if (p == 5 || p == 6)
        return a | 0x80;
    if (p == 7)   // reverse: the colours swap, blink stays, bright is lost
        return uint8_t(((a >> 4) & 7) | ((a & 7) << 4) | (a & 0x80));
    if (p == 8)
        return 0x00;
    if (p >= 30 && p <= 37)
        return uint8_t((a & 0xF8) | AnsiColourMap[p - 30]);
    if (p >= 40 && p <= 47)
        return uint8_t((a & 0x8F) | (AnsiColourMap[p - 40] << 4));
    return a;
}

// The final letters, each with its action on the cursor's column and row and the count
// n (the first parameter, 1 when there is none).
namespace {

void CursorUp(int col, int row, int n) { GotoXY(col, row - n > 0 ? row - n : 1); }
void CursorDown(int col, int row, int n) { GotoXY(col, row + n > AnsiRows ? AnsiRows : row + n); }
void CursorForward(int col, int row, int n)
{
    GotoXY(col + n > AnsiColumns ? AnsiColumns : col + n, row);
}
void CursorBack(int col, int row, int n) { GotoXY(col - n > 0 ? col - n : 1, row); }

void CursorPosition(int, int, int)
{
    FillTwoParams();
    GotoXY(Ansi.ParamBytes[1], Ansi.ParamBytes[0]);
}

// The door sends ESC[1;24r to set the caller's scroll region; locally it is a cursor
// move with the column first.
void ScrollRegion(int, int, int)
{
    FillTwoParams();
    GotoXY(Ansi.ParamBytes[0], Ansi.ParamBytes[1]);
}

void EraseDisplay(int, int, int)   // only "erase the whole display"
{
    if (Ansi.ParamCount == 1 && Ansi.ParamBytes[0] == 2)
        ClrScr();
}

void EraseLine(int, int, int)
{
    if (Ansi.ParamCount <= 1)
        ClrEol();
}

void SelectGraphicRendition(int, int, int)
{
    uint8_t attribute = GetTextAttr();
    for (uint16_t i = 0; i < Ansi.ParamCount; ++i)
        attribute = SgrAttribute(attribute, Ansi.ParamBytes[i]);
    TextAttr(attribute);
}

// The caller's terminal answers a status report; the local screen does not.
void DeviceStatusReport(int, int, int) {}

void SaveCursor(int col, int row, int)
{
    if (Ansi.ParamCount == 0) {
        Ansi.SavedCursorX = uint8_t(col);
        Ansi.SavedCursorY = uint8_t(row);
    }
}

void RestoreCursor(int, int, int)
{
    if (Ansi.ParamCount == 0)
        GotoXY(Ansi.SavedCursorX, Ansi.SavedCursorY);
}

void StartMusic(int, int, int)
{
    Ansi.MusicBuffer.clear();
    Ansi.MusicMode = true;
}

struct FinalLetter {
    uint8_t Letter;
    void (*Act)(int col, int row, int n);
};

constexpr FinalLetter FinalLetters[] = {
    {'A', CursorUp},                 // CUU - cursor up
    {'B', CursorDown},               // CUD - cursor down
    {'C', CursorForward},            // CUF - cursor forward
    {'D', CursorBack},               // CUB - cursor back
    {'H', CursorPosition},           // CUP - cursor position
    {'f', CursorPosition},           // HVP - the same
    {'r', ScrollRegion},             // DECSTBM
    {'J', EraseDisplay},             // ED
    {'K', EraseLine},                // EL
    {'m', SelectGraphicRendition},   // SGR
    {'n', DeviceStatusReport},       // DSR
    {'s', SaveCursor},
    {'u', RestoreCursor},
    {'M', StartMusic},   // the start of an ANSI music string
};

const FinalLetter* FindFinal(uint8_t letter)
{
    for (const FinalLetter& final : FinalLetters)
        if (final.Letter == letter)
            return &final;
    return nullptr;
}

bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

}   // namespace

bool AnsiFinalKnown(uint8_t letter) { return FindFinal(letter) != nullptr; }

bool AnsiFinal(uint8_t letter)
{
    int n = 1;
    if (Ansi.ParamCount == 0)
        Ansi.ParamBytes[0] = 1;
    else
        n = Ansi.ParamBytes[0];
    const FinalLetter* final = FindFinal(letter);
    if (final == nullptr)
        return false;
    final->Act(WhereX(), WhereY(), n);
    return true;
}

// Kept inline in AnsiFilter: every byte sent to the caller takes this path.
static inline AnsiStep Transition(AnsiStates state, uint8_t byte, uint16_t paramCount,
                                  uint8_t quoteChar)
{
    // An ESC abandons whatever sequence is in progress, quoted strings included.
    if (byte == Esc)
        return {AnsiStates::Escape, AnsiAction::None, true};

    switch (state) {
    case AnsiStates::Ground:
        if (byte == FormFeed)
            return {AnsiStates::Ground, AnsiAction::ClearWindow, true};
        return {AnsiStates::Ground, AnsiAction::None, false};

    case AnsiStates::Escape:
        if (byte == '[')
            return {AnsiStates::Parameters, AnsiAction::OpenSequence, true};
        return {AnsiStates::Ground, AnsiAction::None, false};

    case AnsiStates::Parameters:
        if ((byte == '=' || byte == '?') && paramCount == 0)
            return {AnsiStates::Parameters, AnsiAction::None, true};
        if (IsDigit(byte))
            return {AnsiStates::Number, AnsiAction::StartNumber, true};
        if (byte == ';')
            return {AnsiStates::Parameters, AnsiAction::EmptyParameter, true};
        if (byte == '"' || byte == '\'')
            return {AnsiStates::Quoted, AnsiAction::OpenQuote, true};
        if (AnsiFinalKnown(byte))
            return {AnsiStates::Ground, AnsiAction::Final, true};
        // An unknown final byte is printed and the sequence stays open: a later known
        // letter still finishes it.
        return {AnsiStates::Parameters, AnsiAction::None, false};

    case AnsiStates::Number:
        if (IsDigit(byte))
            return {AnsiStates::Number, AnsiAction::AddDigit, true};
        if (byte == ';')
            return {AnsiStates::Parameters, AnsiAction::EndParameter, true};
        return {AnsiStates::Parameters, AnsiAction::EndNumberRetake, false};

    case AnsiStates::Quoted:
        if (byte == quoteChar)
            return {AnsiStates::Parameters, AnsiAction::None, true};
        return {AnsiStates::Quoted, AnsiAction::QuotedByte, true};
    }
    return {AnsiStates::Ground, AnsiAction::None, false};
}

AnsiStep AnsiTransition(AnsiStates state, uint8_t byte, uint16_t paramCount, uint8_t quoteChar)
{
    return Transition(state, byte, paramCount, quoteChar);
}

// Every byte of a music string is used up, and it still goes on to escape processing.
// True when the byte was collected.
static bool CaptureMusic(uint8_t b)
{
    if (!Ansi.MusicMode)
        return false;
    if (b == CtrlN)
        PlayMusic();
    else
        Ansi.MusicBuffer.push_back(char(b));
    if (Ansi.MusicBuffer.size() >= MusicBufferMax) {
        // A music string that never ends is shown for what it is.
        WriteString(Ansi.MusicBuffer);
        Ansi.MusicBuffer.clear();
        Ansi.MusicMode = false;
    }
    return true;
}

static void Act(AnsiAction action, uint8_t b)
{
    switch (action) {
    case AnsiAction::None: return;
    case AnsiAction::ClearWindow: ClrScr(); return;
    case AnsiAction::OpenSequence: Ansi.ParamCount = 0; return;
    case AnsiAction::StartNumber: StoreParam(uint8_t(b - '0')); return;
    case AnsiAction::AddDigit:
        if (Ansi.ParamCount < ParamSlots) {
            uint8_t& slot = Ansi.ParamBytes[Ansi.ParamCount];
            slot = uint8_t(slot * 10 + (b - '0'));
        }
        return;
    case AnsiAction::EmptyParameter:
        StoreParam(0);
        NextParam();
        return;
    case AnsiAction::EndParameter:
    case AnsiAction::EndNumberRetake: NextParam(); return;
    case AnsiAction::OpenQuote: Ansi.QuoteChar = b; return;
    case AnsiAction::QuotedByte:
        StoreParam(b);
        NextParam();
        return;
    case AnsiAction::Final: AnsiFinal(b); return;
    }
}

bool AnsiFilter(uint8_t b)
{
    bool usedUp = CaptureMusic(b);
    AnsiStep step = Transition(Ansi.AnsiState, b, Ansi.ParamCount, Ansi.QuoteChar);
    Ansi.AnsiState = step.Next;
    Act(step.Action, b);
    // The byte that ended a number is then taken as a byte of its own, from the start.
    if (step.Action == AnsiAction::EndNumberRetake)
        return AnsiFilter(b);
    return usedUp || step.UsedUp;
}

void AnsiShow(std::string_view bytes)
{
    size_t plainFrom = 0;   // the start of the run written as it stands
    for (size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = uint8_t(bytes[i]);
        if (!Ansi.MusicMode && Ansi.AnsiState == AnsiStates::Ground) {
            AnsiStep step = Transition(AnsiStates::Ground, b, Ansi.ParamCount, Ansi.QuoteChar);
            if (step.Next == AnsiStates::Ground && step.Action == AnsiAction::None && !step.UsedUp)
                continue;
        }
        // What came before goes to the screen before this byte can move the cursor.
        WriteString(bytes.substr(plainFrom, i - plainFrom));
        plainFrom = i + 1;
        if (!AnsiFilter(b))
            WriteChar(b);
    }
    WriteString(bytes.substr(plainFrom));
}
