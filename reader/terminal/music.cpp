// ANSI music on the PC speaker: the string between ESC [ M and Ctrl-N, played one
// character at a time. Every character first finishes what earlier characters began
// (a number after O, L or P), then acts for itself; so a note right after O, L or P
// plays at once, and a pause is made only when the character after its first digit
// arrives.
#include "reader/terminal/music.h"
#include <cmath>
#include "platform/machine/speaker.h"
#include "reader/terminal/ansi.h"
#include "reader/terminal/music_trace.h"

namespace {

enum class MusicParseState { None, AfterO, AfterL, AfterLDigit, AfterP, AfterPDigit };

constexpr int16_t StartOctave = 4;
constexpr int16_t StartNoteLength = 4;
// Before a P with a digit has set it: a quarter note, as the note length starts.
constexpr int16_t StartPauseLength = 4;
constexpr int16_t HighestOctave = 7;
constexpr int16_t LowestOctave = 1;
constexpr int32_t WholeNoteMs = 1024;

// The octave that starts at C 130.81 Hz; the octave number multiplies these.
constexpr double BaseHz[7] = {130.81, 146.83, 164.81, 174.61, 196.0, 220.0, 246.94};
constexpr char NoteLetters[] = "CDEFGAB";

// One playing; PlayMusic sets it afresh.
struct MusicPlaying {
    int16_t Octave = StartOctave;
    int16_t NoteLength = StartNoteLength;
    int16_t PauseLength = StartPauseLength;
    MusicParseState State = MusicParseState::None;
};

MusicPlaying Music = {};
MusicTraceHook Trace = nullptr;

void Tone(uint32_t hz)
{
    if (Trace)
        Trace(MusicEvent::Tone, hz);
    Sound(hz);
}

void Off()
{
    if (Trace)
        Trace(MusicEvent::Off, 0);
    NoSound();
}

void Wait(uint32_t ms)
{
    if (Trace)
        Trace(MusicEvent::Wait, ms);
    Delay(ms);
}

// 1024 div length. A length of 0, or one that went below 0 when a long run of digits
// passed 16 bits, makes no wait at all (the note or pause is skipped) rather than a
// division by zero or a wait of days.
bool LengthMs(int16_t length, uint32_t& ms)
{
    if (length <= 0)
        return false;
    ms = uint32_t(WholeNoteMs / length);
    return true;
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The 16-bit arithmetic of the original: a length past 32767 wraps.
int16_t Append(int16_t value, uint8_t digit)
{
    return int16_t(int32_t(value) * 10 + (digit - '0'));
}

void Pause()
{
    uint32_t ms = 0;
    if (!LengthMs(Music.PauseLength, ms))
        return;
    Off();
    Wait(ms);
}

// Step 1: what the earlier characters still expect of this one.
void FinishSubCommand(uint8_t c)
{
    bool digit = IsDigit(c);
    switch (Music.State) {
    case MusicParseState::None: break;
    case MusicParseState::AfterO:
        if (c >= '0' && c <= '7')
            Music.Octave = int16_t(c - '0');
        Music.State = MusicParseState::None;
        break;
    case MusicParseState::AfterL:
        if (digit)
            Music.NoteLength = int16_t(c - '0');
        Music.State = MusicParseState::AfterLDigit;
        break;
    case MusicParseState::AfterLDigit:
        if (digit)
            Music.NoteLength = Append(Music.NoteLength, c);
        Music.State = MusicParseState::None;
        break;
    case MusicParseState::AfterP:
        if (digit)
            Music.PauseLength = int16_t(c - '0');
        Music.State = MusicParseState::AfterPDigit;
        break;
    case MusicParseState::AfterPDigit:
        if (digit)
            Music.PauseLength = Append(Music.PauseLength, c);
        Pause();
        Music.State = MusicParseState::None;
        break;
    }
}

uint32_t NoteHz(int index) { return uint32_t(std::lround(BaseHz[index] * Music.Octave)); }

}   // namespace

void SetMusicTrace(MusicTraceHook hook) { Trace = hook; }

uint32_t MusicStep(uint8_t c)
{
    FinishSubCommand(c);
    // Step 2: the character itself. Only capitals are commands.
    for (int i = 0; i < 7; ++i) {
        if (c == uint8_t(NoteLetters[i]))
            return NoteHz(i);
    }
    switch (c) {
    case 'O': Music.State = MusicParseState::AfterO; break;
    case 'L': Music.State = MusicParseState::AfterL; break;
    case 'P': Music.State = MusicParseState::AfterP; break;
    case '>':
        if (Music.Octave < HighestOctave)
            ++Music.Octave;
        break;
    case '<':
        if (Music.Octave > LowestOctave)
            --Music.Octave;
        break;
    default: break;
    }
    return 0;
}

void PlayMusic()
{
    Ansi.MusicMode = false;
    Music = MusicPlaying{};
    for (char ch : Ansi.MusicBuffer) {
        uint32_t hz = MusicStep(uint8_t(ch));
        uint32_t ms = 0;
        if (hz == 0 || !LengthMs(Music.NoteLength, ms))
            continue;
        Tone(hz);
        Wait(ms);
        Off();
    }
}
