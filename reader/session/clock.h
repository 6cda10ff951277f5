// The session clock, the sysop's keys and the status line.
#pragma once

void TimerTick();      // on the BIOS user timer tick (INT 1Ch)
void PollSession();
