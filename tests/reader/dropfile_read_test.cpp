// The drop-file readers, in the program: what each line of DOOR.SYS and DORINFO*.DEF
// does to the session, the messages and exit codes, and the port they open.
#include <climits>
#include <map>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "platform/console/console.h"
#include "platform/machine/cpu.h"
#include "platform/boot/machine.h"
#include "platform/machine/ports.h"
#include "platform/uart/uart.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "reader/session/dropfile_time.h"
#include "reader/session/dropfiles.h"
#include "reader/session/state.h"
#include "tests/reader/driver_line.h"
#include "tests/reader/dropfile_fixture.h"
#include "tests/support/machine_fixture.h"

namespace {

using Lines = std::map<int, std::string>;

// The usage line is longer than the screen is wide: it wraps at column 80.
const std::string UsageLine =
    "The first parameter should be the filename of the DORINFO.DEF or DOOR.SYS BBS drop file";
// UsageLine has 87 characters and ConsoleLines returns screen rows, so at 80 columns the message
// is expected as two entries, the first ending in "BBS dr" and the second being "op file".
const std::string UsageFirst = UsageLine.substr(0, ScreenColumns);
const std::string UsageWrapped = UsageLine.substr(ScreenColumns);
const std::string UsageSecond = "To use locally, type \"LECTERN\" with no parameters.";

// A DOOR.SYS for a local call unless the case changes lines.
std::string DoorSys(const Lines& changes, int lineCount = 20)
{
    Lines lines = {{1, "COM0:"},
                   {2, "19200"},
                   {3, "8"},
                   {4, "1"},
                   {5, "19200"},
                   {6, "Y"},
                   {7, "Y"},
                   {8, "Y"},
                   {9, "Y"},
                   {10, "Jane Reader"},
                   {11, "Springfield"},
                   {18, "3600"},
                   {20, "GR"}};
    // Assignment replaces a default or adds a missing line, so {{18, "0"}} changes the time alone.
    // A change to "" still writes an empty line, and the lines after it keep their numbers.
    for (const auto& [number, text] : changes)
        lines[number] = text;
    std::vector<std::string> out;
    // A smaller lineCount cuts the file short, and entries past it are dropped.
    for (int i = 1; i <= lineCount; ++i)
        out.push_back(lines.count(i) ? lines[i] : "");
    return DosLines(out);
}

std::string Dorinfo(const Lines& changes)
{
    Lines lines = {{1, "THE READING ROOM"}, {2, "SYSOP"}, {3, "NAME"}, {4, "COM0"},
                   {5, "2400 BAUD,N,8,1"},  {6, "0"},     {7, "JANE"}, {8, "READER"},
                   {9, "SPRINGFIELD"},      {10, "1"},    {11, "100"}, {12, "60"}};
    for (const auto& [number, text] : changes)
        lines[number] = text;
    std::vector<std::string> out;
    for (int i = 1; i <= 12; ++i)
        out.push_back(lines[i]);
    return DosLines(out);
}

// Reads back the rate the driver programmed into the UART. The divisor is 115200 divided by the
// rate, so 2400 baud reads as 48 and 19200 as 6.
uint16_t ReadDivisor(uint16_t base)
{
    // While DLAB is set, the first two registers are the divisor latch instead of the data and
    // interrupt-enable registers. An interrupt handler running in between would read or write the
    // wrong ones.
    InterruptGuard guard;
    uint8_t lcr = InPort(base + UART_LCR);
    OutPort(base + UART_LCR, lcr | UART_LCR_DLAB);
    uint16_t divisor = uint16_t(InPort(base + UART_DLL) | (InPort(base + UART_DLM) << 8));
    // Puts the line settings back with DLAB as it was, so the data register can be reached again.
    OutPort(base + UART_LCR, lcr);
    return divisor;
}

// What a reader did, whether it returned or halted the machine. Exit code 0 is also a halt, since
// several failures end with it, so only -1 means that the drop file was accepted.
struct Outcome {
    int Exit = -1;   // -1: the reader returned
    std::vector<std::string> Console;
};

// Runs a reader inside the test process against emulated UARTs. Session values are globals that
// outlive a single Read, so tests looping over cases reset them for each one, while the tests of
// two drop files rely on their being kept.
class DropFileTest : public DropFileFixture {
  protected:
    // A failed ASSERT here leaves only this method; the test that called it goes on.
    void AddModem(uint16_t base, int irq) { ASSERT_TRUE(AddUart(base, irq, new DriverTestLine)); }

