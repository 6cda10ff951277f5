// The local ANSI interpreter's transitions, apart from what they do to the screen, for
// the interpreter and its tests.
#pragma once
#include <cstdint>
#include "reader/terminal/ansi.h"

// What a byte does besides moving the interpreter to its next state.
enum class AnsiAction : uint8_t {
    None,
    ClearWindow,       // a form feed outside a sequence
    OpenSequence,      // ESC "[": the parameter count starts again
    StartNumber,       // a first digit: the slot being filled takes its value
    AddDigit,          // a further digit, accumulated modulo 256
    EmptyParameter,    // ";" with no number before it: the slot takes 0 and is completed
    EndParameter,      // ";" after a number: the slot is completed
    EndNumberRetake,   // any other byte after a number: the slot is completed, then the
                       // byte is taken afresh, music capture included
    OpenQuote,         // the quote character is kept to know the closing one
    QuotedByte,        // a byte between quotes is a parameter of its own
    Final,             // a final letter carried out by AnsiFinal
};

struct AnsiStep {
    AnsiStates Next;
    AnsiAction Action;
    bool UsedUp;   // false leaves the answer as music capture made it
};

// The step for one byte in `state`, given how many parameters the sequence has and the
// quote that opened a quoted one. Pure: nothing on the screen or in the state changes.
AnsiStep AnsiTransition(AnsiStates state, uint8_t byte, uint16_t paramCount, uint8_t quoteChar);

// True when `letter` is a final letter the interpreter carries out.
bool AnsiFinalKnown(uint8_t letter);
// Carries out the final letter of a control sequence; false for a letter it does not know.
bool AnsiFinal(uint8_t letter);
