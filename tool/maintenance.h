// SHELVER's main line.
#pragma once
#include <string>
#include <string_view>

int ShelverMain(int argc, char** argv);

// The run after the machine is up: `argument` is the first command-line argument (empty
// when there is none). Ends through Halt: 0 at the end of a run, 3 after the syntax
// text, 1 when the editor finds a book missing from a list.
// `manifest`: the intake manifest named after the mode, or empty.
[[noreturn]] void ShelverRun(std::string_view argument, std::string_view manifest = {});

// What the second character of the argument asks for.
enum class RunChoice { Ask, Editor, Syntax, Automatic, Interactive, Draft };
RunChoice ChooseRun(std::string_view argument);

void ShowSyntax();

// The start question and its 92-tick wait; true for an interactive run.
bool AskStartQuestion();

// The tool's 1Ch handler and exit procedure.
void InstallTickHandler();
void ToolExit();

// LECTERN_RUN_WAIT: seconds an automatic run waits for another run (empty: the default).
// False with `error` for a setting that is no such number.
bool SetRunWait(std::string_view setting, std::string& error);
// Takes the library for this run (held to the end of the process): at once when no other
// run holds it, else after a line that says the run waits. A `bounded` wait ends the run
// with exit code 75 after LECTERN_RUN_WAIT seconds.
void TakeLibrary(bool bounded);
// Creates BOOKS, MARKS and TEXT where the current directory has no entry of the name.
void CreateDirectories();
// Completes a commit of a list pair that a dead run left half done.
void CompleteInterruptedCommit();
// Erases every BOOKS\TMP$*.* that nobody holds, with a dot for each found.
void EraseTemporaryFiles();
