// ANSI music on the PC speaker.
#pragma once
#include <cstdint>

void PlayMusic();                // plays MusicBuffer
uint32_t MusicStep(uint8_t c);   // one character; a frequency in Hz, 0 = no note
