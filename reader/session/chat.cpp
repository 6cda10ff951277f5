// The sysop's split-screen chat: the sysop writes in rows 1 to 11, the caller in rows
// 13 to 24, with a bar between them on row 12. Everything is drawn with ANSI sent to
// the caller and mirrored locally through the local echo, so the local cursor follows
// the caller's and tells where each half has got to.
#include "reader/session/chat.h"
#include "reader/session/calllog.h"
#include <cstdint>
#include <string>
#include <string_view>
#include "platform/console/console.h"
#include "platform/machine/idle.h"
#include "reader/link/link.h"
#include "reader/session/chat_programs.h"
#include "reader/session/clock.h"
#include "reader/session/state.h"

namespace {

constexpr uint8_t KeyCtrlA = 0x01;
constexpr uint8_t KeyBackspace = 0x08;
constexpr uint8_t KeyLineFeed = 0x0A;
constexpr uint8_t KeyCtrlL = 0x0C;
constexpr uint8_t KeyReturn = 0x0D;
constexpr uint8_t KeyCtrlQ = 0x11;
constexpr uint8_t KeyCtrlS = 0x13;
constexpr uint8_t KeyCtrlW = 0x17;
constexpr uint8_t KeyCtrlX = 0x18;
constexpr uint8_t KeyCtrlZ = 0x1A;
constexpr uint8_t KeyEscape = 0x1B;

constexpr int BarRow = 12;
constexpr int CallerTopRow = 13;
constexpr int WrapColumn = 70;   // a blank past this column breaks the line

// The start of a ZMODEM transfer as the sender's first header begins: "**", ZDLE, "B00".
constexpr std::string_view ZmodemStart = "**\x18"
                                         "B00";

constexpr std::string_view RipTextWindow = "\r\n!|w0000270O12\r\n";
constexpr std::string_view BarStart = "\x1b[0m\x1b[2J\x1b[12;1H\x1b[44;37mSysOp\xC4\xC4\xC4\xD9  ";
constexpr std::string_view BarRedrawStart = "\x1b[2J\x1b[12;1H\x1b[44;37mSysOp\xC4\xC4\xC4\xD9  ";
constexpr std::string_view BarNameEnd = "\xC4\xC4\xC4\xBF";
constexpr std::string_view BarStartEnd = "\x1b[K\x1b[0m\x1b[1;1H\x1b[0;1;32m";
constexpr std::string_view BarRedrawEnd = "\x1b[K\x1b[0;1;32m\x1b[1;1H";
constexpr std::string_view SysopColour = "H\x1b[1;32m";
constexpr std::string_view CallerColour = "H\x1b[1;33m";
constexpr std::string_view SysopHalfClearEnd = "\x1b[10;1H\x1b[K\x1b[11;1H\x1b[K\x1b[1;1H";
constexpr std::string_view CallerHalfClearEnd = "\x1b[13;1H";
constexpr std::string_view SysopAwayNote = "\x1b[s\x1b[12;50H\x1b[37;44mSysOp OFFKB";
constexpr std::string_view UserLockedNote =
    "\x1b[s\x1b[12;50H\x1b[37;44mUser LOCKED\x1b[0;1;32m\x1b[u";
// Also erases the sysop-away note: back to its first column, cleared in the bar's
// colours, the saved cursor back, bright green.
constexpr std::string_view NoteErase = "\x1b[12;50H\x1b[37;44m\x1b[K\x1b[u\x1b[0;1;32m";
constexpr std::string_view EraseAfterBackspace = " \b";

enum class ChatSide { Sysop, Caller };

// Positions are kept as the decimal text they are sent in.
struct ChatState {
    ChatSide Side = ChatSide::Sysop;
    std::string SysopRow = "1";
    std::string SysopColumn = "1";
    std::string CallerRow = "13";
    std::string CallerColumn = "1";
    bool EscapeFilter = true;   // ESC from the caller is not shown
    bool UserLock = false;      // the caller's typing is dropped
    bool UserWindow = false;    // the sysop's keys count as the caller's
    // 1-based position in ZmodemStart of the next byte to compare; 0 right after a
    // match, when the next byte only moves it back to 1.
    size_t MatchPosition = 1;
};

ChatState Chat;

void ResetPositions()
{
    ChatState start;
    Chat.Side = start.Side;
    Chat.SysopRow = start.SysopRow;
    Chat.SysopColumn = start.SysopColumn;
    Chat.CallerRow = start.CallerRow;
    Chat.CallerColumn = start.CallerColumn;
}

void SendBar(std::string_view start, std::string_view end)
{
    std::string bar(start);
    bar += UserName;
    bar += BarNameEnd;
    bar += end;
    SendString(bar);
}

void SendMove(const std::string& row, const std::string& column, std::string_view colour)
{
    std::string move = "\x1b[" + row + ";" + column;
    move += colour;
    SendString(move);
}

void SendRowClear(int row) { SendString("\x1b[" + std::to_string(row) + ";1H\x1b[K"); }

void Redraw()
{
    Window(1, 1, ScreenColumns, SessionRows);
    ClrScr();
    ResetPositions();
    SendBar(BarRedrawStart, BarRedrawEnd);
}

uint8_t WordWrap(uint8_t b) { return b == ' ' && WhereX() > WrapColumn ? KeyReturn : b; }

// A typed byte with what makes it look right on both screens.
void SendTyped(uint8_t b, bool shown)
{
    if (shown)
        SendByte(b);
    if (b == KeyBackspace)
        SendString(EraseAfterBackspace);
    if (b == KeyReturn)
        SendByte(KeyLineFeed);
}

// Step 1 of every round. A waiting sysop key is left for the round to act on before
// the line is read, and in user-window mode a key is taken without reading the line:
// so a caller's byte that arrives together with a key waits for the next round instead
// of being overwritten.
void WaitChatInput()
{
    LastKey = 0;
    for (;;) {
        if (KeyPressed()) {
            if (!Chat.UserWindow)
                return;
            LastKey = ReadKey();
            if (LastKey != 0)
                return;
            continue;   // the 0 of an extended key: its scan code comes next
        }
        LastKey = ReceiveByte();
        if (LastKey != 0)
            return;
        WaitForEvent();
    }
}

void ClearSysopHalf()
{
    for (int row = 1; row < BarRow - 2; ++row)
        SendRowClear(row);
    SendString(SysopHalfClearEnd);
    Chat.SysopRow = ChatState().SysopRow;
    Chat.Side = ChatSide::Sysop;
}

void ClearCallerHalf()
{
    for (int row = CallerTopRow; row <= SessionRows; ++row)
        SendRowClear(row);
    SendString(CallerHalfClearEnd);
    Chat.CallerRow = ChatState().CallerRow;
    Chat.Side = ChatSide::Caller;
}

// The pause ends at the sysop's first key, which is read here before PollSession (run
// for the clock check and the status line) can take it as a hot key.
void SysopAway()
{
    SendString(SysopAwayNote);
    for (;;) {
        if (KeyPressed()) {
            (void)ReadKey();
            ExtendedKeyPending = false;   // PollSession may have taken the 0 before it
            break;
        }
        PollSession();
        if (LastKey != 0)
            break;
        WaitForEvent();
    }
    SendString(NoteErase);
}

void SysopTyping(uint8_t key)
{
    if (Chat.Side == ChatSide::Caller) {
        Chat.CallerRow = std::to_string(WhereY());
        Chat.CallerColumn = std::to_string(WhereX());
        SendMove(Chat.SysopRow, Chat.SysopColumn, SysopColour);
    }
    SendTyped(WordWrap(key), true);
    Chat.Side = ChatSide::Sysop;
}

void SysopKey(uint8_t key)
{
    switch (key) {
    case KeyCtrlW: Chat.EscapeFilter = !Chat.EscapeFilter; return;
    case KeyCtrlS:
        Chat.UserLock = !Chat.UserLock;
        SendString(Chat.UserLock ? UserLockedNote : NoteErase);
        return;
    case KeyCtrlL: Redraw(); return;
    case KeyCtrlQ: SysopAway(); return;
    case KeyCtrlX: Chat.UserWindow = !Chat.UserWindow; return;
    case KeyCtrlA:
        if (!ChatShellReachable()) {
            ShowNoShellNote();
            return;
        }
        SendString(SysopAwayNote);
        RunChatShell();
        Redraw();
        return;
    default: SysopTyping(key); return;
    }
}

bool Shown(uint8_t b) { return !(b == KeyEscape && Chat.EscapeFilter); }

void ZmodemCheck(uint8_t b)
{
    if (Chat.MatchPosition >= 1 && b == uint8_t(ZmodemStart[Chat.MatchPosition - 1]))
        ++Chat.MatchPosition;
    else
        Chat.MatchPosition = 1;
    if (Chat.MatchPosition <= ZmodemStart.size())
        return;
    Chat.MatchPosition = 0;
    RunChatReceiver();
}

// A byte from the caller, or from the sysop in user-window mode.
void CallerByte(uint8_t b)
{
    if (Chat.Side == ChatSide::Sysop) {
        Chat.SysopRow = std::to_string(WhereY());
        Chat.SysopColumn = std::to_string(WhereX());
        SendMove(Chat.CallerRow, Chat.CallerColumn, CallerColour);
        bool control = b == KeyCtrlA || b == KeyCtrlQ || b == KeyCtrlW || b == KeyCtrlZ;
        if (!control && !Chat.UserLock) {
            b = WordWrap(b);
            SendTyped(b, Shown(b));
        }
        // Locked or not, the cursor has moved: the caller's half is current.
        Chat.Side = ChatSide::Caller;
        return;
    }
    if (Chat.UserLock)
        return;
    b = WordWrap(b);
    if (b == KeyCtrlX && Chat.UserWindow)
        Chat.UserWindow = false;
    else
        SendTyped(b, Shown(b));
    ZmodemCheck(b);
}

}   // namespace

