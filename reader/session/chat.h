// The sysop's split-screen chat, started from F4.
#pragma once

void SysopChat();
