// Text rules both programs share.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
// Printable, the rule for text from outside that the sysop reads, lives with the code page
// so that the seat, below the library, shows names by it too.
#include "platform/codepage/cp437.h"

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
