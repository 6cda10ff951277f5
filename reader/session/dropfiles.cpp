// The BBS drop files: DOOR.SYS (20 lines) and DORINFO*.DEF (12 lines). Each gives the
// caller's name, time and terminal and the COM port and line rate; anything wrong with
// the file ends the program before the caller has seen anything.
#include "reader/session/dropfiles.h"
#include "reader/session/dropfile_time.h"
#include <string>
#include "platform/console.h"
#include "platform/dosfile.h"
#include "platform/exitchain.h"
#include "reader/link/number_text.h"
#include "reader/link/port_table.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "reader/session/state.h"

namespace {

constexpr int ExitDropFileProblem = 0;
constexpr int ExitDoorSysPortCorrupt = 2;

// Ticks are counted at 18.2 a second; times are worked out in 64 bits and held to the
// 32-bit range, so a huge or negative drop-file number cannot overflow.
int32_t ClampTicks(int64_t ticks)
{
    if (ticks > INT32_MAX)
        return INT32_MAX;
    if (ticks < INT32_MIN)
        return INT32_MIN;
    return int32_t(ticks);
}

}   // namespace

// Rounded to the nearest tick, exactly: 3600 seconds give 65520 ticks.
int32_t SecondsToTicks(int32_t seconds)
{
    int64_t tenths = int64_t(seconds) * 182;
    int64_t ticks = tenths >= 0 ? (tenths + 5) / 10 : -((-tenths + 5) / 10);
    return ClampTicks(ticks);
}

// 1092 ticks a minute, less one: 60 minutes give 65519 ticks.
int32_t MinutesToTicks(int32_t minutes) { return ClampTicks(int64_t(minutes) * 1092 - 1); }

namespace {

struct DropFile {
    TextFile File;

    std::string Line()
    {
        std::string line;
        int error = ReadTextLine(File, line);
        if (error != 0)
            RunError(error);
        return line;
    }

    void Skip(int lines)
    {
        for (int i = 0; i < lines; ++i)
            Line();
    }

    // A number token, then the rest of its line; a bad token is run-time error 106.
    int32_t Number()
    {
        int32_t value = 0;
        ReadTextNumber(File, value);
        Line();
        return value;
    }
};

[[noreturn]] void EndWith(DropFile& drop, std::string_view message, int code)
{
    CloseText(drop.File);
    WriteLine(message);
    Halt(code);
}

void OpenDropFile(DropFile& drop)
{
    if (OpenText(drop.File, DropFileName) == 0)
        return;
    WriteLine(DropFileName + " not found!");
    WriteLine("The first parameter should be the filename of the DORINFO.DEF or DOOR.SYS BBS "
              "drop file\r\nTo use locally, type \"LECTERN\" with no parameters.");
    Halt(ExitDropFileProblem);
}

void OpenCallersPort(DropFile& drop, uint16_t port)
{
    uint16_t status = OpenStatusOpened;
    OpenComPort(port, status);
    if (status != OpenStatusOpened)
        EndWith(drop, "COM " + std::to_string(port) + " failing to respond properly",
                ExitDropFileProblem);
}

// A port number must fit the driver's 16 bits; anything else is a corrupt line rather
// than a wrapped-round port.
bool ConvertPort(std::string_view text, uint16_t& port)
{
    int32_t value = 0;
    port = 0;
    if (!ConvertNumber(text, value) || value < 0 || value > UINT16_MAX)
        return false;
    port = uint16_t(value);
    return true;
}

}   // namespace

void ReadDoorSys()
{
    DropFile drop;
    OpenDropFile(drop);

    std::string line = drop.Line();   // 1: COMn:
    uint16_t port = 0;
    if (!ConvertPort(line.size() >= 4 ? line.substr(3, 1) : std::string(), port))
        EndWith(drop, DropFileName + " COM port corrupt!", ExitDoorSysPortCorrupt);
    drop.Skip(1);       // 2
    drop.Number();      // 3
    drop.Skip(1);       // 4
    int32_t rate = 0;   // 5: line rate
    if (!ConvertNumber(drop.Line(), rate) || rate == 0)
        port = 0;   // no usable rate: a local session, not an error
    if (BaudRate == 0)
        BaudRate = rate;
    if (drop.Line().starts_with("N")) {   // 6: screen off
        LocalEcho = false;
        LocalScreenOn = false;
    }
    drop.Skip(3);                                    // 7-9
    UserName = drop.Line();                          // 10
    drop.Skip(7);                                    // 11-17
    TimeLeftTicks = SecondsToTicks(drop.Number());   // 18: seconds
    drop.Skip(1);                                    // 19
    std::string graphics = drop.Line();              // 20

    if (port != 0) {
        OpenCallersPort(drop, port);
        SetBaudRate(BaudRate);
    }
    if (graphics == "GR")
        CallerHasAnsi = true;
    CloseText(drop.File);
}

void ReadDorinfo()
{
    DropFile drop;
    OpenDropFile(drop);

    drop.Skip(3);                     // 1-3
    std::string line = drop.Line();   // 4: COMn
    uint16_t port = 0;
    if (!ConvertPort(line.size() >= 4 ? line.substr(3) : std::string(), port))
        EndWith(drop, DropFileName + " COM port corrupt!", ExitDropFileProblem);
    line = drop.Line();   // 5: rate BAUD,...
    int32_t rate = 0;
    if (!ConvertNumber(line.substr(0, line.find(' ')), rate))
        EndWith(drop, DropFileName + " baud rate corrupt!", ExitDropFileProblem);
    drop.Skip(1);                          // 6
    std::string firstName = drop.Line();   // 7
    std::string lastName = drop.Line();    // 8
    UserName = (firstName + " " + lastName).substr(0, StringCapacity);
    drop.Skip(1);                         // 9
    std::string graphics = drop.Line();   // 10

    if (rate == 0)
        port = 0;
    if (port != 0)
        OpenCallersPort(drop, port);
    if (BaudRate == 0)
        BaudRate = rate;
    SetBaudRate(BaudRate);
    if (graphics == "2")
        CallerHasAvatar = true;
    if (graphics == "1")
        CallerHasAnsi = true;
    drop.Skip(1);                                    // 11
    TimeLeftTicks = MinutesToTicks(drop.Number());   // 12: minutes
    CloseText(drop.File);
}
