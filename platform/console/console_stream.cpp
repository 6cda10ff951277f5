// The stream backend: what the program writes to the screen is copied to standard
// output as plain UTF-8 text with its CR and LF, for a log, a pipe or a test; keys come
// from standard input byte by byte (a pipe, a file or a terminal) unless it is the
// caller's line.
#include <cerrno>
#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include "platform/console/console_backend.h"
#include "platform/codepage/cp437.h"

namespace {

// The copy is flushed at every line end, before a key wait and when this much is
// waiting, so that a long line without an end cannot grow it.
constexpr size_t StreamBufferLimit = 4096;

struct StreamState {
    std::string Out;             // main thread only
    bool OutputBroken = false;   // standard output went away: the copy is dropped
    bool AtLineStart = true;     // the last byte copied was a line end (or none was)
    KeyReader Keys;
};

StreamState Stream;

void WriteAll(int fd, const char* data, size_t size)
{
    if (!WriteAllTo(fd, data, size))
        Stream.OutputBroken = true;
}

// Keys from a pipe or a file. A line end of the file (LF, or CR LF) is the Enter key,
// so that a line of input answers a line prompt; a 0 byte with the byte after it is an
// extended key, as the PC reads it.
void InputThread()
{
    bool lastWasCr = false;
    bool pendingZero = false;
    char buffer[512];
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {Stream.Keys.WakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            KeyboardInputEnded();   // end of input: no more keys, ever
            return;
        }
        std::string keys;
        for (ssize_t i = 0; i < got; ++i) {
            char c = buffer[i];
            if (pendingZero) {
                keys.push_back('\0');
                keys.push_back(c);
                pendingZero = false;
                lastWasCr = false;
                continue;
            }
            if (c == '\0') {
                pendingZero = true;
                continue;
            }
            if (c == '\n') {
                if (!lastWasCr)
                    keys.push_back('\r');
                lastWasCr = false;
                continue;
            }
            lastWasCr = c == '\r';
            keys.push_back(c);
        }
        if (!DeliverKeysWaiting(keys))
            return;
    }
}

}   // namespace

void StreamStart(bool readKeys)
{
    Stream.Out.clear();
    Stream.OutputBroken = false;
    Stream.AtLineStart = true;
    // A terminal on standard input with the output elsewhere is read as it is (its own
    // line editing and echo): a line typed there is keys and Enter.
    if (readKeys)
        StartKeyReader(Stream.Keys, InputThread);
}

void StreamStop()
{
    StreamFlush();
    StopKeyReader(Stream.Keys);
}

void StreamPutChar(uint8_t c)
{
    if (c == '\b' || c == '\a')
        return;
    if (c == '\r' || c == '\n')
        Stream.Out.push_back(static_cast<char>(c));
    else
        AppendCp437Utf8(Stream.Out, c);
    Stream.AtLineStart = c == '\n';
    if (c == '\n' || Stream.Out.size() >= StreamBufferLimit)
        StreamFlush();
}

void StreamFlush()
{
    if (Stream.Out.empty())
        return;
    if (!Stream.OutputBroken)
        WriteAll(STDOUT_FILENO, Stream.Out.data(), Stream.Out.size());
    Stream.Out.clear();
}

void StreamLine(std::string_view text)
{
    if (!Stream.AtLineStart)
        Stream.Out += "\r\n";
    for (char c : text)
        AppendCp437Utf8(Stream.Out, uint8_t(c));
    Stream.Out += "\r\n";
    Stream.AtLineStart = true;
    StreamFlush();
}
