// The reader's main line: start values, library directories, drop files, the timer
// hook and the exit procedure, greeting and terminal detection, local mode, the user
// record, and the main menu.
#include "reader/session/startup.h"
#include "reader/session/calllog.h"
#include <cstdio>
#include <string>
#include "library/home.h"
#include "library/lists.h"
#include "library/places.h"
#include "platform/console/console.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/idle.h"
#include "platform/boot/machine.h"
#include "platform/programs/program.h"
#include "platform/machine/vectors.h"
#include "platform/seat/watch.h"
#include "reader/books/menus.h"
#include "reader/link/link.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "reader/session/clock.h"
#include "reader/session/display.h"
#include "reader/session/dropfiles.h"
#include "reader/session/input.h"
#include "reader/session/state.h"
#include "reader/terminal/ansi.h"

static ExitProcedure SavedExitProc = nullptr;

constexpr uint8_t Esc = 0x1B;
constexpr uint16_t DetectionTicks = 18;   // the detection ends once more have passed
constexpr size_t AnswerCapacity = 10;
constexpr int32_t StartTicks = 182;          // ten seconds until a drop file says more
constexpr int32_t LocalModeTicks = 131040;   // two hours

void SetSessionStartValues()
{
    UserNumber = 0;
    MinuteWarningGiven = false;
    CallerGreeted = false;
    CallerHasRip = false;
    ChatActive.store(false);
    CallerHasAvatar = false;
    CallerHasAnsi = false;
    ExtendedKeyPending = false;
    LocalKeyboardInput = false;
    LocalScreenOn = true;
    ComPort = 0;
    BaudRate = 0;
    TimeLeftTicks.store(StartTicks);
    // Names this reader's temporary result list apart from other nodes' lists.
    InstanceNumber = ProcessInstanceNumber();
}

void ChooseInstanceNumber()
{
    // Each node's temporary and result files are its own: the node number names them
    // where the drop file gives one (a clash with another reader takes the next number).
    InstanceNumber = NodeNumber != 0 ? NodeNumber : ProcessInstanceNumber();
}

static std::string LibraryDirectory(const char* variable, std::string_view fallback)
{
    std::string value = GetEnv(variable);
    if (value.size() > 255)
        value.resize(255);
    if (!value.empty() && value.back() == '\\')
        value.pop_back();
    if (value.empty())
        return std::string(fallback);
    return value;
}

void ReadLibraryDirectories()
{
    ListDir = LibraryDirectory("BOOKLIST", DefaultListDir);
    TextDir = LibraryDirectory("BOOKTEXT", DefaultTextDir);
    MarkDir = LibraryDirectory("BOOKMARK", DefaultMarkDir);
}

static void ReadDropFiles()
{
    for (int i = 1; i <= ParamCount(); ++i) {
        DropFileName = ParamStr(i);
        if (DropFileName.size() > 255)
            DropFileName.resize(255);
        uint8_t last = DropFileName.empty() ? 0 : UpperChar(uint8_t(DropFileName.back()));
        if (IsDoor32Name(DropFileName)) {
            ReadDoor32Sys();
            continue;
        }
        if (last == 'S') {
            ReadDoorSys();
            continue;
        }
        if (last == 'F') {
            ReadDorinfo();
            continue;
        }
        WriteLine(DropFileName + " not found!");
        WriteLine("The first parameter should be the filename of the DORINFO.DEF or DOOR.SYS BBS "
                  "\r\ndrop file. To use locally, type \"LECTERN\" with no parameters.");
        NoteEndingMessage(DropFileName + " not found!");
        Halt(0);
    }
}

bool DetectDesqview()
{
    // There is no DESQview to ask outside DOS.
    return false;
}

static bool StopwatchPassed(uint16_t ticks)
{
    return StopwatchTicks.load(std::memory_order_relaxed) > ticks;
}

// The rest of an ESC answer, into the answer kept for the whole detection.
static void ReadEscAnswer(std::string& answer)
{
    for (;;) {
        uint8_t b = ReceiveByte();
        if (b >= 0x20 && b <= 0x80 && answer.size() < AnswerCapacity)
            answer.push_back(char(b));
        if (b == 'R' || StopwatchPassed(DetectionTicks))
            return;
        if (b == 0)
            WaitForEvent();
    }
}

// An AVATAR terminal obeyed the move to row 2 before it reported the cursor, so its
// answer starts "[2;" or "[02;".
static bool AnswerShowsRowTwo(const std::string& answer)
{
    if (answer.size() >= 3 && answer[1] == '2' && answer[2] == ';')
        return true;
    return answer.size() >= 4 && answer[2] == '2' && answer[3] == ';';
}

