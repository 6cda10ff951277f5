#include "platform/codepage/translit.h"
#include <algorithm>
#include <array>
#include "platform/codepage/cp437.h"

namespace {

// Near forms are CP437 text: ASCII, or a CP437 letter closer than the base (AE for AE
// with a mark). A range row names the first and last code point it covers.
constexpr TranslitRow Rows[] = {
    {0x00A0, 0x00A0, " "},      // no-break space (0xFF on a telnet line is a command byte)
    {0x00A6, 0x00A6, "|"},      // broken bar
    {0x00A7, 0x00A7, "S"},      // section sign (CP437's is a control byte)
    {0x00A8, 0x00A8, "\""},     // diaeresis
    {0x00A9, 0x00A9, "(c)"},    // copyright sign
    {0x00AD, 0x00AD, ""},       // soft hyphen
    {0x00AE, 0x00AE, "(R)"},    // registered sign
    {0x00AF, 0x00AF, "-"},      // macron
    {0x00B3, 0x00B3, "3"},      // superscript three
    {0x00B4, 0x00B4, "'"},      // acute accent
    {0x00B6, 0x00B6, "P"},      // pilcrow (CP437's is a control byte)
    {0x00B8, 0x00B8, ","},      // cedilla
    {0x00B9, 0x00B9, "1"},      // superscript one
    {0x00BE, 0x00BE, "3/4"},    // vulgar fraction three quarters
    {0x00C0, 0x00C0, "A"},      // latin capital letter a with grave
    {0x00C1, 0x00C1, "A"},      // latin capital letter a with acute
    {0x00C2, 0x00C2, "A"},      // latin capital letter a with circumflex
    {0x00C3, 0x00C3, "A"},      // latin capital letter a with tilde
    {0x00C8, 0x00C8, "E"},      // latin capital letter e with grave
    {0x00CA, 0x00CA, "E"},      // latin capital letter e with circumflex
    {0x00CB, 0x00CB, "E"},      // latin capital letter e with diaeresis
    {0x00CC, 0x00CC, "I"},      // latin capital letter i with grave
    {0x00CD, 0x00CD, "I"},      // latin capital letter i with acute
    {0x00CE, 0x00CE, "I"},      // latin capital letter i with circumflex
    {0x00CF, 0x00CF, "I"},      // latin capital letter i with diaeresis
    {0x00D0, 0x00D0, "D"},      // latin capital letter eth
    {0x00D2, 0x00D2, "O"},      // latin capital letter o with grave
    {0x00D3, 0x00D3, "O"},      // latin capital letter o with acute
    {0x00D4, 0x00D4, "O"},      // latin capital letter o with circumflex
    {0x00D5, 0x00D5, "O"},      // latin capital letter o with tilde
    {0x00D7, 0x00D7, "x"},      // multiplication sign
    {0x00D8, 0x00D8, "O"},      // latin capital letter o with stroke
    {0x00D9, 0x00D9, "U"},      // latin capital letter u with grave
    {0x00DA, 0x00DA, "U"},      // latin capital letter u with acute
    {0x00DB, 0x00DB, "U"},      // latin capital letter u with circumflex
    {0x00DD, 0x00DD, "Y"},      // latin capital letter y with acute
    {0x00DE, 0x00DE, "Th"},     // latin capital letter thorn
    {0x00E3, 0x00E3, "a"},      // latin small letter a with tilde
    {0x00F0, 0x00F0, "d"},      // latin small letter eth
    {0x00F5, 0x00F5, "o"},      // latin small letter o with tilde
    {0x00F8, 0x00F8, "o"},      // latin small letter o with stroke
    {0x00FD, 0x00FD, "y"},      // latin small letter y with acute
    {0x00FE, 0x00FE, "th"},     // latin small letter thorn
    {0x0100, 0x0100, "A"},      // latin capital letter a with macron
    {0x0101, 0x0101, "a"},      // latin small letter a with macron
    {0x0102, 0x0102, "A"},      // latin capital letter a with breve
    {0x0103, 0x0103, "a"},      // latin small letter a with breve
    {0x0104, 0x0104, "A"},      // latin capital letter a with ogonek
    {0x0105, 0x0105, "a"},      // latin small letter a with ogonek
    {0x0106, 0x0106, "C"},      // latin capital letter c with acute
    {0x0107, 0x0107, "c"},      // latin small letter c with acute
    {0x0108, 0x0108, "C"},      // latin capital letter c with circumflex
    {0x0109, 0x0109, "c"},      // latin small letter c with circumflex
    {0x010A, 0x010A, "C"},      // latin capital letter c with dot above
    {0x010B, 0x010B, "c"},      // latin small letter c with dot above
    {0x010C, 0x010C, "C"},      // latin capital letter c with caron
    {0x010D, 0x010D, "c"},      // latin small letter c with caron
    {0x010E, 0x010E, "D"},      // latin capital letter d with caron
    {0x010F, 0x010F, "d"},      // latin small letter d with caron
    {0x0110, 0x0110, "D"},      // latin capital letter d with stroke
    {0x0111, 0x0111, "d"},      // latin small letter d with stroke
    {0x0112, 0x0112, "E"},      // latin capital letter e with macron
    {0x0113, 0x0113, "e"},      // latin small letter e with macron
    {0x0114, 0x0114, "E"},      // latin capital letter e with breve
    {0x0115, 0x0115, "e"},      // latin small letter e with breve
    {0x0116, 0x0116, "E"},      // latin capital letter e with dot above
    {0x0117, 0x0117, "e"},      // latin small letter e with dot above
    {0x0118, 0x0118, "E"},      // latin capital letter e with ogonek
    {0x0119, 0x0119, "e"},      // latin small letter e with ogonek
    {0x011A, 0x011A, "E"},      // latin capital letter e with caron
    {0x011B, 0x011B, "e"},      // latin small letter e with caron
    {0x011C, 0x011C, "G"},      // latin capital letter g with circumflex
    {0x011D, 0x011D, "g"},      // latin small letter g with circumflex
    {0x011E, 0x011E, "G"},      // latin capital letter g with breve
    {0x011F, 0x011F, "g"},      // latin small letter g with breve
    {0x0120, 0x0120, "G"},      // latin capital letter g with dot above
    {0x0121, 0x0121, "g"},      // latin small letter g with dot above
    {0x0122, 0x0122, "G"},      // latin capital letter g with cedilla
    {0x0123, 0x0123, "g"},      // latin small letter g with cedilla
    {0x0124, 0x0124, "H"},      // latin capital letter h with circumflex
    {0x0125, 0x0125, "h"},      // latin small letter h with circumflex
    {0x0126, 0x0126, "H"},      // latin capital letter h with stroke
    {0x0127, 0x0127, "h"},      // latin small letter h with stroke
    {0x0128, 0x0128, "I"},      // latin capital letter i with tilde
    {0x0129, 0x0129, "i"},      // latin small letter i with tilde
    {0x012A, 0x012A, "I"},      // latin capital letter i with macron
    {0x012B, 0x012B, "i"},      // latin small letter i with macron
    {0x012C, 0x012C, "I"},      // latin capital letter i with breve
    {0x012D, 0x012D, "i"},      // latin small letter i with breve
    {0x012E, 0x012E, "I"},      // latin capital letter i with ogonek
    {0x012F, 0x012F, "i"},      // latin small letter i with ogonek
    {0x0130, 0x0130, "I"},      // latin capital letter i with dot above
    {0x0131, 0x0131, "i"},      // latin small letter dotless i
    {0x0132, 0x0132, "IJ"},     // latin capital ligature ij
    {0x0133, 0x0133, "ij"},     // latin small ligature ij
    {0x0134, 0x0134, "J"},      // latin capital letter j with circumflex
    {0x0135, 0x0135, "j"},      // latin small letter j with circumflex
    {0x0136, 0x0136, "K"},      // latin capital letter k with cedilla
    {0x0137, 0x0137, "k"},      // latin small letter k with cedilla
    {0x0138, 0x0138, "q"},      // latin small letter kra
    {0x0139, 0x0139, "L"},      // latin capital letter l with acute
    {0x013A, 0x013A, "l"},      // latin small letter l with acute
    {0x013B, 0x013B, "L"},      // latin capital letter l with cedilla
    {0x013C, 0x013C, "l"},      // latin small letter l with cedilla
    {0x013D, 0x013D, "L"},      // latin capital letter l with caron
    {0x013E, 0x013E, "l"},      // latin small letter l with caron
    {0x013F, 0x013F, "L"},      // latin capital letter l with middle dot
    {0x0140, 0x0140, "l"},      // latin small letter l with middle dot
    {0x0141, 0x0141, "L"},      // latin capital letter l with stroke
    {0x0142, 0x0142, "l"},      // latin small letter l with stroke
    {0x0143, 0x0143, "N"},      // latin capital letter n with acute
    {0x0144, 0x0144, "n"},      // latin small letter n with acute
    {0x0145, 0x0145, "N"},      // latin capital letter n with cedilla
    {0x0146, 0x0146, "n"},      // latin small letter n with cedilla
    {0x0147, 0x0147, "N"},      // latin capital letter n with caron
    {0x0148, 0x0148, "n"},      // latin small letter n with caron
    {0x0149, 0x0149, "'n"},     // latin small letter n preceded by apostrophe
    {0x014A, 0x014A, "N"},      // latin capital letter eng
    {0x014B, 0x014B, "n"},      // latin small letter eng
    {0x014C, 0x014C, "O"},      // latin capital letter o with macron
    {0x014D, 0x014D, "o"},      // latin small letter o with macron
    {0x014E, 0x014E, "O"},      // latin capital letter o with breve
    {0x014F, 0x014F, "o"},      // latin small letter o with breve
    {0x0150, 0x0150, "O"},      // latin capital letter o with double acute
    {0x0151, 0x0151, "o"},      // latin small letter o with double acute
    {0x0152, 0x0152, "OE"},     // latin capital ligature oe
    {0x0153, 0x0153, "oe"},     // latin small ligature oe
    {0x0154, 0x0154, "R"},      // latin capital letter r with acute
    {0x0155, 0x0155, "r"},      // latin small letter r with acute
    {0x0156, 0x0156, "R"},      // latin capital letter r with cedilla
    {0x0157, 0x0157, "r"},      // latin small letter r with cedilla
    {0x0158, 0x0158, "R"},      // latin capital letter r with caron
    {0x0159, 0x0159, "r"},      // latin small letter r with caron
    {0x015A, 0x015A, "S"},      // latin capital letter s with acute
    {0x015B, 0x015B, "s"},      // latin small letter s with acute
    {0x015C, 0x015C, "S"},      // latin capital letter s with circumflex
    {0x015D, 0x015D, "s"},      // latin small letter s with circumflex
    {0x015E, 0x015E, "S"},      // latin capital letter s with cedilla
    {0x015F, 0x015F, "s"},      // latin small letter s with cedilla
    {0x0160, 0x0160, "S"},      // latin capital letter s with caron
    {0x0161, 0x0161, "s"},      // latin small letter s with caron
    {0x0162, 0x0162, "T"},      // latin capital letter t with cedilla
    {0x0163, 0x0163, "t"},      // latin small letter t with cedilla
    {0x0164, 0x0164, "T"},      // latin capital letter t with caron
    {0x0165, 0x0165, "t"},      // latin small letter t with caron
    {0x0166, 0x0166, "T"},      // latin capital letter t with stroke
    {0x0167, 0x0167, "t"},      // latin small letter t with stroke
    {0x0168, 0x0168, "U"},      // latin capital letter u with tilde
    {0x0169, 0x0169, "u"},      // latin small letter u with tilde
    {0x016A, 0x016A, "U"},      // latin capital letter u with macron
    {0x016B, 0x016B, "u"},      // latin small letter u with macron
    {0x016C, 0x016C, "U"},      // latin capital letter u with breve
    {0x016D, 0x016D, "u"},      // latin small letter u with breve
    {0x016E, 0x016E, "U"},      // latin capital letter u with ring above
    {0x016F, 0x016F, "u"},      // latin small letter u with ring above
    {0x0170, 0x0170, "U"},      // latin capital letter u with double acute
    {0x0171, 0x0171, "u"},      // latin small letter u with double acute
    {0x0172, 0x0172, "U"},      // latin capital letter u with ogonek
    {0x0173, 0x0173, "u"},      // latin small letter u with ogonek
    {0x0174, 0x0174, "W"},      // latin capital letter w with circumflex
    {0x0175, 0x0175, "w"},      // latin small letter w with circumflex
    {0x0176, 0x0176, "Y"},      // latin capital letter y with circumflex
    {0x0177, 0x0177, "y"},      // latin small letter y with circumflex
    {0x0178, 0x0178, "Y"},      // latin capital letter y with diaeresis
    {0x0179, 0x0179, "Z"},      // latin capital letter z with acute
    {0x017A, 0x017A, "z"},      // latin small letter z with acute
    {0x017B, 0x017B, "Z"},      // latin capital letter z with dot above
    {0x017C, 0x017C, "z"},      // latin small letter z with dot above
    {0x017D, 0x017D, "Z"},      // latin capital letter z with caron
    {0x017E, 0x017E, "z"},      // latin small letter z with caron
    {0x017F, 0x017F, "s"},      // latin small letter long s
    {0x01A0, 0x01A0, "O"},      // latin capital letter o with horn
    {0x01A1, 0x01A1, "o"},      // latin small letter o with horn
    {0x01AF, 0x01AF, "U"},      // latin capital letter u with horn
    {0x01B0, 0x01B0, "u"},      // latin small letter u with horn
    {0x01CD, 0x01CD, "A"},      // latin capital letter a with caron
    {0x01CE, 0x01CE, "a"},      // latin small letter a with caron
    {0x01CF, 0x01CF, "I"},      // latin capital letter i with caron
    {0x01D0, 0x01D0, "i"},      // latin small letter i with caron
    {0x01D1, 0x01D1, "O"},      // latin capital letter o with caron
    {0x01D2, 0x01D2, "o"},      // latin small letter o with caron
    {0x01D3, 0x01D3, "U"},      // latin capital letter u with caron
    {0x01D4, 0x01D4, "u"},      // latin small letter u with caron
    {0x01D5, 0x01D5, "U"},      // latin capital letter u with diaeresis and macron
    {0x01D6, 0x01D6, "u"},      // latin small letter u with diaeresis and macron
    {0x01D7, 0x01D7, "U"},      // latin capital letter u with diaeresis and acute
    {0x01D8, 0x01D8, "u"},      // latin small letter u with diaeresis and acute
    {0x01D9, 0x01D9, "U"},      // latin capital letter u with diaeresis and caron
    {0x01DA, 0x01DA, "u"},      // latin small letter u with diaeresis and caron
    {0x01DB, 0x01DB, "U"},      // latin capital letter u with diaeresis and grave
    {0x01DC, 0x01DC, "u"},      // latin small letter u with diaeresis and grave
    {0x01DE, 0x01DE, "A"},      // latin capital letter a with diaeresis and macron
    {0x01DF, 0x01DF, "a"},      // latin small letter a with diaeresis and macron
    {0x01E0, 0x01E0, "A"},      // latin capital letter a with dot above and macron
    {0x01E1, 0x01E1, "a"},      // latin small letter a with dot above and macron
    {0x01E2, 0x01E2, "\x92"},   // latin capital letter ae with macron
    {0x01E3, 0x01E3, "\x91"},   // latin small letter ae with macron
    {0x01E6, 0x01E6, "G"},      // latin capital letter g with caron
    {0x01E7, 0x01E7, "g"},      // latin small letter g with caron
    {0x01E8, 0x01E8, "K"},      // latin capital letter k with caron
    {0x01E9, 0x01E9, "k"},      // latin small letter k with caron
    {0x01EA, 0x01EA, "O"},      // latin capital letter o with ogonek
    {0x01EB, 0x01EB, "o"},      // latin small letter o with ogonek
    {0x01EC, 0x01EC, "O"},      // latin capital letter o with ogonek and macron
    {0x01ED, 0x01ED, "o"},      // latin small letter o with ogonek and macron
    {0x01F0, 0x01F0, "j"},      // latin small letter j with caron
    {0x01F4, 0x01F4, "G"},      // latin capital letter g with acute
    {0x01F5, 0x01F5, "g"},      // latin small letter g with acute
    {0x01F8, 0x01F8, "N"},      // latin capital letter n with grave
    {0x01F9, 0x01F9, "n"},      // latin small letter n with grave
    {0x01FA, 0x01FA, "A"},      // latin capital letter a with ring above and acute
    {0x01FB, 0x01FB, "a"},      // latin small letter a with ring above and acute
    {0x01FC, 0x01FC, "\x92"},   // latin capital letter ae with acute
    {0x01FD, 0x01FD, "\x91"},   // latin small letter ae with acute
    {0x01FE, 0x01FE, "O"},      // latin capital letter o with stroke and acute
    {0x01FF, 0x01FF, "o"},      // latin small letter o with stroke and acute
    {0x0200, 0x0200, "A"},      // latin capital letter a with double grave
    {0x0201, 0x0201, "a"},      // latin small letter a with double grave
    {0x0202, 0x0202, "A"},      // latin capital letter a with inverted breve
    {0x0203, 0x0203, "a"},      // latin small letter a with inverted breve
    {0x0204, 0x0204, "E"},      // latin capital letter e with double grave
    {0x0205, 0x0205, "e"},      // latin small letter e with double grave
    {0x0206, 0x0206, "E"},      // latin capital letter e with inverted breve
    {0x0207, 0x0207, "e"},      // latin small letter e with inverted breve
    {0x0208, 0x0208, "I"},      // latin capital letter i with double grave
    {0x0209, 0x0209, "i"},      // latin small letter i with double grave
    {0x020A, 0x020A, "I"},      // latin capital letter i with inverted breve
    {0x020B, 0x020B, "i"},      // latin small letter i with inverted breve
    {0x020C, 0x020C, "O"},      // latin capital letter o with double grave
    {0x020D, 0x020D, "o"},      // latin small letter o with double grave
    {0x020E, 0x020E, "O"},      // latin capital letter o with inverted breve
    {0x020F, 0x020F, "o"},      // latin small letter o with inverted breve
    {0x0210, 0x0210, "R"},      // latin capital letter r with double grave
    {0x0211, 0x0211, "r"},      // latin small letter r with double grave
    {0x0212, 0x0212, "R"},      // latin capital letter r with inverted breve
    {0x0213, 0x0213, "r"},      // latin small letter r with inverted breve
    {0x0214, 0x0214, "U"},      // latin capital letter u with double grave
    {0x0215, 0x0215, "u"},      // latin small letter u with double grave
    {0x0216, 0x0216, "U"},      // latin capital letter u with inverted breve
    {0x0217, 0x0217, "u"},      // latin small letter u with inverted breve
    {0x0218, 0x0218, "S"},      // latin capital letter s with comma below
    {0x0219, 0x0219, "s"},      // latin small letter s with comma below
    {0x021A, 0x021A, "T"},      // latin capital letter t with comma below
    {0x021B, 0x021B, "t"},      // latin small letter t with comma below
    {0x021E, 0x021E, "H"},      // latin capital letter h with caron
    {0x021F, 0x021F, "h"},      // latin small letter h with caron
    {0x0226, 0x0226, "A"},      // latin capital letter a with dot above
    {0x0227, 0x0227, "a"},      // latin small letter a with dot above
    {0x0228, 0x0228, "E"},      // latin capital letter e with cedilla
    {0x0229, 0x0229, "e"},      // latin small letter e with cedilla
    {0x022A, 0x022A, "O"},      // latin capital letter o with diaeresis and macron
    {0x022B, 0x022B, "o"},      // latin small letter o with diaeresis and macron
    {0x022C, 0x022C, "O"},      // latin capital letter o with tilde and macron
    {0x022D, 0x022D, "o"},      // latin small letter o with tilde and macron
    {0x022E, 0x022E, "O"},      // latin capital letter o with dot above
    {0x022F, 0x022F, "o"},      // latin small letter o with dot above
    {0x0230, 0x0230, "O"},      // latin capital letter o with dot above and macron
    {0x0231, 0x0231, "o"},      // latin small letter o with dot above and macron
    {0x0232, 0x0232, "Y"},      // latin capital letter y with macron
    {0x0233, 0x0233, "y"},      // latin small letter y with macron
    {0x02B9, 0x02B9, "'"},      // modifier letter prime
    {0x02BA, 0x02BA, "\""},     // modifier letter double prime
    {0x02BB, 0x02BC, "'"},      // modifier letters turned comma and apostrophe
    {0x02C6, 0x02C6, "^"},      // modifier letter circumflex accent
    {0x02C8, 0x02C8, "'"},      // modifier letter vertical line
    {0x02DC, 0x02DC, "~"},      // small tilde
    {0x0300, 0x036F, ""},       // combining marks: the letter before them stays
    {0x1E00, 0x1E00, "A"},      // latin capital letter a with ring below
    {0x1E01, 0x1E01, "a"},      // latin small letter a with ring below
    {0x1E02, 0x1E02, "B"},      // latin capital letter b with dot above
    {0x1E03, 0x1E03, "b"},      // latin small letter b with dot above
    {0x1E04, 0x1E04, "B"},      // latin capital letter b with dot below
    {0x1E05, 0x1E05, "b"},      // latin small letter b with dot below
    {0x1E06, 0x1E06, "B"},      // latin capital letter b with line below
    {0x1E07, 0x1E07, "b"},      // latin small letter b with line below
    {0x1E08, 0x1E08, "C"},      // latin capital letter c with cedilla and acute
    {0x1E09, 0x1E09, "c"},      // latin small letter c with cedilla and acute
    {0x1E0A, 0x1E0A, "D"},      // latin capital letter d with dot above
    {0x1E0B, 0x1E0B, "d"},      // latin small letter d with dot above
    {0x1E0C, 0x1E0C, "D"},      // latin capital letter d with dot below
    {0x1E0D, 0x1E0D, "d"},      // latin small letter d with dot below
    {0x1E0E, 0x1E0E, "D"},      // latin capital letter d with line below
    {0x1E0F, 0x1E0F, "d"},      // latin small letter d with line below
    {0x1E10, 0x1E10, "D"},      // latin capital letter d with cedilla
    {0x1E11, 0x1E11, "d"},      // latin small letter d with cedilla
    {0x1E12, 0x1E12, "D"},      // latin capital letter d with circumflex below
    {0x1E13, 0x1E13, "d"},      // latin small letter d with circumflex below
    {0x1E14, 0x1E14, "E"},      // latin capital letter e with macron and grave
    {0x1E15, 0x1E15, "e"},      // latin small letter e with macron and grave
    {0x1E16, 0x1E16, "E"},      // latin capital letter e with macron and acute
    {0x1E17, 0x1E17, "e"},      // latin small letter e with macron and acute
    {0x1E18, 0x1E18, "E"},      // latin capital letter e with circumflex below
    {0x1E19, 0x1E19, "e"},      // latin small letter e with circumflex below
    {0x1E1A, 0x1E1A, "E"},      // latin capital letter e with tilde below
    {0x1E1B, 0x1E1B, "e"},      // latin small letter e with tilde below
    {0x1E1C, 0x1E1C, "E"},      // latin capital letter e with cedilla and breve
    {0x1E1D, 0x1E1D, "e"},      // latin small letter e with cedilla and breve
    {0x1E1E, 0x1E1E, "F"},      // latin capital letter f with dot above
    {0x1E1F, 0x1E1F, "f"},      // latin small letter f with dot above
    {0x1E20, 0x1E20, "G"},      // latin capital letter g with macron
    {0x1E21, 0x1E21, "g"},      // latin small letter g with macron
    {0x1E22, 0x1E22, "H"},      // latin capital letter h with dot above
    {0x1E23, 0x1E23, "h"},      // latin small letter h with dot above
    {0x1E24, 0x1E24, "H"},      // latin capital letter h with dot below
    {0x1E25, 0x1E25, "h"},      // latin small letter h with dot below
    {0x1E26, 0x1E26, "H"},      // latin capital letter h with diaeresis
    {0x1E27, 0x1E27, "h"},      // latin small letter h with diaeresis
    {0x1E28, 0x1E28, "H"},      // latin capital letter h with cedilla
    {0x1E29, 0x1E29, "h"},      // latin small letter h with cedilla
    {0x1E2A, 0x1E2A, "H"},      // latin capital letter h with breve below
    {0x1E2B, 0x1E2B, "h"},      // latin small letter h with breve below
    {0x1E2C, 0x1E2C, "I"},      // latin capital letter i with tilde below
    {0x1E2D, 0x1E2D, "i"},      // latin small letter i with tilde below
    {0x1E2E, 0x1E2E, "I"},      // latin capital letter i with diaeresis and acute
    {0x1E2F, 0x1E2F, "i"},      // latin small letter i with diaeresis and acute
    {0x1E30, 0x1E30, "K"},      // latin capital letter k with acute
    {0x1E31, 0x1E31, "k"},      // latin small letter k with acute
    {0x1E32, 0x1E32, "K"},      // latin capital letter k with dot below
    {0x1E33, 0x1E33, "k"},      // latin small letter k with dot below
    {0x1E34, 0x1E34, "K"},      // latin capital letter k with line below
    {0x1E35, 0x1E35, "k"},      // latin small letter k with line below
    {0x1E36, 0x1E36, "L"},      // latin capital letter l with dot below
    {0x1E37, 0x1E37, "l"},      // latin small letter l with dot below
    {0x1E38, 0x1E38, "L"},      // latin capital letter l with dot below and macron
    {0x1E39, 0x1E39, "l"},      // latin small letter l with dot below and macron
    {0x1E3A, 0x1E3A, "L"},      // latin capital letter l with line below
    {0x1E3B, 0x1E3B, "l"},      // latin small letter l with line below
    {0x1E3C, 0x1E3C, "L"},      // latin capital letter l with circumflex below
    {0x1E3D, 0x1E3D, "l"},      // latin small letter l with circumflex below
    {0x1E3E, 0x1E3E, "M"},      // latin capital letter m with acute
    {0x1E3F, 0x1E3F, "m"},      // latin small letter m with acute
    {0x1E40, 0x1E40, "M"},      // latin capital letter m with dot above
    {0x1E41, 0x1E41, "m"},      // latin small letter m with dot above
    {0x1E42, 0x1E42, "M"},      // latin capital letter m with dot below
    {0x1E43, 0x1E43, "m"},      // latin small letter m with dot below
    {0x1E44, 0x1E44, "N"},      // latin capital letter n with dot above
    {0x1E45, 0x1E45, "n"},      // latin small letter n with dot above
    {0x1E46, 0x1E46, "N"},      // latin capital letter n with dot below
    {0x1E47, 0x1E47, "n"},      // latin small letter n with dot below
    {0x1E48, 0x1E48, "N"},      // latin capital letter n with line below
    {0x1E49, 0x1E49, "n"},      // latin small letter n with line below
    {0x1E4A, 0x1E4A, "N"},      // latin capital letter n with circumflex below
    {0x1E4B, 0x1E4B, "n"},      // latin small letter n with circumflex below
    {0x1E4C, 0x1E4C, "O"},      // latin capital letter o with tilde and acute
    {0x1E4D, 0x1E4D, "o"},      // latin small letter o with tilde and acute
    {0x1E4E, 0x1E4E, "O"},      // latin capital letter o with tilde and diaeresis
    {0x1E4F, 0x1E4F, "o"},      // latin small letter o with tilde and diaeresis
    {0x1E50, 0x1E50, "O"},      // latin capital letter o with macron and grave
    {0x1E51, 0x1E51, "o"},      // latin small letter o with macron and grave
    {0x1E52, 0x1E52, "O"},      // latin capital letter o with macron and acute
    {0x1E53, 0x1E53, "o"},      // latin small letter o with macron and acute
    {0x1E54, 0x1E54, "P"},      // latin capital letter p with acute
    {0x1E55, 0x1E55, "p"},      // latin small letter p with acute
    {0x1E56, 0x1E56, "P"},      // latin capital letter p with dot above
    {0x1E57, 0x1E57, "p"},      // latin small letter p with dot above
    {0x1E58, 0x1E58, "R"},      // latin capital letter r with dot above
    {0x1E59, 0x1E59, "r"},      // latin small letter r with dot above
    {0x1E5A, 0x1E5A, "R"},      // latin capital letter r with dot below
    {0x1E5B, 0x1E5B, "r"},      // latin small letter r with dot below
    {0x1E5C, 0x1E5C, "R"},      // latin capital letter r with dot below and macron
    {0x1E5D, 0x1E5D, "r"},      // latin small letter r with dot below and macron
    {0x1E5E, 0x1E5E, "R"},      // latin capital letter r with line below
    {0x1E5F, 0x1E5F, "r"},      // latin small letter r with line below
    {0x1E60, 0x1E60, "S"},      // latin capital letter s with dot above
    {0x1E61, 0x1E61, "s"},      // latin small letter s with dot above
    {0x1E62, 0x1E62, "S"},      // latin capital letter s with dot below
    {0x1E63, 0x1E63, "s"},      // latin small letter s with dot below
    {0x1E64, 0x1E64, "S"},      // latin capital letter s with acute and dot above
    {0x1E65, 0x1E65, "s"},      // latin small letter s with acute and dot above
    {0x1E66, 0x1E66, "S"},      // latin capital letter s with caron and dot above
    {0x1E67, 0x1E67, "s"},      // latin small letter s with caron and dot above
    {0x1E68, 0x1E68, "S"},      // latin capital letter s with dot below and dot above
    {0x1E69, 0x1E69, "s"},      // latin small letter s with dot below and dot above
    {0x1E6A, 0x1E6A, "T"},      // latin capital letter t with dot above
    {0x1E6B, 0x1E6B, "t"},      // latin small letter t with dot above
    {0x1E6C, 0x1E6C, "T"},      // latin capital letter t with dot below
    {0x1E6D, 0x1E6D, "t"},      // latin small letter t with dot below
    {0x1E6E, 0x1E6E, "T"},      // latin capital letter t with line below
    {0x1E6F, 0x1E6F, "t"},      // latin small letter t with line below
    {0x1E70, 0x1E70, "T"},      // latin capital letter t with circumflex below
    {0x1E71, 0x1E71, "t"},      // latin small letter t with circumflex below
    {0x1E72, 0x1E72, "U"},      // latin capital letter u with diaeresis below
    {0x1E73, 0x1E73, "u"},      // latin small letter u with diaeresis below
    {0x1E74, 0x1E74, "U"},      // latin capital letter u with tilde below
    {0x1E75, 0x1E75, "u"},      // latin small letter u with tilde below
    {0x1E76, 0x1E76, "U"},      // latin capital letter u with circumflex below
    {0x1E77, 0x1E77, "u"},      // latin small letter u with circumflex below
    {0x1E78, 0x1E78, "U"},      // latin capital letter u with tilde and acute
    {0x1E79, 0x1E79, "u"},      // latin small letter u with tilde and acute
    {0x1E7A, 0x1E7A, "U"},      // latin capital letter u with macron and diaeresis
    {0x1E7B, 0x1E7B, "u"},      // latin small letter u with macron and diaeresis
    {0x1E7C, 0x1E7C, "V"},      // latin capital letter v with tilde
    {0x1E7D, 0x1E7D, "v"},      // latin small letter v with tilde
    {0x1E7E, 0x1E7E, "V"},      // latin capital letter v with dot below
    {0x1E7F, 0x1E7F, "v"},      // latin small letter v with dot below
    {0x1E80, 0x1E80, "W"},      // latin capital letter w with grave
    {0x1E81, 0x1E81, "w"},      // latin small letter w with grave
    {0x1E82, 0x1E82, "W"},      // latin capital letter w with acute
    {0x1E83, 0x1E83, "w"},      // latin small letter w with acute
    {0x1E84, 0x1E84, "W"},      // latin capital letter w with diaeresis
    {0x1E85, 0x1E85, "w"},      // latin small letter w with diaeresis
    {0x1E86, 0x1E86, "W"},      // latin capital letter w with dot above
    {0x1E87, 0x1E87, "w"},      // latin small letter w with dot above
    {0x1E88, 0x1E88, "W"},      // latin capital letter w with dot below
    {0x1E89, 0x1E89, "w"},      // latin small letter w with dot below
    {0x1E8A, 0x1E8A, "X"},      // latin capital letter x with dot above
    {0x1E8B, 0x1E8B, "x"},      // latin small letter x with dot above
    {0x1E8C, 0x1E8C, "X"},      // latin capital letter x with diaeresis
    {0x1E8D, 0x1E8D, "x"},      // latin small letter x with diaeresis
    {0x1E8E, 0x1E8E, "Y"},      // latin capital letter y with dot above
    {0x1E8F, 0x1E8F, "y"},      // latin small letter y with dot above
    {0x1E90, 0x1E90, "Z"},      // latin capital letter z with circumflex
    {0x1E91, 0x1E91, "z"},      // latin small letter z with circumflex
    {0x1E92, 0x1E92, "Z"},      // latin capital letter z with dot below
    {0x1E93, 0x1E93, "z"},      // latin small letter z with dot below
    {0x1E94, 0x1E94, "Z"},      // latin capital letter z with line below
    {0x1E95, 0x1E95, "z"},      // latin small letter z with line below
    {0x1E96, 0x1E96, "h"},      // latin small letter h with line below
    {0x1E97, 0x1E97, "t"},      // latin small letter t with diaeresis
    {0x1E98, 0x1E98, "w"},      // latin small letter w with ring above
    {0x1E99, 0x1E99, "y"},      // latin small letter y with ring above
    {0x1EA0, 0x1EA0, "A"},      // latin capital letter a with dot below
    {0x1EA1, 0x1EA1, "a"},      // latin small letter a with dot below
    {0x1EA2, 0x1EA2, "A"},      // latin capital letter a with hook above
    {0x1EA3, 0x1EA3, "a"},      // latin small letter a with hook above
    {0x1EA4, 0x1EA4, "A"},      // latin capital letter a with circumflex and acute
    {0x1EA5, 0x1EA5, "a"},      // latin small letter a with circumflex and acute
    {0x1EA6, 0x1EA6, "A"},      // latin capital letter a with circumflex and grave
    {0x1EA7, 0x1EA7, "a"},      // latin small letter a with circumflex and grave
    {0x1EA8, 0x1EA8, "A"},      // latin capital letter a with circumflex and hook above
    {0x1EA9, 0x1EA9, "a"},      // latin small letter a with circumflex and hook above
    {0x1EAA, 0x1EAA, "A"},      // latin capital letter a with circumflex and tilde
    {0x1EAB, 0x1EAB, "a"},      // latin small letter a with circumflex and tilde
    {0x1EAC, 0x1EAC, "A"},      // latin capital letter a with circumflex and dot below
    {0x1EAD, 0x1EAD, "a"},      // latin small letter a with circumflex and dot below
    {0x1EAE, 0x1EAE, "A"},      // latin capital letter a with breve and acute
    {0x1EAF, 0x1EAF, "a"},      // latin small letter a with breve and acute
    {0x1EB0, 0x1EB0, "A"},      // latin capital letter a with breve and grave
    {0x1EB1, 0x1EB1, "a"},      // latin small letter a with breve and grave
    {0x1EB2, 0x1EB2, "A"},      // latin capital letter a with breve and hook above
    {0x1EB3, 0x1EB3, "a"},      // latin small letter a with breve and hook above
    {0x1EB4, 0x1EB4, "A"},      // latin capital letter a with breve and tilde
    {0x1EB5, 0x1EB5, "a"},      // latin small letter a with breve and tilde
    {0x1EB6, 0x1EB6, "A"},      // latin capital letter a with breve and dot below
    {0x1EB7, 0x1EB7, "a"},      // latin small letter a with breve and dot below
    {0x1EB8, 0x1EB8, "E"},      // latin capital letter e with dot below
    {0x1EB9, 0x1EB9, "e"},      // latin small letter e with dot below
    {0x1EBA, 0x1EBA, "E"},      // latin capital letter e with hook above
    {0x1EBB, 0x1EBB, "e"},      // latin small letter e with hook above
    {0x1EBC, 0x1EBC, "E"},      // latin capital letter e with tilde
    {0x1EBD, 0x1EBD, "e"},      // latin small letter e with tilde
    {0x1EBE, 0x1EBE, "E"},      // latin capital letter e with circumflex and acute
    {0x1EBF, 0x1EBF, "e"},      // latin small letter e with circumflex and acute
    {0x1EC0, 0x1EC0, "E"},      // latin capital letter e with circumflex and grave
    {0x1EC1, 0x1EC1, "e"},      // latin small letter e with circumflex and grave
    {0x1EC2, 0x1EC2, "E"},      // latin capital letter e with circumflex and hook above
    {0x1EC3, 0x1EC3, "e"},      // latin small letter e with circumflex and hook above
    {0x1EC4, 0x1EC4, "E"},      // latin capital letter e with circumflex and tilde
    {0x1EC5, 0x1EC5, "e"},      // latin small letter e with circumflex and tilde
    {0x1EC6, 0x1EC6, "E"},      // latin capital letter e with circumflex and dot below
    {0x1EC7, 0x1EC7, "e"},      // latin small letter e with circumflex and dot below
    {0x1EC8, 0x1EC8, "I"},      // latin capital letter i with hook above
    {0x1EC9, 0x1EC9, "i"},      // latin small letter i with hook above
    {0x1ECA, 0x1ECA, "I"},      // latin capital letter i with dot below
    {0x1ECB, 0x1ECB, "i"},      // latin small letter i with dot below
    {0x1ECC, 0x1ECC, "O"},      // latin capital letter o with dot below
    {0x1ECD, 0x1ECD, "o"},      // latin small letter o with dot below
    {0x1ECE, 0x1ECE, "O"},      // latin capital letter o with hook above
    {0x1ECF, 0x1ECF, "o"},      // latin small letter o with hook above
    {0x1ED0, 0x1ED0, "O"},      // latin capital letter o with circumflex and acute
    {0x1ED1, 0x1ED1, "o"},      // latin small letter o with circumflex and acute
    {0x1ED2, 0x1ED2, "O"},      // latin capital letter o with circumflex and grave
    {0x1ED3, 0x1ED3, "o"},      // latin small letter o with circumflex and grave
    {0x1ED4, 0x1ED4, "O"},      // latin capital letter o with circumflex and hook above
    {0x1ED5, 0x1ED5, "o"},      // latin small letter o with circumflex and hook above
    {0x1ED6, 0x1ED6, "O"},      // latin capital letter o with circumflex and tilde
    {0x1ED7, 0x1ED7, "o"},      // latin small letter o with circumflex and tilde
    {0x1ED8, 0x1ED8, "O"},      // latin capital letter o with circumflex and dot below
    {0x1ED9, 0x1ED9, "o"},      // latin small letter o with circumflex and dot below
    {0x1EDA, 0x1EDA, "O"},      // latin capital letter o with horn and acute
    {0x1EDB, 0x1EDB, "o"},      // latin small letter o with horn and acute
    {0x1EDC, 0x1EDC, "O"},      // latin capital letter o with horn and grave
    {0x1EDD, 0x1EDD, "o"},      // latin small letter o with horn and grave
    {0x1EDE, 0x1EDE, "O"},      // latin capital letter o with horn and hook above
    {0x1EDF, 0x1EDF, "o"},      // latin small letter o with horn and hook above
    {0x1EE0, 0x1EE0, "O"},      // latin capital letter o with horn and tilde
    {0x1EE1, 0x1EE1, "o"},      // latin small letter o with horn and tilde
    {0x1EE2, 0x1EE2, "O"},      // latin capital letter o with horn and dot below
    {0x1EE3, 0x1EE3, "o"},      // latin small letter o with horn and dot below
    {0x1EE4, 0x1EE4, "U"},      // latin capital letter u with dot below
    {0x1EE5, 0x1EE5, "u"},      // latin small letter u with dot below
    {0x1EE6, 0x1EE6, "U"},      // latin capital letter u with hook above
    {0x1EE7, 0x1EE7, "u"},      // latin small letter u with hook above
    {0x1EE8, 0x1EE8, "U"},      // latin capital letter u with horn and acute
    {0x1EE9, 0x1EE9, "u"},      // latin small letter u with horn and acute
    {0x1EEA, 0x1EEA, "U"},      // latin capital letter u with horn and grave
    {0x1EEB, 0x1EEB, "u"},      // latin small letter u with horn and grave
    {0x1EEC, 0x1EEC, "U"},      // latin capital letter u with horn and hook above
    {0x1EED, 0x1EED, "u"},      // latin small letter u with horn and hook above
    {0x1EEE, 0x1EEE, "U"},      // latin capital letter u with horn and tilde
    {0x1EEF, 0x1EEF, "u"},      // latin small letter u with horn and tilde
    {0x1EF0, 0x1EF0, "U"},      // latin capital letter u with horn and dot below
    {0x1EF1, 0x1EF1, "u"},      // latin small letter u with horn and dot below
    {0x1EF2, 0x1EF2, "Y"},      // latin capital letter y with grave
    {0x1EF3, 0x1EF3, "y"},      // latin small letter y with grave
    {0x1EF4, 0x1EF4, "Y"},      // latin capital letter y with dot below
    {0x1EF5, 0x1EF5, "y"},      // latin small letter y with dot below
    {0x1EF6, 0x1EF6, "Y"},      // latin capital letter y with hook above
    {0x1EF7, 0x1EF7, "y"},      // latin small letter y with hook above
    {0x1EF8, 0x1EF8, "Y"},      // latin capital letter y with tilde
    {0x1EF9, 0x1EF9, "y"},      // latin small letter y with tilde
    {0x2000, 0x200A, " "},      // en quad to hair space
    {0x200B, 0x200D, ""},       // zero width space, non-joiner, joiner
    {0x2010, 0x2013, "-"},      // hyphen, non-breaking hyphen, figure dash, en dash
    {0x2014, 0x2015, "--"},     // em dash, horizontal bar
    {0x2016, 0x2016, "||"},     // double vertical line
    {0x2017, 0x2017, "_"},      // double low line
    {0x2018, 0x2019, "'"},      // single quotation marks
    {0x201A, 0x201A, ","},      // single low-9 quotation mark
    {0x201B, 0x201B, "'"},      // single high-reversed-9 quotation mark
    {0x201C, 0x201F, "\""},     // double quotation marks
    {0x2020, 0x2021, "+"},      // dagger, double dagger
    {0x2022, 0x2022, "\xF9"},   // bullet (CP437's is a control byte): the bullet operator
    {0x2024, 0x2024, "."},      // one dot leader
    {0x2025, 0x2025, ".."},     // two dot leader
    {0x2026, 0x2026, "..."},    // horizontal ellipsis
    {0x2027, 0x2027, "-"},      // hyphenation point
    {0x2028, 0x2029, " "},      // line and paragraph separators
    {0x202F, 0x202F, " "},      // narrow no-break space
    {0x2030, 0x2030, "%."},     // per mille sign
    {0x2032, 0x2032, "'"},      // prime
    {0x2033, 0x2033, "\""},     // double prime
    {0x2035, 0x2035, "`"},      // reversed prime
    {0x2039, 0x2039, "<"},      // single left-pointing angle quotation mark
    {0x203A, 0x203A, ">"},      // single right-pointing angle quotation mark
    {0x2044, 0x2044, "/"},      // fraction slash
    {0x205F, 0x205F, " "},      // medium mathematical space
    {0x2060, 0x2060, ""},       // word joiner
    {0x20AC, 0x20AC, "EUR"},    // euro sign
    {0x2116, 0x2116, "No"},     // numero sign
    {0x2122, 0x2122, "TM"},     // trade mark sign
    {0x2190, 0x2190, "<-"},     // leftwards arrow (CP437's is a control byte)
    {0x2192, 0x2192, "->"},     // rightwards arrow (CP437's is a control byte)
    {0x2212, 0x2212, "-"},      // minus sign
    {0x2215, 0x2215, "/"},      // division slash
    {0x2217, 0x2217, "*"},      // asterisk operator
    {0x2223, 0x2223, "|"},      // divides
    {0x2236, 0x2236, ":"},      // ratio
    {0x223C, 0x223C, "~"},      // tilde operator
    {0x3000, 0x3000, " "},      // ideographic space
    {0xFB00, 0xFB00, "ff"},     // latin small ligature ff
    {0xFB01, 0xFB01, "fi"},     // latin small ligature fi
    {0xFB02, 0xFB02, "fl"},     // latin small ligature fl
    {0xFB03, 0xFB03, "ffi"},    // latin small ligature ffi
    {0xFB04, 0xFB04, "ffl"},    // latin small ligature ffl
    {0xFB05, 0xFB06, "st"},     // latin small ligatures long s t and st
    {0xFEFF, 0xFEFF, ""},       // zero width no-break space (the byte-order mark)
};

// Every form fits a Cp437Form, and the rows are in order for the binary search.
constexpr bool RowsAreSound()
{
    for (size_t i = 0; i < std::size(Rows); ++i) {
        if (Rows[i].Text.size() > MaxCp437Form || Rows[i].First > Rows[i].Last)
            return false;
        if (i > 0 && Rows[i - 1].Last >= Rows[i].First)
            return false;
    }
    return true;
}
static_assert(RowsAreSound());

const TranslitRow* FindRow(char32_t code)
{
    const auto* after =
        std::upper_bound(std::begin(Rows), std::end(Rows), code,
                         [](char32_t c, const TranslitRow& row) { return c < row.First; });
    if (after == std::begin(Rows))
        return nullptr;
    const TranslitRow* row = after - 1;
    return code <= row->Last ? row : nullptr;
}

}   // namespace

std::span<const TranslitRow> TransliterationTable() { return Rows; }

Cp437Form Cp437FormOf(char32_t code)
{
    Cp437Form form;
    uint8_t byte = 0;
    if (code < 0x80) {
        form.Count = 1;
        form.Bytes[0] = uint8_t(code);
        return form;
    }
    // The table first: it overrides CP437's own no-break space.
    if (const TranslitRow* row = FindRow(code)) {
        form.Fit = row->Text == "?" ? Cp437Fit::None : Cp437Fit::Near;
        // No row is longer (checked above); the bound is also what the compiler can see.
        const size_t count = std::min(row->Text.size(), std::size(form.Bytes));
        form.Count = uint8_t(count);
        std::copy_n(row->Text.begin(), count, form.Bytes);
        return form;
    }
    form.Count = 1;
    if (UnicodeToCp437Text(code, byte)) {
        form.Bytes[0] = byte;
        return form;
    }
    form.Bytes[0] = '?';
    form.Fit = Cp437Fit::None;
    return form;
}
