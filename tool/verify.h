// List verification: both files of every list exist and hold as many lines.
#pragma once
#include <cstdint>

struct TextFile;

void VerifyLists();
void VerifyList(int index);   // 0 to 4

// Lines of an open text file, read one at a time up to 65535; a line is read before the
// end is tested, so an empty file counts as one line. `more` is set when lines remain
// after the 65535th.
uint32_t CountListLines(TextFile& file, bool& more);
