// Display files: ANSI\NAME.ASC, .ANS or .RIP, chosen by the caller's terminal.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

void ShowDisplayFile(std::string_view name);

// For RIP callers: names the screen on the sysop's side, which cannot draw RIP.
void ShowRipNote(std::string_view name);

// The run of a display file that starts `bytes`: it ends at its size limit, right after
// an escape sequence's final letter, or before the pause byte (which is not sent, and
// waits for a key). The display looks for input at every size limit; when a caller's key
// is waiting inside a sequence it goes on run by run, so that it stops right after the
// sequence's final letter. `inEscape` says whether `bytes` starts inside a sequence; the
// run says whether the next one does.
struct DisplayRun {
    size_t Length;       // bytes to send
    bool PauseFollows;   // the byte after them is the pause byte
    bool InEscape;
};
DisplayRun NextDisplayRun(std::string_view bytes, bool inEscape);

// The path of the variant of `name` that suits the caller's terminal.
std::string DisplayFilePath(std::string_view name);
