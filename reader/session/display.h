// Display files: ANSI\NAME.ASC, .ANS or .RIP, chosen by the caller's terminal.
#pragma once
#include <string>
#include <string_view>

void ShowDisplayFile(std::string_view name);

// For RIP callers: names the screen on the sysop's side, which cannot draw RIP.
void ShowRipNote(std::string_view name);

// The path of the variant of `name` that suits the caller's terminal.
std::string DisplayFilePath(std::string_view name);