    // The readers take no argument, so the name goes to them through the global DropFileName. The
    // console is read after the reader has returned or halted, and holds everything since the last
    // ClrScr.
    Outcome Read(const std::string& name, void (*reader)())
    {
        DropFileName = name;
        Outcome outcome;
        outcome.Exit = RunUntilHalt(reader);
        outcome.Console = ConsoleLines();
        return outcome;
    }
};

using Messages = std::vector<std::string>;

TEST_F(DropFileTest, DoorSysSessionValues)
{
    struct Case {
        const char* what;
        Lines lines;
        std::string userName;
        int32_t ticks;
        bool ansi;
        bool screenOn;
    } cases[] = {
        {"a local call from the defaults", {}, "Jane Reader", 65520, true, true},
        {"one second", {{18, "1"}}, "Jane Reader", 18, true, true},
        {"two seconds", {{18, "2"}}, "Jane Reader", 36, true, true},
        {"three seconds round up", {{18, "3"}}, "Jane Reader", 55, true, true},
        {"no time left", {{18, "0"}}, "Jane Reader", 0, true, true},
        {"negative seconds", {{18, "-10"}}, "Jane Reader", -182, true, true},
        {"seconds past the tick range", {{18, "2147483647"}}, "Jane Reader", INT32_MAX, true, true},
        {"negative past the range", {{18, "-2147483648"}}, "Jane Reader", INT32_MIN, true, true},
        {"seconds with text behind", {{18, "  600 left"}}, "Jane Reader", 10920, true, true},
        {"lower-case gr", {{20, "gr"}}, "Jane Reader", 65520, false, true},
        {"GR and a blank", {{20, "GR "}}, "Jane Reader", 65520, false, true},
        {"no graphics line", {{20, ""}}, "Jane Reader", 65520, false, true},
        {"screen off", {{6, "N"}}, "Jane Reader", 65520, true, false},
        {"screen off, longer word", {{6, "No"}}, "Jane Reader", 65520, true, false},
        {"lower-case n keeps the screen", {{6, "n"}}, "Jane Reader", 65520, true, true},
        {"the whole name line",
         {{10, " Dr. J. Reader, III "}},
         " Dr. J. Reader, III ",
         65520,
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed for each case because the rate is sticky: a BaudRate that is not 0 is kept by the
        // next drop file.
        ResetSessionValues();
        ClrScr();
        Dir.Put("DOOR.SYS", DoorSys(c.lines));
        Outcome outcome = Read("DOOR.SYS", ReadDoorSys);
        EXPECT_EQ(outcome.Exit, -1);
        EXPECT_EQ(outcome.Console, Messages{});
        EXPECT_FALSE(PortOpen);
        EXPECT_EQ(UserName, c.userName);
        EXPECT_EQ(TimeLeftTicks.load(), c.ticks);
        EXPECT_EQ(CallerHasAnsi, c.ansi);
        EXPECT_EQ(LocalScreenOn, c.screenOn);
        EXPECT_EQ(LocalEcho, c.screenOn);
        // The rate is recorded although the port is COM0 and nothing is opened.
        EXPECT_EQ(BaudRate, 19200);
    }
}

// A line that does not convert as a whole, such as "19200 " or a number past 32 bits, leaves the
// rate at 0, and rate 0 makes the call local even with COM2 named. COM12 opens COM1, since only
// its fourth character is looked at.
TEST_F(DropFileTest, DoorSysPortAndRate)
{
    struct Case {
        const char* what;
        Lines lines;
        int32_t baudRateBefore;
        bool opened;
        uint16_t base;
        uint16_t divisor;
        int32_t baudRate;
    } cases[] = {
        {"COM2 at 19200", {{1, "COM2:"}}, 0, true, 0x2F8, 6, 19200},
        {"COM1 at 2400", {{1, "COM1:"}, {5, "2400"}}, 0, true, 0x3F8, 48, 2400},
        {"COM1 at 115200", {{1, "COM1:"}, {5, "115200"}}, 0, true, 0x3F8, 1, 115200},
        {"a rate from an earlier drop file wins", {{1, "COM1:"}}, 2400, true, 0x3F8, 48, 2400},
        {"a negative rate runs at the slowest divisor",
         {{1, "COM1:"}, {5, "-300"}},
         0,
         true,
         0x3F8,
         57600,
         -300},
        {"a rate and a blank: local", {{1, "COM2:"}, {5, "19200 "}}, 0, false, 0, 0, 0},
        {"rate 0: local", {{1, "COM2:"}, {5, "0"}}, 0, false, 0, 0, 0},
        {"no rate: local", {{1, "COM2:"}, {5, ""}}, 0, false, 0, 0, 0},
        {"a rate past 32 bits: local", {{1, "COM2:"}, {5, "99999999999"}}, 0, false, 0, 0, 0},
        {"COM0 with a rate: local", {{1, "COM0:"}}, 0, false, 0, 0, 19200},
        {"only the fourth character counts", {{1, "COM12"}}, 0, true, 0x3F8, 6, 19200},
    };
    // Both UARTs are present for all cases, so a port opened at the wrong base shows up in
    // PortBase instead of as a failed open.
    AddModem(0x3F8, 4);
    AddModem(0x2F8, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetSessionValues();
        ClrScr();
        // Must come after the reset, which sets the rate to 0.
        BaudRate = c.baudRateBefore;
        Dir.Put("DOOR.SYS", DoorSys(c.lines));
        Outcome outcome = Read("DOOR.SYS", ReadDoorSys);
        EXPECT_EQ(outcome.Exit, -1);
        EXPECT_EQ(outcome.Console, Messages{});
        EXPECT_EQ(PortOpen, c.opened);
        EXPECT_EQ(BaudRate, c.baudRate);
        // Base and divisor are compared only for an open port; the zeros in the local cases are
        // fillers.
        if (c.opened) {
            EXPECT_EQ(PortBase, c.base);
            EXPECT_EQ(ReadDivisor(c.base), c.divisor);
        }
        // Closed before the next case resets the session: the reset only clears the PortOpen flag,
        // and a port still open makes the next open fail.
        ClosePort();
    }
}

TEST_F(DropFileTest, DorinfoSessionValues)
{
    struct Case {
        const char* what;
        Lines lines;
        std::string userName;
        int32_t ticks;
        bool ansi;
        bool avatar;
        int32_t baudRate;
    } cases[] = {
        {"a local call from the defaults", {}, "JANE READER", 65519, true, false, 2400},
        {"AVATAR", {{10, "2"}}, "JANE READER", 65519, false, true, 2400},
        {"neither", {{10, "3"}}, "JANE READER", 65519, false, false, 2400},
        {"not exactly 1", {{10, "1 "}}, "JANE READER", 65519, false, false, 2400},
        {"0 minutes", {{12, "0"}}, "JANE READER", -1, true, false, 2400},
        {"1 minute", {{12, "1"}}, "JANE READER", 1091, true, false, 2400},
        {"negative minutes", {{12, "-2"}}, "JANE READER", -2185, true, false, 2400},
        {"minutes past the tick range",
         {{12, "2000000000"}},
         "JANE READER",
         INT32_MAX,
         true,
         false,
         2400},
        {"minutes below the range",
         {{12, "-2000000000"}},
         "JANE READER",
         INT32_MIN,
         true,
         false,
         2400},
        {"no last name", {{8, ""}}, "JANE ", 65519, true, false, 2400},
        {"rate without a blank", {{5, "38400"}}, "JANE READER", 65519, true, false, 38400},
        {"rate 0", {{5, "0 BAUD,N,8,1"}}, "JANE READER", 65519, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetSessionValues();
        ClrScr();
        Dir.Put("DORINFO1.DEF", Dorinfo(c.lines));
        Outcome outcome = Read("DORINFO1.DEF", ReadDorinfo);
        EXPECT_EQ(outcome.Exit, -1);
        EXPECT_EQ(outcome.Console, Messages{});
        EXPECT_FALSE(PortOpen);
        EXPECT_EQ(UserName, c.userName);
        EXPECT_EQ(TimeLeftTicks.load(), c.ticks);
        EXPECT_EQ(CallerHasAnsi, c.ansi);
        EXPECT_EQ(CallerHasAvatar, c.avatar);
        EXPECT_EQ(BaudRate, c.baudRate);
    }
}

// 38400 baud gives divisor 3. With rate 0 the call is local although COM1 is named and its UART is
// there.
TEST_F(DropFileTest, DorinfoPortAndRate)
{
    struct Case {
        const char* what;
        Lines lines;
        bool opened;
        uint16_t divisor;
    } cases[] = {
        {"COM1 at 2400", {{4, "COM1"}}, true, 48},
        {"COM1 at 38400, no blank", {{4, "COM1"}, {5, "38400"}}, true, 3},
        {"COM1 at 0 baud: local", {{4, "COM1"}, {5, "0 BAUD,N,8,1"}}, false, 0},
        {"COM0: local", {{4, "COM0"}}, false, 0},
    };
    AddModem(0x3F8, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetSessionValues();
        ClrScr();
        Dir.Put("DORINFO1.DEF", Dorinfo(c.lines));
        Outcome outcome = Read("DORINFO1.DEF", ReadDorinfo);
        EXPECT_EQ(outcome.Exit, -1);
        EXPECT_EQ(outcome.Console, Messages{});
        EXPECT_EQ(PortOpen, c.opened);
        if (c.opened) {
            EXPECT_EQ(ReadDivisor(0x3F8), c.divisor);
        }
        ClosePort();
    }
}

// The two formats differ: a corrupt port exits with 2 from DOOR.SYS but with 0 from DORINFO.
// COM65537 must be refused, not narrowed, as its low 16 bits are 1 and would pass for COM1.
TEST_F(DropFileTest, FailuresEndWithTheirMessageAndCode)
{
    struct Case {
        const char* what;
        const char* fileName;
        // Since empty means no file, the empty-file case writes a lone 0x1A, the DOS end-of-file
        // character, and is refused like a first line that is too short.
        std::string contents;   // empty: no such file
        void (*reader)();
        int exit;
        Messages console;
    } cases[] = {
        {"DOOR.SYS missing",
         "DOOR.SYS",
         "",
         ReadDoorSys,
         0,
         {"DOOR.SYS not found!", UsageFirst, UsageWrapped, UsageSecond}},
        {"DORINFO missing",
         "DORINFO1.DEF",
         "",
         ReadDorinfo,
         0,
         {"DORINFO1.DEF not found!", UsageFirst, UsageWrapped, UsageSecond}},
        {"DOOR.SYS COMX:",
         "DOOR.SYS",
         DoorSys({{1, "COMX:"}}),
         ReadDoorSys,
         2,
         {"DOOR.SYS COM port corrupt!"}},
        {"DOOR.SYS line 1 too short",
         "DOOR.SYS",
         DoorSys({{1, "COM"}}),
         ReadDoorSys,
         2,
         {"DOOR.SYS COM port corrupt!"}},
        {"DOOR.SYS empty file", "DOOR.SYS", "\x1a", ReadDoorSys, 2, {"DOOR.SYS COM port corrupt!"}},
        {"DOOR.SYS COM5",
         "DOOR.SYS",
         DoorSys({{1, "COM5:"}}),
         ReadDoorSys,
         0,
         {"COM 5 failing to respond properly"}},
        {"DOOR.SYS COM3 with no UART",
         "DOOR.SYS",
         DoorSys({{1, "COM3:"}}),
         ReadDoorSys,
         0,
         {"COM 3 failing to respond properly"}},
        {"DOOR.SYS seconds not a number",
         "DOOR.SYS",
         DoorSys({{18, "lots"}}),
         ReadDoorSys,
         106,
         {"Runtime error 106"}},
        {"DORINFO COM1:",
         "DORINFO1.DEF",
         Dorinfo({{4, "COM1:"}}),
         ReadDorinfo,
         0,
         {"DORINFO1.DEF COM port corrupt!"}},
        {"DORINFO short port line",
         "DORINFO1.DEF",
         Dorinfo({{4, "CO"}}),
         ReadDorinfo,
         0,
         {"DORINFO1.DEF COM port corrupt!"}},
        {"DORINFO port past 16 bits",
         "DORINFO1.DEF",
         Dorinfo({{4, "COM65537"}}),
         ReadDorinfo,
         0,
         {"DORINFO1.DEF COM port corrupt!"}},
        {"DORINFO negative port",
         "DORINFO1.DEF",
         Dorinfo({{4, "COM-1"}}),
         ReadDorinfo,
         0,
         {"DORINFO1.DEF COM port corrupt!"}},
        {"DORINFO rate after a blank",
         "DORINFO1.DEF",
         Dorinfo({{5, " 2400 BAUD"}}),
         ReadDorinfo,
         0,
         {"DORINFO1.DEF baud rate corrupt!"}},
        {"DORINFO rate with letters",
         "DORINFO1.DEF",
         Dorinfo({{5, "2400BAUD"}}),
         ReadDorinfo,
         0,
         {"DORINFO1.DEF baud rate corrupt!"}},
        {"DORINFO COM5",
         "DORINFO1.DEF",
         Dorinfo({{4, "COM5"}}),
         ReadDorinfo,
         0,
         {"COM 5 failing to respond properly"}},
        {"DORINFO minutes not a number",
         "DORINFO1.DEF",
         Dorinfo({{12, "x"}}),
         ReadDorinfo,
         106,
         {"Runtime error 106"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MachineStop();   // each Halt stops the machine; every case starts a fresh one
        MachineStartForTest(Mode);
        ResetSessionValues();
        ClrScr();
        // All cases share one directory, so a file left by the case before would be found by the
        // one that expects it missing.
        unlink(c.fileName);
        if (!c.contents.empty())
            Dir.Put(c.fileName, c.contents);
        Outcome outcome = Read(c.fileName, c.reader);
        EXPECT_EQ(outcome.Exit, c.exit);
        EXPECT_EQ(outcome.Console, c.console);
        EXPECT_FALSE(PortOpen);
    }
}

TEST_F(DropFileTest, PortNumberIsRecordedWhenTheOpenFails)
{
    Dir.Put("DOOR.SYS", DoorSys({{1, "COM4:"}}));
    EXPECT_EQ(Read("DOOR.SYS", ReadDoorSys).Exit, 0);
    EXPECT_EQ(ComPort, 4);
}

// The port is left open between the two reads on purpose. The UART is present, so the second
// failure comes from COM1 being open already; TearDown closes it.
TEST_F(DropFileTest, SecondDropFileFindsThePortOpen)
{
    AddModem(0x3F8, 4);
    Dir.Put("DOOR.SYS", DoorSys({{1, "COM1:"}, {10, "First Caller"}}));
    Dir.Put("DORINFO1.DEF", Dorinfo({{4, "COM1"}}));
    ASSERT_EQ(Read("DOOR.SYS", ReadDoorSys).Exit, -1);
    ASSERT_TRUE(PortOpen);
    Outcome second = Read("DORINFO1.DEF", ReadDorinfo);
    EXPECT_EQ(second.Exit, 0);
    EXPECT_EQ(second.Console, Messages{"COM 1 failing to respond properly"});
}

// Both files name COM0, so no port gets in the way. The rate stays at the 9600 read first, while
// name, graphics and time come from the file read last.
TEST_F(DropFileTest, FirstRateFixesTheLineLastFileTheRest)
{
    Dir.Put("DOOR.SYS", DoorSys({{5, "9600"}, {10, "Door Name"}, {20, ""}}));
    Dir.Put("DORINFO1.DEF", Dorinfo({{5, "2400 BAUD"}, {10, "2"}}));
    ASSERT_EQ(Read("DOOR.SYS", ReadDoorSys).Exit, -1);
    ASSERT_EQ(Read("DORINFO1.DEF", ReadDorinfo).Exit, -1);
    EXPECT_EQ(BaudRate, 9600);
    EXPECT_EQ(UserName, "JANE READER");
    EXPECT_TRUE(CallerHasAvatar);
    // 65519 shows that the time is DORINFO's: its 60 minutes come out one tick below the 65520
    // that DOOR.SYS gives for 3600 seconds.
    EXPECT_EQ(TimeLeftTicks.load(), 65519);
}

// Calls the conversions directly, with no machine. 117993000 seconds is 2147472600 ticks and still
// fits, while 117995999 would be about 2147527182 and stops at INT32_MAX. The minute conversion is
// over the limit for both.
TEST(DropFileTimes, ConvertWithoutOverflow)
{
    struct Case {
        int32_t value;
        int32_t secondsTicks;
        int32_t minutesTicks;
    } cases[] = {
        {0, 0, -1},
        {1, 18, 1091},
        {5, 91, 5459},
        {3600, 65520, 3931199},
        {-1, -18, -1093},
        {-3, -55, -3277},
        {117993000, 2147472600, INT32_MAX},
        {117995999, INT32_MAX, INT32_MAX},
        {INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MIN, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Negative values round away from zero as positive ones do: -3 seconds is -54.6 and so
        // -55. The minute conversion still takes 1 off, so -1 gives -1093.
        EXPECT_EQ(SecondsToTicks(c.value), c.secondsTicks);
        EXPECT_EQ(MinutesToTicks(c.value), c.minutesTicks);
    }
}

}   // namespace
