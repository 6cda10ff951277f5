// CP437 to UTF-8: every glyph, C0 and 0x7F as the PC draws them.
#include <gtest/gtest.h>
#include <string>
#include "platform/codepage/cp437.h"

namespace {

TEST(Cp437, GlyphsAsUtf8)
{
    struct Case {
        uint8_t Byte;
        const char* Utf8;
    } cases[] = {
        {0x00, " "},      {0x01, "\u263A"}, {0x02, "\u263B"}, {0x07, "\u2022"}, {0x0D, "\u266A"},
        {0x1B, "\u2190"}, {0x1F, "\u25BC"}, {0x20, " "},      {0x41, "A"},      {0x7E, "~"},
        {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0x9E, "\u20A7"}, {0xB3, "\u2502"}, {0xC4, "\u2500"},
        {0xC9, "\u2554"}, {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xE6, "\u00B5"}, {0xFE, "\u25A0"},
        {0xFF, "\u00A0"},
    };
    // Both ways out are checked for each byte. The "x" already in the string shows that
    // AppendCp437Utf8 adds to its argument and does not replace it.
    for (const Case& c : cases) {
        EXPECT_EQ(Cp437ToUtf8(c.Byte), c.Utf8) << std::hex << int(c.Byte);
        std::string appended = "x";
        AppendCp437Utf8(appended, c.Byte);
        EXPECT_EQ(appended, std::string("x") + c.Utf8);
    }
    // The space ends the \xBB escape; a hex digit right after it would be read as part of the
    // byte.
    EXPECT_EQ(Cp437StringToUtf8("\xC9\xCD\xBB ok"), "\u2554\u2550\u2557 ok");
}

TEST(Cp437, EveryByteIsOneDistinctPrintableCharacter)
{
    for (int i = 0; i < 256; ++i) {
        char32_t code = Cp437ToUnicode(static_cast<uint8_t>(i));
        // Rules out C0, DEL and C1 controls. Byte 0xFF just passes, as U+00A0 is the first code
        // point after C1.
        EXPECT_FALSE(code < 0x20 || (code >= 0x7F && code < 0xA0))
            << "byte " << i << " is a control";
        std::string_view utf8 = Cp437ToUtf8(static_cast<uint8_t>(i));
        // Three bytes are the most needed, since UTF-8 takes four only from U+10000 on.
        EXPECT_EQ(utf8.size(), code < 0x80 ? 1u : code < 0x800 ? 2u : 3u);
        // Starting at i + 1 compares each pair once and never a byte with itself.
        for (int j = i + 1; j < 256; ++j) {
            if (i == 0 && j == 0x20)
                continue;   // NUL is drawn blank, like the space
            EXPECT_NE(code, Cp437ToUnicode(static_cast<uint8_t>(j))) << i << " and " << j;
        }
    }
}

}   // namespace
