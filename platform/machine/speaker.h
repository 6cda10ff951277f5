// The PC speaker and the millisecond delay. The speaker plays into the sink named by
// LECTERN_SPEAKER: unset or "none" is silent; "wav:PATH" writes a 16-bit mono WAV of the
// square waves played, from the first tone to the last, with the silences between them;
// "pipe:COMMAND" streams the same samples (16-bit mono little-endian PCM, 44100 Hz)
// to a command.
#pragma once
#include <cstdint>

void Sound(uint32_t hz);
void NoSound();
// Waits without spinning. In the clock's test modes it takes no host time and moves
// machine time (MachineMs) on by `ms`.
void Delay(uint32_t ms);

// Returns false with a message for a bad setting.
bool SpeakerStart(const char* setting);
void SpeakerStop();   // finishes the WAV file
