// Unicode into CP437: every character CP437 has as text is its byte, each row of the
// transliteration table gives its near form, and the rest is "?".
#include <gtest/gtest.h>
#include <string>
#include "platform/codepage/cp437.h"
#include "platform/codepage/translit.h"

namespace {

std::string FormText(const Cp437Form& form)
{
    return std::string(reinterpret_cast<const char*>(form.Bytes), form.Count);
}

bool IsCp437TextByte(uint8_t byte) { return (byte >= 0x20 && byte < 0x7F) || byte >= 0x80; }

TEST(Transliteration, EveryCp437TextCharacterIsItsOwnByte)
{
    for (int byte = 0x20; byte <= 0xFE; ++byte) {
        if (byte == 0x7F)
            continue;   // the house glyph is the DEL control in a file
        const Cp437Form form = Cp437FormOf(Cp437ToUnicode(uint8_t(byte)));
        EXPECT_EQ(form.Fit, Cp437Fit::Exact) << std::hex << byte;
        EXPECT_EQ(FormText(form), std::string(1, char(byte))) << std::hex << byte;
    }
    // Below 0x80 a code point is its byte, the controls of a text file included.
    for (char32_t code : {U'\t', U'\r', U'\n', U'\x1b', U'\x7f'})
        EXPECT_EQ(FormText(Cp437FormOf(code)), std::string(1, char(code)));
}

// Each row on its own: it is reachable (CP437 has no text form of its own for what it
// names, the no-break space aside, which the table makes a plain space), it gives its
// text for every code point it covers, and that text is CP437 text that fits a form.
TEST(Transliteration, EveryRowGivesItsNearFormForEveryCodePointItCovers)
{
    char32_t previousLast = 0x7F;
    for (const TranslitRow& row : TransliterationTable()) {
        SCOPED_TRACE(testing::Message() << "row U+" << std::hex << uint32_t(row.First));
        EXPECT_GT(row.First, previousLast) << "rows sorted, none overlapping";
        EXPECT_LE(row.First, row.Last);
        EXPECT_LE(row.Text.size(), MaxCp437Form);
        EXPECT_NE(row.Text, "?") << "what has no near form needs no row";
        for (char c : row.Text)
            EXPECT_TRUE(IsCp437TextByte(uint8_t(c))) << "a control byte in the form";
        for (char32_t code = row.First; code <= row.Last; ++code) {
            uint8_t own = 0;
            if (code != 0xA0) {
                EXPECT_FALSE(UnicodeToCp437Text(code, own)) << "shadows CP437's own form";
            }
            const Cp437Form form = Cp437FormOf(code);
            EXPECT_EQ(form.Fit, Cp437Fit::Near);
            EXPECT_EQ(FormText(form), row.Text);
        }
        previousLast = row.Last;
    }
}

TEST(Transliteration, TheFormsBooksNeed)
{
    struct Case {
        const char* What;
        char32_t Code;
        std::string Form;
        Cp437Fit Fit;
    } cases[] = {
        {"e acute, CP437's own", U'\u00E9', "\x82", Cp437Fit::Exact},
        {"pound sign", U'\u00A3', "\x9C", Cp437Fit::Exact},
        {"a box corner", U'\u2554', "\xC9", Cp437Fit::Exact},
        {"Greek small alpha", U'\u03B1', "\xE0", Cp437Fit::Exact},
        {"left double quotation mark", U'\u201C', "\"", Cp437Fit::Near},
        {"right single quotation mark", U'\u2019', "'", Cp437Fit::Near},
        {"en dash", U'\u2013', "-", Cp437Fit::Near},
        {"em dash", U'\u2014', "--", Cp437Fit::Near},
        {"horizontal ellipsis", U'\u2026', "...", Cp437Fit::Near},
        {"no-break space", U'\u00A0', " ", Cp437Fit::Near},
        {"thin space", U'\u2009', " ", Cp437Fit::Near},
        {"ligature fi", U'\uFB01', "fi", Cp437Fit::Near},
        {"ligature oe", U'\u0153', "oe", Cp437Fit::Near},
        {"A grave", U'\u00C0', "A", Cp437Fit::Near},
        {"o with stroke", U'\u00F8', "o", Cp437Fit::Near},
        {"c caron", U'\u010D', "c", Cp437Fit::Near},
        {"AE with acute: CP437's AE", U'\u01FC', "\x92", Cp437Fit::Near},
        {"e with circumflex and dot below", U'\u1EC7', "e", Cp437Fit::Near},
        {"a combining acute", U'\u0301', "", Cp437Fit::Near},
        {"the byte-order mark", U'\uFEFF', "", Cp437Fit::Near},
        {"a smiley: CP437's is a control byte", U'\u263A', "?", Cp437Fit::None},
        {"Cyrillic zhe", U'\u0416', "?", Cp437Fit::None},
        {"a character past the BMP", U'\U0001F600', "?", Cp437Fit::None},
    };
    for (const Case& c : cases) {
        const Cp437Form form = Cp437FormOf(c.Code);
        EXPECT_EQ(FormText(form), c.Form) << c.What;
        EXPECT_EQ(form.Fit, c.Fit) << c.What;
    }
}

}   // namespace
