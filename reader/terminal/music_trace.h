// A seam for tests: sees every speaker call and wait that ANSI music makes, just before
// it is made.
#pragma once
#include <cstdint>

enum class MusicEvent { Tone, Off, Wait };   // Sound(value Hz), NoSound, Delay(value ms)
using MusicTraceHook = void (*)(MusicEvent event, uint32_t value);
void SetMusicTrace(MusicTraceHook hook);   // null turns it off
