// Lending the caller's line. The reader only waits for the program; the line around it
// (what the door queued reaching the caller first, what the caller types meanwhile kept
// for the door) is the UART driver's.
#include "reader/link/line_lending.h"
#include "platform/programs/program.h"
#include "reader/link/port_table.h"
#include "reader/link/uart_driver.h"

int RunOnCallerLine(std::string_view program, std::string_view commandLine)
{
    int lineFd = LendLine();
    int code = RunProgramOnLine(program, commandLine, lineFd);
    TakeLineBack();
    return code;
}

int RunWithPortClosed(std::string_view program, std::string_view commandLine, uint16_t comPort,
                      int terminalFd)
{
    LendLineWithPortClosed();
    int code = terminalFd >= 0 ? RunProgramOnTerminal(program, commandLine, terminalFd)
                               : RunProgramOnLine(program, commandLine, -1);
    // The status is not looked at: a port that fails now leaves the door without a
    // line, as it would have been on DOS.
    if (comPort > 0) {
        uint16_t openStatus = 0;
        OpenComPort(comPort, openStatus);
    }
    TakeLineBack();
    return code;
}
