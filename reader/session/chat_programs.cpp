// The programs run from the chat; the link lends them the caller's line. On a watched
// node the shell runs on a pseudo-terminal relayed to the watcher who asked for it.
#include "reader/session/chat_programs.h"
#include "reader/session/calllog.h"
#include "platform/console/console.h"
#include "platform/programs/program.h"
#include "platform/seat/watch.h"
#include "reader/link/line_lending.h"
#include "reader/link/queues.h"
#include "reader/session/state.h"

namespace {

constexpr int NoteRow = 12;
constexpr int NoteColumn = 50;
constexpr uint8_t NoteAttribute = 0x1F;   // white on blue, as the bar
constexpr const char* NoShellNote = "No watcher: no shell";

// 0 for the sysop's own terminal, else the watcher whose keys came last.
int ShellSeat() { return WatchServing() ? LastKeySource() : 0; }

}   // namespace

bool ChatShellReachable()
{
    if (!WatchServing())
        return true;
    int seat = ShellSeat();
    if (seat == 0)
        return ActiveConsoleBackend() == ConsoleBackend::Tty;
    return WatcherAttached(seat);
}

void ShowNoShellNote()
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    GetWindow(left, top, right, bottom);
    int x = WhereX();
    int y = WhereY();
    uint8_t attribute = GetTextAttr();
    Window(1, 1, ScreenColumns, ScreenRows);
    GotoXY(NoteColumn, NoteRow);
    TextAttr(NoteAttribute);
    WriteString(NoShellNote);
    Window(left, top, right, bottom);
    TextAttr(attribute);
    GotoXY(x, y);
}

void RunChatShell()
{
    int seat = ShellSeat();
    if (seat == 0) {
        (void)RunWithPortClosed(SysopShell(), "", ComPort);
        return;
    }
    int terminal = OpenWatcherTerminal(seat);
    // A watcher who left between the key and now has taken the terminal with them.
    if (terminal < 0)
        return;
    (void)RunWithPortClosed(SysopShell(), "", ComPort, terminal);
    CloseWatcherTerminal(seat, terminal);
}

void RunChatReceiver()
{
    std::string receiver = FindDosProgram("dsz.com");
    if (receiver.empty())
        return;
    int code = RunOnCallerLine(receiver, "rz");
    LogCallEvent("upload, the receiver ended with " + std::to_string(code));
}
