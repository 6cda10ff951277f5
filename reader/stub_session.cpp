// Placeholder until the session modules land; removed by their owner.
#include "reader/link/link.h"
#include "reader/session/clock.h"
#include "reader/session/console_io.h"
#include "reader/session/display.h"
#include "reader/session/startup.h"
#include "reader/terminal/ansi.h"
uint8_t ReceiveByte() { return 0; }
void SendByte(uint8_t) {}
void SendString(std::string_view) {}
bool CarrierPresent() { return false; }
// True agrees with ReceiveByte, which has only 0 to give: a loop that drains the queue ends at
// once.
bool ReceiveQueueEmpty() { return true; }
bool TransmitHasRoom() { return true; }
void TimerTick() {}
void PollSession() {}
void PositionCursor(uint8_t, uint8_t) {}
void WaitAnyKey() {}
std::string ReadLine() { return ""; }
bool ContainsText(std::string_view, std::string_view) { return false; }
void ShowDisplayFile(std::string_view) {}
int LecternMain(int, char**) { return 0; }
void ReadLibraryDirectories() {}
bool DetectDesqview() { return false; }
void GreetAndDetect() {}
// Declared [[noreturn]], so control must not reach the end of the body as it does in the
// neighbouring functions.
void MainMenu() { for (;;) {} }
void SessionExit() {}
bool MusicMode = false;
std::string MusicBuffer;
void AnsiReset() {}
// False leaves the byte to the caller to write as a character, so escape sequences are not
// interpreted here.
bool AnsiFilter(uint8_t) { return false; }
