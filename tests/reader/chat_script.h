// Test support for the chat: a script of who types what, fed one step at a time from
// the timer tick whenever the chat has taken everything before it, so the sysop's keys
// and the caller's bytes reach the chat in the order the script gives.
#pragma once
#include <string>
#include <vector>
#include "platform/console/console.h"
#include "platform/machine/cpu.h"
#include "platform/machine/vectors.h"
#include "reader/link/queues.h"
#include "reader/session/clock.h"
#include "tests/reader/session_fixture.h"

struct ChatStep {
    bool FromSysop;
    std::string Bytes;
};

inline ChatStep Sysop(std::string bytes) { return {true, std::move(bytes)}; }
inline ChatStep Caller(std::string bytes) { return {false, std::move(bytes)}; }

// Touched on the interrupt thread only, once the script is set under the lock.
inline std::vector<ChatStep> ChatScript;
inline size_t ChatScriptNext = 0;
inline bool ChatScriptDrainsTransmit = true;

inline void ChatScriptTick()
{
    TimerTick();
    // The device-less port has no UART to take the bytes: the ring empties as a line
    // would take it.
    if (ChatScriptDrainsTransmit) {
        while (TxCount.load() != 0)
            (void)TakeTransmit();
    }
    if (ChatScriptNext >= ChatScript.size() || KeyPressed() || RxCount.load() != 0)
        return;
    const ChatStep& step = ChatScript[ChatScriptNext++];
    if (step.FromSysop)
        PushKeys(step.Bytes);
    else
        QueueFromCaller(step.Bytes);
}

// `drainTransmit` false for a port with a UART behind it, whose handler sends the bytes.
inline void SetChatScript(std::vector<ChatStep> steps, bool drainTransmit = true)
{
    InterruptGuard guard;
    ChatScript = std::move(steps);
    ChatScriptNext = 0;
    ChatScriptDrainsTransmit = drainTransmit;
    SetVector(UserTickVector, ChatScriptTick);
}

inline size_t ChatScriptStepsTaken()
{
    InterruptGuard guard;
    return ChatScriptNext;
}

// The chat's own texts, as the caller receives them.
inline std::string SysopMove(int row, int column)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H\x1b[1;32m";
}
inline std::string CallerMove(int row, int column)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H\x1b[1;33m";
}
inline std::string RowClear(int row) { return "\x1b[" + std::to_string(row) + ";1H\x1b[K"; }

inline std::string StartBar(const std::string& name)
{
    return "\x1b[0m\x1b[2J\x1b[12;1H\x1b[44;37mSysOp\xC4\xC4\xC4\xD9  " + name +
           "\xC4\xC4\xC4\xBF\x1b[K\x1b[0m\x1b[1;1H\x1b[0;1;32m";
}
inline std::string RedrawBar(const std::string& name)
{
    return "\x1b[2J\x1b[12;1H\x1b[44;37mSysOp\xC4\xC4\xC4\xD9  " + name +
           "\xC4\xC4\xC4\xBF\x1b[K\x1b[0;1;32m\x1b[1;1H";
}
inline const std::string SysopAwayNote = "\x1b[s\x1b[12;50H\x1b[37;44mSysOp OFFKB";
inline const std::string UserLockedNote =
    "\x1b[s\x1b[12;50H\x1b[37;44mUser LOCKED\x1b[0;1;32m\x1b[u";
inline const std::string NoteErase = "\x1b[12;50H\x1b[37;44m\x1b[K\x1b[u\x1b[0;1;32m";
