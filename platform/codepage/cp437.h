// Code page 437 to Unicode, for drawing the PC screen on a UTF-8 terminal. Every one of
// the 256 bytes is a glyph here, the C0 range and 0x7F included, as the PC shows them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

char32_t Cp437ToUnicode(uint8_t c);
std::string_view Cp437ToUtf8(uint8_t c);   // 1 to 3 bytes
void AppendCp437Utf8(std::string& out, uint8_t c);
std::string Cp437StringToUtf8(std::string_view text);

// The CP437 byte a caller can type as text (0x20-0x7E, 0x80-0xFF) whose glyph is `code`.
// The glyphs of the control range are left out: on the line those bytes are controls.
bool UnicodeToCp437Text(char32_t code, uint8_t& byte);

// A text from outside (a file name, a caller's name, what he typed, what a seat answered)
// as it may stand in a line the sysop reads: each control byte, which would break the
// line or reach his terminal, becomes a "?". The one rule for both programs and the seat.
inline std::string Printable(std::string_view text)
{
    std::string shown(text);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}