void GreetAndDetect()
{
    CallerGreeted = true;
    SendString("Lectern V");
    SendString(ProgramVersion);
    if (DetectDesqview())
        SendString("/DV");
    SendString("\r\n");
    SendString("\r\n\r\n\x16\x08\x02\x02\x1b[6n\x1b[!\r");

    StopwatchTicks.store(0, std::memory_order_relaxed);
    std::string answer;
    // The whole second is always waited: a slow terminal may still be answering.
    while (!StopwatchPassed(DetectionTicks)) {
        LastKey = ReceiveByte();
        if (LastKey == Esc) {
            CallerHasAnsi = true;
            ReadEscAnswer(answer);
            if (AnswerShowsRowTwo(answer))
                CallerHasAvatar = true;
        } else if (LastKey == 'P') {
            CallerHasRip = true;
        }
        if (LastKey == 0)
            WaitForEvent();
    }

    if (CallerHasRip)
        SendString("[RIP] ");
    if (CallerHasAnsi)
        SendString("[ANSI] ");
    if (CallerHasAvatar)
        SendString("[AVATAR]");
    SendString("\r\n");
    ResetReceiveQueue();
}

static void SetUpLocalMode()
{
    WriteLine("No BBS dropfile specified, running locally");
    CallerHasAnsi = GetEnv("ANSI") != "NO";
    UserName = "SysOp";
    StopwatchTicks.store(0);
    TimeLeftTicks.store(LocalModeTicks);
}

static bool IsMenuKey(uint8_t key)
{
    switch (key) {
    case 0x0C:
    case 0x0D:
    case 'C':
    case 'E':
    case 'L':
    case 'Q':
    case 'S':
    case 'W':
    case 'X': return true;
    default: return false;
    }
}

static uint8_t WaitMenuKey()
{
    for (;;) {
        uint8_t key = PollInput(true);
        if (IsMenuKey(key))
            return key;
        if (key == 0)
            WaitForSessionEvent();
    }
}

// The sysop's seat, once the drop file has named the node: a seat that cannot be had
// ends the start, as a bad setting does.
static void OpenWatchSeat()
{
    std::string setting = GetEnv("LECTERN_WATCH");
    if (setting.empty())
        return;
    std::string error;
    if (WatchStart(WatchSocketPath(setting, NodeNumber), error))
        return;
    WriteLine("LECTERN_WATCH: " + error);
    std::fprintf(stderr, "lectern: LECTERN_WATCH: %s\n", error.c_str());
    Halt(1);
}

void MainMenu()
{
    for (;;) {
        // A byte typed ahead before the menu is drawn is taken here and dropped.
        PollInput(false);
        if (CallerHasRip)
            SendByte(0x0D);
        ShowDisplayFile("BOOKMENU");

        uint8_t key = WaitMenuKey();
        if (CallerHasRip)
            SendString("\r\n!|*\r\n\x1b[2J\x1b[0;1m");
        switch (key) {
        case 'L': ListMenu(); break;
        case 'S': SearchMenu(); break;
        case 'W': ShowDisplayFile("WHATISIT"); break;
        case 'E': EraseBookmark(); break;
        case 'C': ReadAtBookmark(); break;
        default: break;
        }
        if (LastKey == 'Q' || LastKey == 'X') {
            NoteCallEnd(CallEnd::Quit);
            Halt(0);
        }
    }
}

// The BBS gets the caller's terminal back as it gave it: the whole screen to scroll in (the
// session kept row 25 out) and the default attribute. A region set without numbers is the
// whole screen, but it also homes the cursor: the cursor is saved and restored around it
// (with the pair the door's warnings use), so the BBS goes on where the door's last text
// ended; the attribute comes last, as a terminal's restore may bring the old one back.
constexpr std::string_view HandBackText = "\x1b[s\x1b[r\x1b[u\x1b[0m";

static void HandBackCallersTerminal()
{
    if (CallerGreeted && CallerHasAnsi && CarrierPresent())
        SendString(HandBackText);
}

void SessionExit()
{
    SetVector(UserTickVector, SavedTickVector.load());
    LogCallEnd(GetExitCode());
    SaveBookmarks();
    SetExitProc(SavedExitProc);
    // Last, after the chain is whole again: a line that stops taking bytes here ends the
    // run through the rest of the chain.
    HandBackCallersTerminal();
}

void InstallSessionHooks()
{
    SavedTickVector.store(GetVector(UserTickVector));
    SetVector(UserTickVector, TimerTick);
    SavedExitProc = GetExitProc();
    SetExitProc(SessionExit);
}

