// The tool's console lines and its way out of a failed file operation.
#pragma once
#include "library/text.h"
#include <string>
#include <string_view>
#include <vector>
#include "platform/files/dosfile.h"

// Normal text is light cyan; problems are light red.
void NormalColour();
// Writes each line in light red, then goes back to light cyan.
void ProblemLine(std::string_view line);
void ProblemLines(std::string_view first, std::string_view second);

// A DOS error the steps do not handle ends the run with "Runtime error n".
void CheckIo(int dosError);

// The list files of list `index` (0 to 4): "BOOKS\\" + name + ".LST" / ".FNS".
std::string ListTextFile(int index);
std::string ListNamesFile(int index);

// Makes a finished temporary text file durable and closes it.
void FinishText(TextFile& temporary);
// FinishText, then renames it over `target` in one step, so that a crash leaves the old
// file or the new one, whole.
void ReplaceWithText(TextFile& temporary, std::string_view temporaryPath, std::string_view target);

// Writes the two new files of a list from one table, line by line (`first` of each record
// into the first file, `second` into the second), and finishes both for the pair commit.
template <class Record, class First, class Second>
void WriteListPair(std::string_view firstPath, std::string_view secondPath,
                   const std::vector<Record>& table, First first, Second second)
{
    TextFile firstFile;
    TextFile secondFile;
    CheckIo(CreateText(firstFile, firstPath));
    CheckIo(CreateText(secondFile, secondPath));
    for (const Record& record : table) {
        CheckIo(WriteTextLine(firstFile, first(record)));
        CheckIo(WriteTextLine(secondFile, second(record)));
    }
    FinishText(firstFile);
    FinishText(secondFile);
}
