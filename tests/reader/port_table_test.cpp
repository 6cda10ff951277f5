// OpenComPort: the standard port table and the sysop's "LECTERN.IRQ", read on every call.
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "platform/machine/clock.h"
#include "platform/console/console.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"
#include "platform/uart/uart.h"
#include "platform/machine/vectors.h"
#include "reader/link/number_text.h"
#include "reader/link/port_table.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "reader/session/state.h"
#include "tests/reader/driver_line.h"
#include "tests/reader/dropfile_fixture.h"
#include "tests/support/machine_fixture.h"

namespace {

// Printed when the base line of the wanted port's entry is not a plain hex number; the tests
// compare it with the console word for word.
const char* const PortFileError = "Error reading nonstandard COM ports (LECTERN.IRQ)";
using Messages = std::vector<std::string>;

class PortTableTest : public DropFileFixture {};

TEST_F(PortTableTest, PortsOpenWhereTheTablesAndTheFileSay)
{
    struct Case {
        const char* what;
        const char* file;   // null: no LECTERN.IRQ
        uint16_t port;
        uint16_t uartBase;
        int uartIrq;
        uint8_t vector;
        Messages console;
    } cases[] = {
        {"COM1 without the file", nullptr, 1, 0x3F8, 4, 0x0C, {}},
        {"COM2 without the file", nullptr, 2, 0x2F8, 3, 0x0B, {}},
        {"COM3 without the file", nullptr, 3, 0x3E8, 4, 0x0C, {}},
        {"COM4 without the file", nullptr, 4, 0x2E8, 3, 0x0B, {}},
        {"COM1 moved to 2E8 and IRQ 5", "2E8\r\n5\r\n", 1, 0x2E8, 5, 0x0D, {}},
        {"COM2 keeps its defaults", "2E8\r\n5\r\n", 2, 0x2F8, 3, 0x0B, {}},
        {"zeros mean the defaults", "0\r\n0\r\n", 1, 0x3F8, 4, 0x0C, {}},
        {"lower case and a leading zero", "03f8\r\n2\r\n", 1, 0x3F8, 2, 0x0A, {}},
        {"only four characters count", "02E8 COM1\r\n 5 IRQ\r\n", 1, 0x2E8, 5, 0x0D, {}},
        {"IRQ 6 is the last in the table", "0\r\n6\r\n", 1, 0x3F8, 6, 0x0E, {}},
        {"an empty first line", "\r\n5\r\n", 1, 0x3F8, 5, 0x0D, {PortFileError}},
        {"a 0x prefix", "0x3F8\r\n5\r\n", 1, 0x3F8, 5, 0x0D, {PortFileError}},
        {"an h suffix", "3F8h\r\n5\r\n", 1, 0x3F8, 5, 0x0D, {PortFileError}},
        {"a blank inside the four", "2E8 \r\n5\r\n", 1, 0x3F8, 5, 0x0D, {PortFileError}},
        {"two lines only: COM2 defaults", "2E8\r\n5", 2, 0x2F8, 3, 0x0B, {}},
        {"COM3's own entry", "0\r\n0\r\n0\r\n0\r\n3E0\r\n2\r\n", 3, 0x3E0, 2, 0x0A, {}},
        {"LF line ends", "0\n0\n2E0\n5\n", 1, 0x3F8, 4, 0x0C, {PortFileError}},
        {"Ctrl-Z ends the file",
         "0\r\n0\r\n\x1a"
         "2E8\r\n5\r\n",
         2,
         0x2F8,
         3,
         0x0B,
         {}},
        {"a full file",
         "3F8\r\n4\r\n2F8\r\n3\r\n3E8\r\n4\r\n2E8\r\n3\r\n"
         "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n",
         4,
         0x2E8,
         3,
         0x0B,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the console, so that the lines compared below come from this case alone.
        ClrScr();
        unlink("LECTERN.IRQ");
        if (c.file != nullptr)
            Dir.Put("LECTERN.IRQ", c.file);
        // The only UART sits at the expected base, so an open at another address would find none
        // there and fail the status check.
        ASSERT_TRUE(AddUart(c.uartBase, c.uartIrq, new DriverTestLine));
        uint64_t before = MachineMs();
        // A value that none of the expected outcomes uses, so the check below also shows that
        // OpenComPort wrote a status.
        uint16_t status = 0xFFFF;
        OpenComPort(c.port, status);
        EXPECT_EQ(status, OpenStatusOpened);
        EXPECT_EQ(ComPort, c.port);
        EXPECT_EQ(PortBase, c.uartBase);
        EXPECT_EQ(GetVector(c.vector), UartInterrupt);
        EXPECT_EQ(ConsoleLines(), c.console);
        if (!c.console.empty()) {
            EXPECT_GE(MachineMs() - before, 1000u);   // the one-second pause after the message
        }
        ClosePort();
        RemoveAllUarts();
    }
}

TEST_F(PortTableTest, RefusedPorts)
{
    // Two different refusals: a port number outside 1 to 4 is a bad port, even if the file has an
    // entry for it, while an unusable base or IRQ is reported as no UART. The IRQ is cut to 8 bits
    // before it is checked: 260 is 256 + 4, so it becomes IRQ 4 and that port opens, and -1
    // becomes 255, the number shown in the message. The COM2 case prints nothing, because only the
    // wanted port's entry is checked.
    struct Case {
        const char* what;
        const char* file;
        uint16_t port;
        uint16_t status;
        Messages console;
    } cases[] = {
        {"port 0", nullptr, 0, OpenStatusBadPort, {}},
        {"port 5 even with an entry",
         "0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n2E8\r\n5\r\n",
         5,
         OpenStatusBadPort,
         {}},
        {"port 9, past the file's entries", nullptr, 9, OpenStatusBadPort, {}},
        {"no UART at the file's base", "100\r\n4\r\n", 1, OpenStatusNoUart, {}},
        {"IRQ 7 is past the table",
         "0\r\n7\r\n",
         1,
         OpenStatusNoUart,
         {"IRQ 7 in LECTERN.IRQ is not supported; use IRQ 0 to 6."}},
        {"IRQ 9",
         "0\r\n9\r\n",
         1,
         OpenStatusNoUart,
         {"IRQ 9 in LECTERN.IRQ is not supported; use IRQ 0 to 6."}},
        {"only the low 8 bits of the IRQ", "0\r\n260\r\n", 1, OpenStatusOpened, {}},
        {"IRQ 255 from -1",
         "0\r\n-1\r\n",
         1,
         OpenStatusNoUart,
         {"IRQ 255 in LECTERN.IRQ is not supported; use IRQ 0 to 6."}},
        {"another port's bad IRQ does not matter", "0\r\n9\r\n", 2, OpenStatusNoUart, {}},
    };
    // COM1's UART answers on IRQ 4; COM2 has none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClrScr();
        unlink("LECTERN.IRQ");
        if (c.file != nullptr)
            Dir.Put("LECTERN.IRQ", c.file);
        ASSERT_TRUE(AddUart(0x3F8, 4, new DriverTestLine));
        // Vector 0x0F belongs to IRQ 7, the first one past the table (8 + 7 = 15). It must be the
        // same after the call, showing that a refused IRQ installs no handler.
        InterruptHandler before = GetVector(0x0F);
        uint16_t status = 0xFFFF;
        OpenComPort(c.port, status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(ComPort, c.port);   // recorded whatever the outcome
        EXPECT_EQ(PortOpen, c.status == OpenStatusOpened);
        EXPECT_EQ(GetVector(0x0F), before);
        EXPECT_EQ(ConsoleLines(), c.console);
        ClosePort();
        RemoveAllUarts();
    }
}

TEST_F(PortTableTest, ABaseOnTheMachinesOwnDevicesIsAPortThatDoesNotRespond)
{
    // Base 20 would put the "interrupt enable register" on the 8259's mask: probing it
    // unmasks everything, and opening it masks the timer's IRQ 0, which stops the clock.
    struct Case {
        // A UART takes eight ports from its base, so a base below a device can still overlap it:
        // 0x19 + 7 = 0x20 is the 8259, and 0x3C + 7 = 0x43 is the timer's mode register.
        const char* what;
        const char* file;
    } cases[] = {
        {"the 8259 itself", "20\r\n4\r\n"},
        {"registers reaching up to the 8259", "19\r\n4\r\n"},
        {"the 8259's mask port", "21\r\n4\r\n"},
        {"the timer", "40\r\n4\r\n"},
        {"registers reaching into the timer", "3C\r\n4\r\n"},
        {"the timer's mode register", "43\r\n4\r\n"},
    };
    // COM1's default UART is present, so if a refused base fell back to the default, the port
    // would open and the status check would fail.
    ASSERT_TRUE(AddUart(0x3F8, 4, new DriverTestLine));
    // Read once before the loop, so each case is compared with the mask as it was before the first
    // open.
    const uint8_t mask = InPort(PicMaskPort);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dir.Put("LECTERN.IRQ", c.file);
        uint16_t status = 0xFFFF;
        OpenComPort(1, status);
        EXPECT_EQ(status, OpenStatusNoUart);
        EXPECT_FALSE(PortOpen);
        EXPECT_EQ(InPort(PicMaskPort), mask) << "the interrupt controller was not touched";
        uint32_t ticks = BiosTickCount();
        // Three steps must give exactly three ticks; with the timer's IRQ 0 masked the count would
        // stand still.
        StepClock(3);
        EXPECT_EQ(BiosTickCount(), ticks + 3) << "the clock still runs";
    }
}

// Both UARTs are present throughout, so either open can succeed and PortBase shows which entry was
// used. With the file gone, the second open must return to the standard base and keep nothing from
// the first.
TEST_F(PortTableTest, FileIsReadAgainOnEveryOpen)
{
    ASSERT_TRUE(AddUart(0x2E8, 5, new DriverTestLine));
    ASSERT_TRUE(AddUart(0x3F8, 4, new DriverTestLine));
    Dir.Put("LECTERN.IRQ", "2E8\r\n5\r\n");
    uint16_t status = 0xFFFF;
    OpenComPort(1, status);
    ASSERT_EQ(status, OpenStatusOpened);
    EXPECT_EQ(PortBase, 0x2E8);
    ClosePort();
    unlink("LECTERN.IRQ");
    OpenComPort(1, status);
    ASSERT_EQ(status, OpenStatusOpened);
    EXPECT_EQ(PortBase, 0x3F8);
}

// Unlike an unreadable base, which only brings a message and the default, an unreadable IRQ ends
// the program with code 106 before the port is open.
TEST_F(PortTableTest, AnIrqLineThatIsNotANumberIsARunTimeError)
{
    Dir.Put("LECTERN.IRQ", "3F8\r\nfour\r\n");
    uint16_t status = 0xFFFF;
    EXPECT_EQ(RunUntilHalt([&] { OpenComPort(1, status); }), 106);
    EXPECT_FALSE(PortOpen);
}

TEST(NumberText, ConvertsAsTheRunTimeDoes)
{
    // The whole text must be a number that fits 32 bits. Leading blanks are skipped, but a tab, a
    // trailing blank or a blank after the $ is refused. A $ means hex, and its 32 bits are taken
    // as a signed value: $FFFFFFFF is -1, while $100000000 needs a 33rd bit and fails. The sign
    // goes before the $, so -$10 is -16.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"0", true, 0},
        {"19200", true, 19200},
        {"  42", true, 42},
        {"+7", true, 7},
        {"-300", true, -300},
        {"$2E8", true, 0x2E8},
        {"$03f8", true, 0x3F8},
        {"$FFFFFFFF", true, -1},
        {"-$10", true, -16},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
        {"$100000000", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"$0x3F", false, 0},
        {"$3F8h", false, 0},
        {"$ 3F8", false, 0},
        {"19200 ", false, 0},
        {"1:", false, 0},
        {"12a", false, 0},
        {"\t5", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects 12345, so a value left unwritten would show; a failed conversion has to
        // set it to 0.
        int32_t value = 12345;
        EXPECT_EQ(ConvertNumber(c.text, value), c.ok);
        EXPECT_EQ(value, c.value);
    }
}

}   // namespace
