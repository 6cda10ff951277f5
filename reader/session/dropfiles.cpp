// The BBS drop files: DOOR.SYS (20 lines), DORINFO*.DEF (12 lines) and DOOR32.SYS (11
// lines). Each gives the caller's name, time and terminal and the COM port and line rate
// (DOOR32.SYS the descriptor of the caller's line instead); anything wrong with the file
// ends the program before the caller has seen anything.
#include "reader/session/dropfiles.h"
#include "reader/session/dropfile_time.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include "platform/console/console.h"
#include "platform/files/dosfile.h"
#include "platform/lines/hostline.h"
#include "platform/machine/exitchain.h"
#include "platform/boot/machine.h"
#include "platform/programs/program.h"
#include "library/home.h"
#include "library/text.h"
#include "reader/link/number_text.h"
#include "reader/link/port_table.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "reader/session/state.h"

namespace {

constexpr int ExitDropFileProblem = 0;
constexpr int ExitDoorSysPortCorrupt = 2;
// A DOOR32.SYS the door cannot use ends as a bad setting does, so the BBS can tell a door
// that never started from a call.
constexpr int ExitDoor32Problem = 1;

// Where a DOOR32.SYS puts the caller's line: COM1 at its standard place.
constexpr uint16_t Door32Port = 1;
constexpr uint16_t Door32Base = ComBaseAddress[Door32Port - 1];
constexpr int Door32Irq = DefaultIrq[Door32Port - 1];
// The serial setting's "door32" endpoint names the same place.
static_assert(Door32Base == DropFileLineBase);
constexpr int Door32Lines = 11;
// A telnet line's options when the sysop's setting gives none: a caller on a UTF-8
// terminal sees the door's glyphs, and a CP437 one that answers the probe keeps them.
constexpr std::string_view Door32TelnetOptions = ",telnet,utf8=auto";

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
    NoteEndingMessage(message);
    Halt(code);
}

void OpenDropFile(DropFile& drop, int exitCode)
{
    // The BBS may give a path relative to the node directory it started the door in.
    if (OpenText(drop.File, FromStartDirectory(DropFileName)) == 0)
        return;
    WriteLine(DropFileName + " not found!");
    WriteLine("The first parameter should be the filename of the DORINFO.DEF or DOOR.SYS BBS "
              "drop file\r\nTo use locally, type \"LECTERN\" with no parameters.");
    NoteEndingMessage(DropFileName + " not found!");
    Halt(exitCode);
}

[[noreturn]] void EndWithFailingPort(DropFile& drop, uint16_t port, int exitCode)
{
    EndWith(drop, "COM " + std::to_string(port) + " failing to respond properly", exitCode);
}

