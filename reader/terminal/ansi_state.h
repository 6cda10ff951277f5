// The local ANSI interpreter's own state, for the interpreter and its tests.
#pragma once
#include <cstdint>

enum class AnsiStates { Ground, Escape, Parameters, Number, Quoted };

constexpr uint16_t ParamSlots = 100;

extern AnsiStates AnsiState;
extern uint16_t ParamCount;              // parameters completed; the slot being filled
extern uint8_t ParamBytes[ParamSlots];   // kept from earlier sequences
extern uint8_t QuoteChar;
extern uint8_t SavedCursorX;
extern uint8_t SavedCursorY;

// Carries out the final letter of a control sequence; false for a letter it does not know.
bool AnsiFinal(uint8_t letter);
