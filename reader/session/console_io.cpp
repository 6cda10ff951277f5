// Small console operations the book reader's screens share, all talking to the caller
// through the link and waiting with the input idiom.
#include "reader/session/console_io.h"
#include "library/text.h"
#include "platform/console/console.h"
#include "reader/link/link.h"
#include "reader/link/queues.h"
#include "reader/session/input.h"
#include "reader/session/state.h"

constexpr uint8_t Backspace = 0x08;
constexpr uint8_t CarriageReturn = 0x0D;
constexpr size_t LineCapacity = 255;

// A row or column as text: no leading zeros, at most its first two digits.
static std::string TwoDigits(uint8_t number)
{
    std::string digits = std::to_string(number);
    return digits.substr(0, 2);
}

void PositionCursor(uint8_t row, uint8_t column)
{
    if (CallerHasAvatar) {
        // The local interpreter does not know AVATAR codes: move the local cursor
        // ourselves and keep the bytes off the local screen.
        GotoXY(column, row);
        LocalEcho = false;
        SendByte(0x16);
        SendByte(0x08);
        SendByte(row);
        SendByte(column);
        LocalEcho = LocalScreenOn;
        return;
    }
    SendString("\x1b[" + TwoDigits(row) + ";" + TwoDigits(column) + "H");
}

void WaitAnyKey()
{
    SendString("\x1b[0m[Any Key]");
    WaitInput(false);
}

std::string ReadLine()
{
    std::string line;
    do {
        uint8_t key = WaitInput(true);
        if (key == Backspace) {
            if (!line.empty()) {
                line.pop_back();
                SendString("\b \b");
            }
            continue;
        }
        if (key == CarriageReturn)
            continue;
        if (line.size() < LineCapacity)
            line.push_back(char(key));
        SendByte(key);
    } while (LastKey != CarriageReturn);
    return line;
}

// A plain case-insensitive substring test. (The scan the reader once used restarted
// the pattern after a partial match and so missed "AB" in "AAB".)
bool ContainsText(std::string_view pattern, std::string_view text)
{
    if (text.empty())
        return false;
    if (pattern.empty())
        return true;
    return UpperCase(text).find(UpperCase(pattern)) != std::string::npos;
}