void OpenCallersPort(DropFile& drop, uint16_t port, int exitCode = ExitDropFileProblem)
{
    uint16_t status = OpenStatusOpened;
    OpenComPort(port, status);
    if (status != OpenStatusOpened)
        EndWithFailingPort(drop, port, exitCode);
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

// A path's last component, after its last "\\" or "/".
std::string_view BareName(std::string_view path)
{
    size_t slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A node number the file gives; one that does not convert leaves the node unknown, as the
// original readers never looked at the line.
void NoteNode(std::string_view text)
{
    uint16_t node = 0;
    if (ConvertPort(text, node))
        NodeNumber = node;
}

// The n of DORINFOn.DEF: the characters between "DORINFO" and ".DEF" in the file's name.
void NoteDorinfoNode(std::string_view path)
{
    std::string name = UpperCase(BareName(path));
    constexpr std::string_view Stem = "DORINFO";
    constexpr std::string_view Extension = ".DEF";
    if (name.size() <= Stem.size() + Extension.size() || !name.starts_with(Stem) ||
        !name.ends_with(Extension))
        return;
    NoteNode(
        std::string_view(name).substr(Stem.size(), name.size() - Stem.size() - Extension.size()));
}

std::string TrimmedRight(std::string text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// A DOOR32.SYS line that must hold a whole number; a BBS may leave blanks behind it.
bool ConvertDoor32(const std::string& line, int32_t& value)
{
    return ConvertNumber(TrimmedRight(line), value);
}

// The caller's line as a DOOR32.SYS names it: a socket, or a descriptor of a serial
// device (its modem lines then are the real ones), with the options of the sysop's
// "door32" entry, or a telnet line's own when there is none.
std::string Door32Endpoint(int32_t commType, int32_t handle, const SerialSetting* entry)
{
    std::string number = std::to_string(handle);
    std::string endpoint = commType == 1 && isatty(handle) ? "/dev/fd/" + number : "fd:" + number;
    if (entry != nullptr)
        endpoint += entry->Endpoint.substr(DropFileLineKind.size());
    else if (commType == 2)
        endpoint += Door32TelnetOptions;
    return endpoint;
}

enum class HandleFinding { NotOpen, Fits, Corrupt };

// A telnet line is a socket, a serial one a serial device or a socket. A descriptor this
// program opened itself is no line the BBS handed over: every one of those is opened
// close-on-exec, and an inherited one has come through an exec.
HandleFinding LookAtHandle(int32_t commType, int handle)
{
    int flags = fcntl(handle, F_GETFD);
    if (flags < 0)
        return HandleFinding::NotOpen;
    struct stat info;
    if ((flags & FD_CLOEXEC) != 0 || fstat(handle, &info) != 0)
        return HandleFinding::Corrupt;
    if (S_ISSOCK(info.st_mode))
        return HandleFinding::Fits;
    return commType == 1 && isatty(handle) ? HandleFinding::Fits : HandleFinding::Corrupt;
}

}   // namespace

void ReadDoorSys()
{
    DropFile drop;
    OpenDropFile(drop, ExitDropFileProblem);

    std::string line = drop.Line();   // 1: COMn:
    uint16_t port = 0;
    if (!ConvertPort(line.size() >= 4 ? line.substr(3, 1) : std::string(), port))
        EndWith(drop, DropFileName + " COM port corrupt!", ExitDoorSysPortCorrupt);
    drop.Skip(1);            // 2
    drop.Number();           // 3
    NoteNode(drop.Line());   // 4: node
    int32_t rate = 0;        // 5: line rate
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
    OpenDropFile(drop, ExitDropFileProblem);
    NoteDorinfoNode(DropFileName);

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

bool IsDoor32Name(std::string_view path) { return UpperCase(BareName(path)) == "DOOR32.SYS"; }

void ReadDoor32Sys()
{
    DropFile drop;
    OpenDropFile(drop, ExitDoor32Problem);

    std::string lines[Door32Lines + 1];
    for (int i = 1; i <= Door32Lines; ++i) {
        if (TextEof(drop.File))
            EndWith(drop,
                    DropFileName + " is short: " + std::to_string(i - 1) + " of " +
                        std::to_string(Door32Lines) + " lines!",
                    ExitDoor32Problem);
        lines[i] = drop.Line();
    }

    // 1: comm type, 2: the inherited handle. Wrong, they leave no line to the caller: as
    // DOOR.SYS's port line.
    int32_t commType = 0;
    if (!ConvertDoor32(lines[1], commType) || commType < 0 || commType > 2)
        EndWith(drop, DropFileName + " comm type corrupt!", ExitDoorSysPortCorrupt);
    int32_t handle = 0;
    if (commType != 0 && (!ConvertDoor32(lines[2], handle) || handle < 0))
        EndWith(drop, DropFileName + " handle corrupt!", ExitDoorSysPortCorrupt);
    int32_t rate = 0;   // 3
    if (!ConvertDoor32(lines[3], rate) || rate < 0)
        EndWith(drop, DropFileName + " baud rate corrupt!", ExitDoor32Problem);
    // 4 BBS name, 5 user record, 7 handle, 8 security level: not used.
    std::string name = TrimmedRight(lines[6]);
    if (name.empty())
        EndWith(drop, DropFileName + " caller's name missing!", ExitDoor32Problem);
    int32_t minutes = 0;
    if (!ConvertDoor32(lines[9], minutes))
        EndWith(drop, DropFileName + " minutes left corrupt!", ExitDoor32Problem);
    int32_t emulation = 0;
    if (!ConvertDoor32(lines[10], emulation) || emulation < 0)
        EndWith(drop, DropFileName + " emulation corrupt!", ExitDoor32Problem);
    int32_t node = 0;
    if (!ConvertDoor32(lines[11], node) || node < 0 || node > UINT16_MAX)
        EndWith(drop, DropFileName + " node number corrupt!", ExitDoor32Problem);

    UserName = name;
    TimeLeftTicks = MinutesToTicks(minutes);
    NodeNumber = uint16_t(node);
    if (BaudRate == 0)
        BaudRate = rate;
    // 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP, anything past as ANSI; the terminal query of the
    // greeting still finds what the terminal really takes.
    if (emulation == 2)
        CallerHasAvatar = true;
    else if (emulation == 3)
        CallerHasRip = true;
    if (emulation == 1 || emulation >= 3)
        CallerHasAnsi = true;

    if (commType == 0) {
        CloseText(drop.File);
        return;
    }
    // The sysop's own entry for COM1 wins over the BBS's handle, unless it is a "door32"
    // entry, which gives the handle's options.
    SerialSetting entry;
    bool sysopsEntry = SerialSettingEntry(Door32Base, entry);
    bool door32Entry = sysopsEntry && IsDropFileLine(entry.Endpoint);
    bool useHandle = !sysopsEntry || door32Entry;
    if (useHandle && LookAtHandle(commType, handle) == HandleFinding::Corrupt)
        EndWith(drop, DropFileName + " handle corrupt!", ExitDoorSysPortCorrupt);
    if ((handle == STDIN_FILENO || handle == STDOUT_FILENO) && GetEnv("LECTERN_CONSOLE").empty() &&
        ActiveConsoleBackend() != ConsoleBackend::None) {
        // The caller's line is standard input or output: the local screen, chosen before
        // the drop file told, must not be copied onto it.
        ConsoleStart(ConsoleBackend::None);
    }
    if (useHandle) {
        std::string error;
        std::string endpoint = Door32Endpoint(commType, handle, door32Entry ? &entry : nullptr);
        if (!AttachSerialLine(Door32Base, door32Entry ? entry.Irq : Door32Irq, endpoint, error)) {
            // The handle the BBS gave is the call: a standard port that happens to open at
            // COM1's base is not the caller's line.
            WriteLine(DropFileName + ": " + error);
            EndWithFailingPort(drop, Door32Port, ExitDoor32Problem);
        }
    }
    OpenCallersPort(drop, Door32Port, ExitDoor32Problem);
    SetBaudRate(BaudRate);
    CloseText(drop.File);
}
