// Display files: ANSI\NAME.ASC, .ANS or .RIP, chosen by the caller's terminal.
#pragma once
#include <string_view>

void ShowDisplayFile(std::string_view name);
