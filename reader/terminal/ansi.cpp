// The local ANSI interpreter: one byte at a time, a state machine whose transitions
// follow the table of escape states below, acting on the local console.
#include "reader/terminal/ansi.h"
#include "platform/console.h"
#include "reader/terminal/ansi_state.h"
#include "reader/terminal/music.h"

bool MusicMode = false;
std::string MusicBuffer;

AnsiStates AnsiState = AnsiStates::Ground;
uint16_t ParamCount = 0;
uint8_t ParamBytes[ParamSlots] = {};
uint8_t QuoteChar = 0;
uint8_t SavedCursorX = 1;
uint8_t SavedCursorY = 1;

constexpr uint8_t AnsiColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The interpreter's limits are the screen's, not the window's.
constexpr int AnsiColumns = 80;
constexpr int AnsiRows = 25;

constexpr uint8_t Esc = 0x1B;
constexpr uint8_t FormFeed = 0x0C;
constexpr uint8_t CtrlN = 0x0E;

void AnsiReset()
{
    MusicMode = false;
    AnsiState = AnsiStates::Ground;
    SavedCursorX = 1;
    SavedCursorY = 1;
}

// Parameters past the last slot are not stored and not counted: a caller's output
// with a long run of ";" or a long quoted string must not write past the table.
static void StoreParam(uint8_t value)
{
    if (ParamCount < ParamSlots)
        ParamBytes[ParamCount] = value;
}

static void NextParam()
{
    if (ParamCount < ParamSlots)
        ++ParamCount;
}

static void FillTwoParams()
{
    while (ParamCount < 2) {
        ParamBytes[ParamCount] = 1;
        ++ParamCount;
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

bool AnsiFinal(uint8_t letter)
{
    int col = WhereX();
    int row = WhereY();
    int n = 1;
    if (ParamCount == 0)
        ParamBytes[0] = 1;
    else
        n = ParamBytes[0];

    switch (letter) {
    case 'A':   // CUU - cursor up
        GotoXY(col, row - n > 0 ? row - n : 1);
        return true;
    case 'B':   // CUD - cursor down
        GotoXY(col, row + n > AnsiRows ? AnsiRows : row + n);
        return true;
    case 'C':   // CUF - cursor forward
        GotoXY(col + n > AnsiColumns ? AnsiColumns : col + n, row);
        return true;
    case 'D':   // CUB - cursor back
        GotoXY(col - n > 0 ? col - n : 1, row);
        return true;
    case 'H':   // CUP - cursor position
    case 'f':
        FillTwoParams();
        GotoXY(ParamBytes[1], ParamBytes[0]);
        return true;
    case 'r':
        // The door sends ESC[1;24r to set the caller's scroll region; locally it is a
        // cursor move with the column first.
        FillTwoParams();
        GotoXY(ParamBytes[0], ParamBytes[1]);
        return true;
    case 'J':   // ED - only "erase the whole display"
        if (ParamCount == 1 && ParamBytes[0] == 2)
            ClrScr();
        return true;
    case 'K':   // EL
        if (ParamCount <= 1)
            ClrEol();
        return true;
    case 'm': {   // SGR
        uint8_t attribute = GetTextAttr();
        for (uint16_t i = 0; i < ParamCount; ++i)
            attribute = SgrAttribute(attribute, ParamBytes[i]);
        TextAttr(attribute);
        return true;
    }
    case 'n':   // DSR - the caller's terminal answers it, the local screen does not
        return true;
    case 's':
        if (ParamCount == 0) {
            SavedCursorX = uint8_t(col);
            SavedCursorY = uint8_t(row);
        }
        return true;
    case 'u':
        if (ParamCount == 0)
            GotoXY(SavedCursorX, SavedCursorY);
        return true;
    case 'M':   // the start of an ANSI music string
        MusicBuffer.clear();
        MusicMode = true;
        return true;
    default: return false;
    }
}

static bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }

bool AnsiFilter(uint8_t b)
{
    bool usedUp = false;

    if (MusicMode) {
        usedUp = true;
        if (b == CtrlN) {
            PlayMusic();
            MusicMode = false;
        } else {
            MusicBuffer.push_back(char(b));
        }
        if (MusicBuffer.size() >= 255) {
            // A music string that never ends is shown for what it is.
            WriteString(MusicBuffer);
            MusicBuffer.clear();
            MusicMode = false;
        }
    }

    if (b == Esc) {
        AnsiState = AnsiStates::Escape;
        return true;
    }

    switch (AnsiState) {
    case AnsiStates::Ground:
        if (b == FormFeed) {
            ClrScr();
            return true;
        }
        return usedUp;

    case AnsiStates::Escape:
        if (b == '[') {
            ParamCount = 0;
            AnsiState = AnsiStates::Parameters;
            return true;
        }
        AnsiState = AnsiStates::Ground;
        return usedUp;

    case AnsiStates::Parameters:
        if ((b == '=' || b == '?') && ParamCount == 0)
            return true;
        if (IsDigit(b)) {
            StoreParam(uint8_t(b - '0'));
            AnsiState = AnsiStates::Number;
            return true;
        }
        if (b == ';') {
            StoreParam(0);
            NextParam();
            return true;
        }
        if (b == '"' || b == '\'') {
            QuoteChar = b;
            AnsiState = AnsiStates::Quoted;
            return true;
        }
        // An unknown final byte is printed and the sequence stays open: a later known
        // letter still finishes it.
        if (AnsiFinal(b)) {
            AnsiState = AnsiStates::Ground;
            return true;
        }
        return usedUp;

    case AnsiStates::Number:
        if (IsDigit(b)) {
            if (ParamCount < ParamSlots)
                ParamBytes[ParamCount] = uint8_t(ParamBytes[ParamCount] * 10 + (b - '0'));
            return true;
        }
        NextParam();
        AnsiState = AnsiStates::Parameters;
        if (b == ';')
            return true;
        // The byte ends the number and is then taken afresh, music capture included.
        return AnsiFilter(b);

    case AnsiStates::Quoted:
        if (b == QuoteChar) {
            AnsiState = AnsiStates::Parameters;
            return true;
        }
        StoreParam(b);
        NextParam();
        return true;
    }
    return usedUp;
}
