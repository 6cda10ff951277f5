// The local ANSI interpreter: renders on the local console what is sent to the caller.
#pragma once
#include <cstdint>
#include <string>

void AnsiReset();
// True when the byte was used up by an escape sequence or music text; false when the
// caller should write it to the console as a character.
bool AnsiFilter(uint8_t b);

extern bool MusicMode;            // collecting an ANSI music string
extern std::string MusicBuffer;   // the string collected so far (at most 255 bytes)
