// For the drop-file and port-file tests: a scratch directory made current for the test,
// files laid down byte for byte, the session values reset, and the console read back.
#pragma once
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>
#include "platform/console.h"
#include "reader/link/queues.h"
#include "reader/session/state.h"

class ScratchDirectory {
  public:
    ScratchDirectory()
    {
        char pattern[] = "/tmp/lectern-drop-XXXXXX";
        if (const char* made = mkdtemp(pattern))
            Path = made;
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr)
            Previous = cwd;
        if (!Path.empty() && chdir(Path.c_str()) != 0)
            Path.clear();
    }
    ~ScratchDirectory()
    {
        if (!Previous.empty() && chdir(Previous.c_str()) != 0)
            return;
        if (!Path.empty())
            std::system(("rm -rf '" + Path + "'").c_str());
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    void Put(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(Path + "/" + name, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

    std::string Path;
    std::string Previous;
};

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
