// The BBS drop-file readers: DOOR.SYS and DORINFO*.DEF, named by DropFileName.
#pragma once

void ReadDoorSys();
void ReadDorinfo();
