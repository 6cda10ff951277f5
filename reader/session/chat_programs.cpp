// The programs run from the chat; the link lends them the caller's line.
#include "reader/session/chat_programs.h"
#include "platform/program.h"
#include "reader/link/line_lending.h"
#include "reader/link/queues.h"
#include "reader/session/state.h"

void RunChatShell() { (void)RunWithPortClosed(SysopShell(), "", ComPort); }

void RunChatReceiver()
{
    std::string receiver = FindDosProgram("dsz.com");
    if (receiver.empty())
        return;
    (void)RunOnCallerLine(receiver, "rz");
}
