// The local ANSI interpreter: renders on the local console what is sent to the caller.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class AnsiStates : uint8_t { Ground, Escape, Parameters, Number, Quoted };

constexpr uint16_t ParamSlots = 100;
constexpr size_t MusicBufferMax = 255;   // a music string this long is shown as text

// Everything the interpreter keeps from one byte to the next. The music player reads
// the collected music text and ends the collection.
struct AnsiInterpreter {
    AnsiStates AnsiState = AnsiStates::Ground;
    uint16_t ParamCount = 0;               // parameters completed; the slot being filled
    uint8_t ParamBytes[ParamSlots] = {};   // kept from earlier sequences: only the count resets
    uint8_t QuoteChar = 0;                 // the quote that opened the current quoted parameter
    uint8_t SavedCursorX = 1;
    uint8_t SavedCursorY = 1;
    bool MusicMode = false;    // collecting an ANSI music string
    std::string MusicBuffer;   // the string collected so far (at most MusicBufferMax bytes)
};

extern AnsiInterpreter Ansi;

void AnsiReset();
// True when the byte was used up by an escape sequence or music text; false when the
// caller should write it to the console as a character.
bool AnsiFilter(uint8_t b);
// Shows bytes on the local console as AnsiFilter, and WriteChar for each byte it does not
// use up, would one by one; a run the interpreter only passes on is written at once.
void AnsiShow(std::string_view bytes);
