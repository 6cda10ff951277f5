#include "reader/session/calllog.h"
#include <fcntl.h>
#include <unistd.h>
#include "library/home.h"
#include "library/text.h"
#include "platform/console/console.h"
#include "platform/files/dosfile.h"
#include "platform/boot/machine.h"
#include "platform/programs/program.h"
#include "reader/link/queues.h"
#include "reader/session/state.h"

namespace {

// The call log's program-wide state.
struct CallLogState {
    bool Enabled = false;
    std::string Path;            // a DOS path, or a host path the sysop named
    bool HostPath = false;       // the sysop named a host path: its name is kept as given
    bool Started = false;        // the start line was written
    bool FailureShown = false;   // a log that cannot be written is told once, not per line
    CallEnd Reason = CallEnd::ByExitCode;
};

CallLogState Log;

constexpr std::string_view DefaultLogName = "LECTERN.LOG";

}   // namespace

void OpenCallLog()
{
    Log = CallLogState{};
    std::string setting = GetEnv("LECTERN_LOG");
    if (setting == "none")
        return;
    Log.Enabled = true;
    // A path the sysop gives means what it meant where he started the door.
    Log.Path = setting.empty() ? std::string(DefaultLogName) : FromStartDirectory(setting);
    Log.HostPath =
        Log.Path.find('/') != std::string::npos && Log.Path.find('\\') == std::string::npos;
}

// A new DOS file gets its name in upper case; a host path the sysop wrote in the setting
// (say /var/log/lectern.log, which his log rotation names) is made under the name he gave.
static void MakeNamedLog()
{
    int fd = open(Log.Path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

std::string CallLogTime(std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char text[40];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    std::string stamp(text, length);
    // ISO 8601 writes the offset as +hh:mm.
    if (stamp.size() >= 5)
        stamp.insert(stamp.size() - 2, 1, ':');
    return stamp;
}

void LogCallEvent(std::string_view text)
{
    if (!Log.Enabled)
        return;
    std::string line = CallLogTime(std::time(nullptr));
    line += " node ";
    line += std::to_string(NodeNumber);
    line += ' ';
    line += Printable(UserName);
    line += ": ";
    line += Printable(text);
    line += "\r\n";
    if (Log.HostPath)
        MakeNamedLog();
    int status = AppendToHostLog(Log.Path, line);
    if (status != 0 && !Log.FailureShown) {
        // The log is the sysop's record, not the call: the call goes on without it.
        Log.FailureShown = true;
        WriteLine("The call log " + Log.Path + " cannot be written (DOS error " +
                  std::to_string(status) + ")");
    }
}

void LogCallStart()
{
    std::string line = "call start, line ";
    std::string endpoint = PortOpen ? SerialEndpoint(PortBase) : "";
    if (!PortOpen)
        line += "local";
    else if (endpoint.empty())
        line += "COM" + std::to_string(ComPort);
    else
        line += endpoint;
    line += ", rate " + std::to_string(BaudRate) + ", terminal";
    if (CallerHasRip)
        line += " RIP";
    if (CallerHasAnsi)
        line += " ANSI";
    if (CallerHasAvatar)
        line += " AVATAR";
    if (!CallerHasRip && !CallerHasAnsi && !CallerHasAvatar)
        line += " plain";
    if (PortOpen && SerialLineTranslatesUtf8(PortBase))
        line += " UTF-8";
    LogCallEvent(line);
    Log.Started = true;
}

void NoteCallEnd(CallEnd reason) { Log.Reason = reason; }

std::string CallEndText(CallEnd reason, int exitCode)
{
    switch (reason) {
    case CallEnd::Quit: return "quit";
    case CallEnd::Idle: return "idle";
    case CallEnd::Kicked: return "F2";
    case CallEnd::ByExitCode: break;
    }
    switch (exitCode) {
    case 0: return "hang-up";   // the carrier was lost, or the host hung the door up
    case 2: return "time-out";
    case 3: return "F1";
    default: return "error " + std::to_string(exitCode);
    }
}

void LogCallEnd(int exitCode)
{
    if (!Log.Started)
        return;
    Log.Started = false;
    LogCallEvent("call end, " + CallEndText(Log.Reason, exitCode));
}
