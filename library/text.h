// Text rules both programs share.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The letters a to z become capitals; every other byte (the accented letters of
// code page 437 included) stays as it is.
inline uint8_t UpperChar(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c; }

inline std::string UpperCase(std::string_view text)
{
    std::string result(text);
    for (char& c : result)
        c = char(UpperChar(uint8_t(c)));
    return result;
}

// A text from outside (a file name, a caller's name, what he typed) as it may stand in a
// line the sysop reads: each control byte, which would break the line or reach his terminal,
// becomes a "?".
inline std::string Printable(std::string_view text)
{
    std::string shown(text);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}
