// The local console: a BIOS text screen of 80 x 25 cells (a CP437 byte and a colour
// attribute each) with a window, a cursor and a current attribute, as the CRT unit of a
// DOS run time offers it. Coordinates are 1-based; GotoXY, WhereX and WhereY are relative
// to the window. The cell buffer is kept in every backend, so the screen can be read back.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;

// PC text colours.
enum PcColour : uint8_t {
    Black = 0,
    Blue = 1,
    Green = 2,
    Cyan = 3,
    Red = 4,
    Magenta = 5,
    Brown = 6,
    LightGray = 7,
    DarkGray = 8,
    LightBlue = 9,
    LightGreen = 10,
    LightCyan = 11,
    LightRed = 12,
    LightMagenta = 13,
    Yellow = 14,
    White = 15,
};

// A window outside the screen or with its corners crossed is ignored. Setting a window
// puts the cursor at its top left.
void Window(int left, int top, int right, int bottom);
void GetWindow(int& left, int& top, int& right, int& bottom);   // absolute, 1-based

// A position outside the window is ignored.
void GotoXY(int x, int y);
int WhereX();
int WhereY();

void TextAttr(uint8_t attribute);   // foreground in bits 0-3, background 4-6, blink 7
uint8_t GetTextAttr();
void TextColor(uint8_t colour);        // 0-15 (+128 blink)
void TextBackground(uint8_t colour);   // 0-7

void ClrScr();   // the window, in the current attribute; cursor to its top left
void ClrEol();   // from the cursor to the window's right edge

// Writes at the cursor in the current attribute and moves on, wrapping at the window's
// right edge and scrolling the window at its bottom. CR, LF, BS and BEL are acted on
// (BEL rings, BS moves left within the line without erasing); every other byte,
// control bytes included, is shown as its CP437 glyph.
void WriteChar(uint8_t c);
void WriteString(std::string_view text);
void WriteLine(std::string_view text);   // text, then CR LF

// Keyboard: key available, read key (an extended key reads as 0, then its scan code).
// ReadKey waits without spinning when no key is there.
bool KeyPressed();
uint8_t ReadKey();
// A key that may stand in a typed text: not a control byte (below 0x20, or DEL). A
// Ctrl-Z typed into a text would end a text file early wherever the text is written.
inline bool IsTextKey(uint8_t key) { return key >= 0x20 && key != 0x7F; }
// Line input with backspace, echoed at the cursor; ends at Enter, which is not stored.
// Only text keys are taken into the line.
std::string ReadConsoleLine(size_t capacity = 255);

// Screen read-back, for the programs' own needs and for tests.
struct Cell {
    uint8_t Char = ' ';
    uint8_t Attr = 0x07;
};
Cell ScreenCell(int row, int column);    // absolute, 1-based
std::string ScreenRow(int row);          // the 80 CP437 bytes of a row
std::string ScreenRowText(int row);      // the row with trailing blanks removed
void GetCursor(int& row, int& column);   // absolute, 1-based

// Puts keys into the keyboard buffer as if typed (a PC key each: 0 then a scan code
// for extended keys). Used by the backends, the watch server and tests. `source` names
// the keyboard: 0 the sysop's own terminal, else the watcher that typed them.
void PushKeys(std::string_view keys, int source = 0);
// The source of the keys put in last, so that what a key starts can go to whoever
// pressed it.
int LastKeySource();

// The backends. `tty` draws on the sysop's terminal, `stream` copies written text to
// standard output and reads keys from standard input, `none` has neither.
enum class ConsoleBackend { Tty, Stream, None };

// Chooses from LECTERN_CONSOLE, else the default: tty when standard input and output
// are both terminals and neither is the caller's line, none when standard output is the
// caller's line, else stream. `callerOnStdio` is true when the caller's line is stdio.
ConsoleBackend DefaultConsoleBackend(bool callerOnStdio);
// Returns false with a message on standard error for a bad LECTERN_CONSOLE value. With
// `stdinIsLine` (the caller's line is standard input) no key is ever read from it.
bool ConsoleStart(ConsoleBackend backend, bool stdinIsLine = false);
void ConsoleStop();   // restores the host terminal; safe to call twice
// Only puts the host terminal back (cooked mode, main screen, cursor shown, colours
// reset), with nothing but write() and tcsetattr(): for a fatal-signal handler, where
// ConsoleStop's thread joins are not safe. Once only; ConsoleStop after it is harmless.
void ConsoleRestoreTerminal();
void ConsoleSuspend();   // leave raw mode and the alternate screen (child program)
void ConsoleResume();    // enter them again and repaint everything
ConsoleBackend ActiveConsoleBackend();

// The row a program keeps for its status line (1 to 25; 0, the start, for none). The
// stream copy leaves out what is written there and writes the row as a line of its own
// when its text has changed other than in its digits (a clock that runs), before the
// program waits; a terminal one row short keeps it in view.
void SetStatusRow(int row);

// Makes the tty renderer draw what changed now (it otherwise batches a few ms).
void ConsoleFlush();
