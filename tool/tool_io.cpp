/*
 * Wraps console output and file calls so that the tool's steps need no error paths of their own: a
 * nonzero DOS code goes to CheckIo, which ends the run.
 */
#include "tool/tool_io.h"
#include "library/lists.h"
#include "library/places.h"
#include "platform/console/console.h"
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"
#include "tool/tool_state.h"

void NormalColour() { TextColor(LightCyan); }

void ProblemLine(std::string_view line)
{
    TextColor(LightRed);
    WriteLine(line);
    NormalColour();
}

void ProblemLines(std::string_view first, std::string_view second)
{
    TextColor(LightRed);
    WriteLine(first);
    WriteLine(second);
    NormalColour();
}

void CheckIo(int dosError)
{
    if (dosError != 0)
        RunError(dosError);
}

std::string ListTextFile(int index)
{
    return ListTextPath(DefaultListDir, LibraryLists[index].Name);
}

std::string ListNamesFile(int index)
{
    return ListNamesPath(DefaultListDir, LibraryLists[index].Name);
}

void FinishText(TextFile& temporary)
{
    // The commit needs the file still open, so it comes before the close.
    CheckIo(CommitText(temporary));
    CheckIo(CloseText(temporary));
}

void ReplaceWithText(TextFile& temporary, std::string_view temporaryPath, std::string_view target)
{
    // Finishing first means the target name is only given to text already committed; a failure
    // here ends the run with the old target untouched.
    FinishText(temporary);
    CheckIo(ReplaceFile(temporaryPath, target));
}
