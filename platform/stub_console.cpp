// Placeholder until the console lands; removed by its owner.
#include "platform/console.h"
// Answers console calls with no screen or keyboard behind them: output is dropped and no key is
// ever ready. Nothing is stored, so GetWindow, GetTextAttr and the cursor calls give the same
// values whatever was set before.
void Window(int, int, int, int) {}
void GetWindow(int& l, int& t, int& r, int& b) { l = 1; t = 1; r = 80; b = 25; }
void GotoXY(int, int) {}
int WhereX() { return 1; }
int WhereY() { return 1; }
void TextAttr(uint8_t) {}
uint8_t GetTextAttr() { return 7; }
void TextColor(uint8_t) {}
void TextBackground(uint8_t) {}
void ClrScr() {}
void ClrEol() {}
void WriteChar(uint8_t) {}
void WriteString(std::string_view) {}
void WriteLine(std::string_view) {}
bool KeyPressed() { return false; }
// Returns 0 at once instead of waiting for a key.
uint8_t ReadKey() { return 0; }
std::string ReadConsoleLine(size_t) { return ""; }
Cell ScreenCell(int, int) { return {}; }
std::string ScreenRow(int) { return std::string(80, ' '); }
std::string ScreenRowText(int) { return ""; }
void GetCursor(int& r, int& c) { r = 1; c = 1; }
void PushKeys(std::string_view) {}
ConsoleBackend DefaultConsoleBackend(bool) { return ConsoleBackend::None; }
// Succeeds for whichever backend is asked for, while ActiveConsoleBackend goes on reporting None.
bool ConsoleStart(ConsoleBackend) { return true; }
void ConsoleStop() {}
void ConsoleSuspend() {}
void ConsoleResume() {}
ConsoleBackend ActiveConsoleBackend() { return ConsoleBackend::None; }
void ConsoleFlush() {}
