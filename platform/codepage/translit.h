// Unicode text in the library's code page: every character CP437 has as text becomes its
// byte, and the rest go through one table of near forms (straight quotes for curly ones,
// "--" for a dash, base letters for letters with marks CP437 lacks); what the table does
// not name is "?". Books taken in, manifests and what a caller types on a UTF-8 line all
// come through here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// The longest near form, in CP437 bytes.
constexpr size_t MaxCp437Form = 3;

// A row of the table: the code points First to Last (a range where one form fits them
// all, as the spaces) are written as Text, which may be empty (a mark or a zero-width
// character that shows nothing).
struct TranslitRow {
    char32_t First;
    char32_t Last;
    std::string_view Text;
};
// Sorted by First, the rows never overlap.
std::span<const TranslitRow> TransliterationTable();

enum class Cp437Fit : uint8_t {
    Exact,   // CP437 has the character: its byte
    Near,    // a near form from the table
    None,    // "?"
};

struct Cp437Form {
    uint8_t Count = 0;
    uint8_t Bytes[MaxCp437Form] = {};
    Cp437Fit Fit = Cp437Fit::Exact;
};

// The CP437 form of one code point. Below 0x80 a code point is its own byte, controls
// included; above, only CP437's text glyphs count as exact (its control-range glyphs
// are control bytes in a file and on a line), and the no-break space is a space.
Cp437Form Cp437FormOf(char32_t code);
