/*
 * Defines the session's shared variables with the values they hold before any drop file or user
 * record is read: no terminal abilities, no node or user number, default directories.
 */
#include "reader/session/state.h"
#include "library/places.h"

uint8_t LastKey = 0;
bool CallerHasAnsi = false;
bool CallerHasRip = false;
bool CallerHasAvatar = false;
// At the PC timer's roughly 18.2 ticks a second, 182 ticks give about ten seconds.
std::atomic<int32_t> TimeLeftTicks{182};
std::atomic<bool> ChatActive{false};
std::atomic<uint16_t> StopwatchTicks{0};
std::atomic<uint16_t> StatusTicks{0};
bool MinuteWarningGiven = false;
bool CallerGreeted = false;
bool ExtendedKeyPending = false;
std::string UserName;
int32_t BaudRate = 0;
bool LocalScreenOn = true;
std::string ListDir(DefaultListDir);
std::string TextDir(DefaultTextDir);
std::string MarkDir(DefaultMarkDir);
std::string DropFileName;
uint16_t NodeNumber = 0;
uint32_t UserNumber = 0;
BookmarkSlot BookmarkTable[BookmarkSlots];
uint16_t InstanceNumber = 0;
