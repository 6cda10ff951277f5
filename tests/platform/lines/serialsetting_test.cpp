// LECTERN_SERIAL's syntax, and the endpoint strings OpenHostLine refuses.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "platform/lines/hostline.h"

namespace {

// One accepted setting and the entries it must give, in the order they are written. The length of
// Expected is also the count the parser must report.
struct GoodCase {
    const char* Text;
    std::vector<SerialSetting> Expected;
};

TEST(SerialSetting, AcceptedSettings)
{
    // The rows sit on the edges of the rules. An entry covers 8 ports from its base, so FFF8 ends
    // on FFFF, 18 ends on 1F just below the interrupt controller's 20, and 44 starts just after
    // the timer's 43. Hex digits count in either case, and only the first = splits an entry, so
    // "FFF8:15=a=b" has the endpoint "a=b".
    const GoodCase cases[] = {
        {"3F8:4=fd:3", {{0x3F8, 4, "fd:3"}}},
        {"2e8:5=/dev/ttyUSB0;3F8:4=tcp:127.0.0.1:5000",
         {{0x2E8, 5, "/dev/ttyUSB0"}, {0x3F8, 4, "tcp:127.0.0.1:5000"}}},
        {"3F8:4=tcp:[::1]:23,telnet", {{0x3F8, 4, "tcp:[::1]:23,telnet"}}},
        {"1:0=stdio", {{0x1, 0, "stdio"}}},
        {"FFF8:15=a=b", {{0xFFF8, 15, "a=b"}}},
        {"18:0=stdio;44:1=stdio",
         {{0x18, 0, "stdio"}, {0x44, 1, "stdio"}}},   // beside the 8259 and the PIT
        {"3F8:4=door32", {{0x3F8, 4, "door32"}}},
        {"3f8:5=door32,telnet,utf8=auto", {{0x3F8, 5, "door32,telnet,utf8=auto"}}},
        {"3F8:4=/dev/ttyS0;2F8:3=/dev/ttyS1;3E8:4=/dev/ttyS2;2E8:3=/dev/ttyS3",
         {{0x3F8, 4, "/dev/ttyS0"},
          {0x2F8, 3, "/dev/ttyS1"},
          {0x3E8, 4, "/dev/ttyS2"},
          {0x2E8, 3, "/dev/ttyS3"}}},
    };
    for (const auto& c : cases) {
        SerialSetting out[4];
        // Starts at a count no row expects, so a parser that leaves it unset fails the test.
        size_t count = 99;
        std::string error;
        ASSERT_TRUE(ParseSerialSetting(c.Text, out, 4, count, error)) << c.Text << ": " << error;
        // This must stop the test on a mismatch, because the loop below uses count to index both
        // out and Expected.
        ASSERT_EQ(count, c.Expected.size()) << c.Text;
        for (size_t i = 0; i < count; ++i) {
            EXPECT_EQ(out[i].Base, c.Expected[i].Base) << c.Text;
            EXPECT_EQ(out[i].Irq, c.Expected[i].Irq) << c.Text;
            EXPECT_EQ(out[i].Endpoint, c.Expected[i].Endpoint) << c.Text;
        }
    }
}

// A refused text and a part of the message it must give. Settings and single endpoints share this
// type.
struct BadCase {
    const char* Text;
    const char* ErrorMentions;
};

TEST(SerialSetting, RejectedSettingsNameTheEntryAndTheFault)
{
    // The overlap rows follow from the 8-port span: 19 reaches 20, 3C reaches 43, and 43 itself is
    // still taken. FFFC would run to 10003, past the last port. Bases are compared as numbers, so
    // 3F8 and 3f8 are the same port given twice.
    const BadCase cases[] = {
        {"", "empty"},
        {"3F8:4=fd:3;", "empty entry"},
        {"3F8:4=fd:3;;2F8:3=stdio", "empty entry"},
        {";3F8:4=fd:3", "empty entry"},
        {"3F8:4", "\"3F8:4\": expected BASE:IRQ=ENDPOINT"},
        {"3F8=stdio", "\"3F8=stdio\": expected BASE:IRQ"},
        {"3G8:4=stdio", "hexadecimal"},
        {"103F8:4=stdio", "hexadecimal"},
        {":4=stdio", "hexadecimal"},
        {"FFFC:4=stdio", "room for 8 ports"},
        {"3F8:16=stdio", "\"3F8:16=stdio\": the IRQ must be a number from 0 to 15"},
        {"3F8:-1=stdio", "IRQ"},
        {"3F8:=stdio", "IRQ"},
        {"3F8:4a=stdio", "IRQ"},
        {"3F8:4=", "endpoint is empty"},
        {"3F8:4=stdio;3f8:3=fd:4", "given twice"},
        {"3F8:4=a;2F8:3=b;3E8:4=c;2E8:3=d;2F0:3=e", "more than 4 entries"},
        {"20:4=stdio",
         "\"20:4=stdio\": ports 20-27 overlap the machine's own interrupt controller (20-21) or "
         "timer (40-43)"},
        {"19:4=stdio", "ports 19-20 overlap"},
        {"21:4=stdio", "ports 21-28 overlap"},
        {"3C:0=stdio", "ports 3C-43 overlap"},
        {"43:4=fd:3", "ports 43-4A overlap"},
        {"2F8:3=door32", "\"2F8:3=door32\": the DOOR32.SYS handle goes on COM1, base 3F8"},
        {"3F8:4=door32,binary", "unknown option \"binary\""},
    };
    for (const auto& c : cases) {
        SerialSetting out[4];
        size_t count = 99;
        std::string error;
        EXPECT_FALSE(ParseSerialSetting(c.Text, out, 4, count, error)) << c.Text;
        // A refusal leaves no entries behind, even when the fault follows a good one, as in
        // "3F8:4=fd:3;".
        EXPECT_EQ(count, 0u) << c.Text;
        EXPECT_NE(error.find(c.ErrorMentions), std::string::npos)
            << "setting \"" << c.Text << "\" gave: " << error;
    }
}

TEST(OpenHostLine, MalformedOrUnopenableEndpointsAreRefusedWithAReason)
{
    // Two kinds of refusal meet here: faults of syntax, and endpoints that read well but fail when
    // opened, whose text is the system's own error message. The fd:987 row needs that descriptor
    // to be closed in the test process.
    const BadCase cases[] = {
        {"", "empty"},
        {"serial0", "unknown kind"},
        {"fd:abc", "descriptor number"},
        {"fd:", "descriptor number"},
        {"fd:99999999999", "descriptor number"},
        {"fd:987", "Bad file descriptor"},
        {"tcp:localhost", "tcp:HOST:PORT"},
        {"tcp::23", "tcp:HOST:PORT"},
        {"tcp:127.0.0.1:0", "port from 1 to 65535"},
        {"tcp:127.0.0.1:65536", "port from 1 to 65535"},
        {"tcp:127.0.0.1:x", "port from 1 to 65535"},
        {"stdio,binary", "unknown option \"binary\""},
        {"stdio,telnet,", "unknown option \"\""},
        {"/nonexistent/ttyS9", "No such file or directory"},
        {"/dev/null", "Inappropriate ioctl"},   // not a terminal
        {"door32,telnet", "the DOOR32.SYS handle, put there when the drop file is read"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(OpenHostLine(c.Text, error), nullptr) << c.Text;
        EXPECT_NE(error.find(c.ErrorMentions), std::string::npos)
            << "endpoint \"" << c.Text << "\" gave: " << error;
    }
}

}   // namespace
