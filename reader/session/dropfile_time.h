// The drop files' times as timer ticks (18.2 a second), held to the 32-bit range.
#pragma once
#include <cstdint>

int32_t SecondsToTicks(int32_t seconds);   // DOOR.SYS: rounded to the nearest tick
int32_t MinutesToTicks(int32_t minutes);   // DORINFO: 1092 a minute, less one
