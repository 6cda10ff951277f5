/*
 * Parses in one pass from left to right: a shared index moves past blanks, sign and "$", each
 * digit is folded into an unsigned magnitude, and the sign is applied only at the end.
 */
#include "reader/link/number_text.h"

static int DigitValue(char c, bool hex)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (!hex)
        return -1;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool ConvertNumber(std::string_view text, int32_t& value)
{
    value = 0;
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && text[i] == '$') {
        hex = true;
        ++i;
    }
    // Blanks, a sign or "$" with no digit after them fail here.
    if (i == text.size())
        return false;
    // Accumulated in 64 bits and checked per digit, so no length of text can overflow.
    uint64_t magnitude = 0;
    // A negative decimal may go one further: "-2147483648" passes, while "2147483648" fails at its
    // last digit.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    for (; i < text.size(); ++i) {
        int digit = DigitValue(text[i], hex);
        if (digit < 0)
            return false;
        magnitude = magnitude * (hex ? 16 : 10) + uint64_t(digit);
        if (magnitude > limit)
            return false;
    }
    int64_t result;
    if (hex)
        result = int64_t(int32_t(uint32_t(magnitude)));   // "$FFFFFFFF" is -1, as in DOS
    else
        result = int64_t(magnitude);
    // Hexadecimal is already signed by now, so "-$FFFFFFFF" turns -1 into 1.
    if (negative)
        result = -result;
    if (result < INT32_MIN || result > INT32_MAX)
        return false;   // only "-$80000000" gets here
    value = int32_t(result);
    return true;
}
