// For the drop-file and port-file tests (each in a ScratchDir of its own): drop-file
// lines as a BBS writes them, the session values reset, and the console read back.
#pragma once
#include <string>
#include <vector>
#include "platform/console/console.h"
#include "platform/uart/uart.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "reader/session/state.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"

// Lines joined with CR LF, as a BBS writes them.
inline std::string DosLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

// The values start-up gives the session before the drop files are read.
inline void ResetSessionValues()
{
    UserName.clear();
    TimeLeftTicks.store(182);
    BaudRate = 0;
    ComPort = 0;
    CallerHasAnsi = false;
    CallerHasAvatar = false;
    LocalEcho = true;
    LocalScreenOn = true;
    PortOpen = false;
}

// A machine with the session values at their start, a blank console and a directory of
// the test's own made current; afterwards the port is closed and every UART removed.
class DropFileFixture : public MachineTest {
  protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        ResetSessionValues();
        ClrScr();
    }
    void TearDown() override
    {
        ClosePort();
        RemoveAllUarts();
        MachineTest::TearDown();
    }
    ScratchDir Dir{"lectern-drop", ScratchDir::Enter::Yes};
};

// The non-empty rows of the local screen, top to bottom.
inline std::vector<std::string> ConsoleLines()
{
    std::vector<std::string> lines;
    for (int row = 1; row <= ScreenRows; ++row) {
        std::string text = ScreenRowText(row);
        if (!text.empty())
            lines.push_back(text);
    }
    return lines;
}
