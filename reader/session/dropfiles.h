// The BBS drop-file readers: DOOR.SYS, DORINFO*.DEF and DOOR32.SYS, named by DropFileName.
#pragma once
#include <string_view>

void ReadDoorSys();
void ReadDorinfo();
void ReadDoor32Sys();
// The file's own name (after the last "\\" or "/") is DOOR32.SYS, in any letter case.
bool IsDoor32Name(std::string_view path);