void SysopChat()
{
    // F4 can reach PollSession again during the chat's own pause; the chat is already on.
    if (ChatActive.load(std::memory_order_relaxed))
        return;
    ChatActive.store(true, std::memory_order_relaxed);
    LogCallEvent("chat start");
    Window(1, 1, ScreenColumns, SessionRows);
    ClrScr();
    Chat = ChatState{};
    if (CallerHasRip)
        SendString(RipTextWindow);
    SendBar(BarStart, BarStartEnd);

    for (;;) {
        WaitChatInput();
        bool sysopKey = !Chat.UserWindow && KeyPressed();
        if (sysopKey && WhereY() >= BarRow && Chat.Side == ChatSide::Sysop)
            ClearSysopHalf();
        if (LastKey != 0 && WhereY() >= SessionRows && Chat.Side == ChatSide::Caller)
            ClearCallerHalf();
        uint8_t key = LastKey;
        if (sysopKey) {
            key = ReadKey();
            LastKey = key;
            SysopKey(key);
        } else {
            CallerByte(key);
        }
        // Only the sysop's own Ctrl-Z ends the chat, after it has been sent.
        if (Chat.Side == ChatSide::Sysop && sysopKey && key == KeyCtrlZ)
            break;
    }
    ChatActive.store(false, std::memory_order_relaxed);
    LogCallEvent("chat end");
    PollSession();
}
