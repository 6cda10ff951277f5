// Numbers as the library files and the screens write them.
#pragma once
#include <cstdint>
#include <string>

// Decimal digits without leading zeros or blanks.
inline std::string DecimalText(uint64_t value) { return std::to_string(value); }

// Right-aligned in `width` characters with leading blanks; a wider number is not cut,
// as the run time's Str(n:width) widens the field.
inline std::string RightAligned(uint64_t value, size_t width)
{
    std::string digits = std::to_string(value);
    if (digits.size() >= width)
        return digits;
    return std::string(width - digits.size(), ' ') + digits;
}

// Four upper-case hexadecimal digits, most significant first.
inline std::string HexWord(uint16_t value)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i) {
        text[size_t(i)] = Digits[value & 0x0F];
        value = uint16_t(value >> 4);
    }
    return text;
}
