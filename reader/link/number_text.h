// Text-to-number conversion as the DOS run time's Val does it, for the drop files and
// the port file: leading blanks, an optional sign, then decimal digits or "$" and
// hexadecimal digits, and nothing else (a trailing blank fails too).
#pragma once
#include <cstdint>
#include <string_view>

// False, with `value` 0, for an empty text, any other character, or a number outside
// the signed 32-bit range (hexadecimal takes up to 8 digits, as a bit pattern).
bool ConvertNumber(std::string_view text, int32_t& value);
