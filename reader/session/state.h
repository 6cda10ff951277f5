// The reader's session state: program-wide variables shared by its modules. Those the
// timer-tick handler touches are atomics (relaxed order is enough for counters).
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

extern uint8_t LastKey;   // the last input character; 0 = none
extern bool CallerHasAnsi;
extern bool CallerHasRip;
extern bool CallerHasAvatar;
extern std::atomic<int32_t> TimeLeftTicks;     // counted down by TimerTick
extern std::atomic<bool> ChatActive;           // the clock stands still while true
extern std::atomic<uint16_t> StopwatchTicks;   // saturating at 65535
extern std::atomic<uint16_t> StatusTicks;      // saturating at 65535
extern bool MinuteWarningGiven;
// The greeting has gone to the caller: from then on his terminal is the door's to give back.
extern bool CallerGreeted;
extern bool ExtendedKeyPending;
extern std::string UserName;
extern int32_t BaudRate;
extern bool LocalScreenOn;
extern std::string ListDir;
extern std::string TextDir;
extern std::string MarkDir;
extern std::string DropFileName;
// The BBS node this session runs on, from the drop file; 0 when the drop file gives none.
extern uint16_t NodeNumber;

// The caller's user record and bookmarks (loaded and saved by the bookmark module).
constexpr int BookmarkSlots = 4;
struct BookmarkSlot {
    std::string FileName;   // up to 12 characters; empty = a free slot
    uint32_t Line = 0;      // 32-bit so that books past 65535 lines can be marked
};
extern uint32_t UserNumber;   // 0 until the user record is found or added; 32-bit, so no
                              // caller ever wraps round to another one's number
extern BookmarkSlot BookmarkTable[BookmarkSlots];

// Names this reader's temporary result list; differs between readers running at once.
extern uint16_t InstanceNumber;

constexpr const char* ProgramVersion = "1.0";