static const char HelpText[] =
    "Usage: lectern [DROPFILE...]\n"
    "       lectern --help | --version\n"
    "       lectern --watch [SOCKET]\n"
    "\n"
    "LECTERN is a BBS door: a library of text books that a caller browses, searches and\n"
    "reads, with bookmarks kept from call to call. The BBS starts it with the path of its\n"
    "drop file: DOOR.SYS, DORINFOn.DEF or DOOR32.SYS (chosen by the name). With no drop\n"
    "file it runs locally at the console.\n"
    "\n"
    "Settings (environment variables):\n"
    "  LECTERN_LIBRARY=DIR   the library's directory; the door works there\n"
    "  LECTERN_SERIAL=...    the serial ports: BASE:IRQ=ENDPOINT;... with endpoints\n"
    "                        /dev/ttyS0, stdio, fd:N, tcp:HOST:PORT and the options\n"
    "                        ,telnet ,utf8 ,utf8=auto; 3F8:4=door32,OPTIONS gives\n"
    "                        the DOOR32.SYS handle's options\n"
    "  LECTERN_CONSOLE=tty|stream|none   the sysop's console\n"
    "  LECTERN_SPEAKER=none|wav:PATH|pipe:COMMAND   where ANSI music plays\n"
    "  LECTERN_LOG=PATH|none the call log (default LECTERN.LOG in the library)\n"
    "  LECTERN_IDLE=MINUTES  minutes a silent caller may stay (default 5, 0 off)\n"
    "  LECTERN_WATCH=PATH|DIR   the sysop's seat: a socket, or DIR/node-N.sock; a\n"
    "                        sysop attaches with --watch SOCKET (Ctrl-] leaves), and\n"
    "                        --watch alone lists the seats in DIR\n"
    "  BOOKLIST, BOOKTEXT, BOOKMARK   the library's directories (BOOKS, TEXT, MARKS)\n"
    "  ANSI=NO               a local session without ANSI\n"
    "\n"
    "Exit codes:\n"
    "  0  the caller left, hung up or was dropped; a bad parameter, a DOOR.SYS or\n"
    "     DORINFO not found, a DORINFO port or rate line corrupt, their port failing\n"
    "  1  a list names a book its partner list lacks; a bad setting; a DOOR32.SYS not\n"
    "     found, short, with a corrupt line past its second, or its handle not open\n"
    "  2  the caller's time is used up or he was idle too long; a DOOR.SYS port line\n"
    "     or a DOOR32.SYS comm type or handle line corrupt\n"
    "  3  the sysop pressed F1\n"
    "  N  run-time error N (2 file not found, 5 access denied, 101 disk write error,\n"
    "     106 invalid number, ...)\n";

// --help and --version are answered before anything else starts. True when `argument`
// was one of them.
static bool AnswerInfoOption(std::string_view argument)
{
    if (argument == "--help") {
        std::fputs(HelpText, stdout);
        return true;
    }
    if (argument == "--version") {
        std::printf("lectern %s\n", ProgramVersion);
        return true;
    }
    return false;
}

int LecternMain(int argc, char** argv)
{
    if (argc > 1 && AnswerInfoOption(argv[1]))
        return 0;
    SetProgramName("lectern");
    std::string libraryError;
    if (!EnterLibraryDirectory(libraryError)) {
        std::fprintf(stderr, "lectern: %s\n", libraryError.c_str());
        return 1;
    }
    std::string idleError;
    if (!SetIdleLimit(GetEnv("LECTERN_IDLE"), idleError)) {
        std::fprintf(stderr, "lectern: %s\n", idleError.c_str());
        return 1;
    }
    SetCommandLine(argc, argv);
    MachineOptions options;
    options.WithSerial = true;
    options.SignalExitCode = 0;   // a hang-up ends the door as a lost carrier does
    if (!MachineStart(argc, argv, options))
        return 1;

    SerialInit();
    AnsiReset();
    SetSessionStartValues();
    Window(1, 1, ScreenColumns, SessionRows);   // row 25 is the sysop's status line
    SetStatusRow(StatusRow);
    ReadLibraryDirectories();
    OpenCallLog();
    ReadDropFiles();
    ChooseInstanceNumber();
    OpenWatchSeat();
    InstallSessionHooks();
    GreetAndDetect();
    if (ParamCount() == 0)
        SetUpLocalMode();
    LogCallStart();
    LoadUserRecord();
    SendString("\x1b[1;24r\r\x1b[K");
    MainMenu();
}
