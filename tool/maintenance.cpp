#include "tool/maintenance.h"
#include <chrono>
#include <cstdio>
#include <string>
#include "library/home.h"
#include "library/list_commit.h"
#include "library/lists.h"
#include "library/places.h"
#include "library/text.h"
#include "platform/console/console.h"
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"
#include "platform/machine/idle.h"
#include "platform/boot/machine.h"
#include "platform/machine/vectors.h"
#include "platform/programs/program.h"
#include "tool/alphabetize.h"
#include "tool/editor.h"
#include "tool/fulltext_update.h"
#include "tool/intake.h"
#include "tool/manifest.h"
#include "tool/popular.h"
#include "tool/tool_io.h"
#include "tool/tool_state.h"
#include "tool/verify.h"

// A signal ends the tool through its exit chain with a code that a script can tell from
// a finished run.
constexpr int ToolSignalExitCode = 255;

// An automatic run that finds the library held by another run gives up after waiting
// this long, with its own exit code (the "try again later" of sysexits), so that a
// nightly run from cron never waits for ever behind a sysop's interactive run.
constexpr int LibraryBusyExitCode = 75;
constexpr unsigned DefaultRunWaitSeconds = 600;
constexpr unsigned MaxRunWaitSeconds = 86400;
static unsigned RunWaitSeconds = DefaultRunWaitSeconds;

// The lock on the library directory that a maintenance run holds from its start to its
// end (the process's end lets it go). Two runs at once would erase each other's
// temporary files and commit lists built from each other's half-done work. It is a lock
// of its own, apart from the list directory's lock that readers share.
static FileLock RunLock;

// Set once before the handler is installed; the tick handler only reads it.
static std::atomic<InterruptHandler> SavedTickHandler{nullptr};
static ExitProcedure SavedExitProc = nullptr;

static void ToolTick()
{
    uint16_t ticks = StopwatchTicks.load(std::memory_order_relaxed);
    // A compare-exchange, so that a reset by the main program between the read and the
    // write is never undone.
    while (ticks < 65535 && !StopwatchTicks.compare_exchange_weak(ticks, uint16_t(ticks + 1),
                                                                  std::memory_order_relaxed)) {
    }
    InterruptHandler previous = SavedTickHandler.load();
    if (previous != nullptr)
        previous();
}

void ToolExit()
{
    SetVector(UserTickVector, SavedTickHandler.load());
    SetExitProc(SavedExitProc);
}

void InstallTickHandler()
{
    // Installed already: saving our own handler as the one to chain to would loop.
    if (GetVector(UserTickVector) == ToolTick)
        return;
    SavedTickHandler.store(GetVector(UserTickVector));
    SetVector(UserTickVector, ToolTick);
    SavedExitProc = GetExitProc();
    SetExitProc(ToolExit);
}

RunChoice ChooseRun(std::string_view argument)
{
    if (argument.size() < 2)
        return RunChoice::Ask;
    switch (UpperChar(uint8_t(argument[1]))) {
    case 'E': return RunChoice::Editor;
    case '?': return RunChoice::Syntax;
    case 'A': return RunChoice::Automatic;
    case 'I': return RunChoice::Interactive;
    case 'D': return RunChoice::Draft;
    default: return RunChoice::Ask;
    }
}

void ShowSyntax()
{
    WriteLine("Command line syntax:    SHELVER.EXE [ /I | /A | /E ]");
    WriteLine("");
    WriteLine("SHELVER /I       will force interactive mode.");
    WriteLine("SHELVER /A       will force automatic mode.");
    WriteLine("SHELVER /E       will edit book entries.");
}

bool AskStartQuestion()
{
    StopwatchTicks = 0;
    WriteString("Would you like Interactive mode for Shelver (Y/N)? ");
    while (!KeyPressed() && StopwatchTicks < StartQuestionTicks)
        WaitForEvent();
    if (!KeyPressed())
        return false;
    uint8_t key = ReadKey();
    return key != 'N' && key != 'n';
}

void CreateDirectories()
{
    for (std::string_view name : {DefaultListDir, DefaultMarkDir, DefaultTextDir}) {
        SearchRec rec;
        int found = FindFirst(name, FaAnyFile, rec);
        FindClose(rec);
        if (found == 0)
            continue;
        CheckIo(MakeDirectory(name));
    }
}

bool SetRunWait(std::string_view setting, std::string& error)
{
    RunWaitSeconds = DefaultRunWaitSeconds;
    if (setting.empty())
        return true;
    unsigned value = 0;
    for (char c : setting) {
        if (c < '0' || c > '9' || value > MaxRunWaitSeconds) {
            value = MaxRunWaitSeconds + 1;
            break;
        }
        value = value * 10 + unsigned(c - '0');
    }
    if (value > MaxRunWaitSeconds) {
        error = "LECTERN_RUN_WAIT must be a number of seconds from 0 to " +
                std::to_string(MaxRunWaitSeconds) + ", not \"" + Printable(setting) + "\"";
        return false;
    }
    RunWaitSeconds = value;
    return true;
}

void TakeLibrary(bool bounded)
{
    if (RunLock.Fd >= 0)
        return;   // taken for the editor already; taking it again would let go of it first
    int status = TryLockDirectory(RunLock, ".", true);
    if (status == 0)
        return;
    if (status != DosLockViolation)
        CheckIo(status);
    WriteLine("Another Shelver run is maintaining this library: waiting for it to end...");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(RunWaitSeconds);
    // The tool's ticks wake each wait, so the lock is tried again 18 times a second.
    while ((status = TryLockDirectory(RunLock, ".", true)) == DosLockViolation) {
        if (bounded && std::chrono::steady_clock::now() >= giveUp) {
            WriteLine("Shelver gave up after waiting " + std::to_string(RunWaitSeconds) +
                      (RunWaitSeconds == 1 ? " second" : " seconds") +
                      ": the other run still holds the library.");
            Halt(LibraryBusyExitCode);
        }
        WaitForEvent();
    }
    CheckIo(status);
}

void CompleteInterruptedCommit()
{
    // Without a list directory there is no commit to complete.
    int status = CompleteListCommit(DefaultListDir);
    if (status != DosPathNotFound && status != DosFileNotFound)
        CheckIo(status);
}

void EraseTemporaryFiles()
{
    // A commit a dead run left half done is completed first: its new files are
    // temporary files too, and erasing them would leave the pair mixed.
    CompleteInterruptedCommit();
    WriteString("\xFE Finding and erasing temporary files...");
    SearchRec rec;
    int status =
        FindFirst(JoinPath(DefaultListDir, std::string(TemporaryPrefix) + "*.*"), FaAnyFile, rec);
    while (status == 0) {
        std::string path = JoinPath(DefaultListDir, rec.Name);
        // A running reader holds its result list: erasing it would take a caller's
        // "Found:" list away under him. It is left for a run when nobody holds it.
        FileLock held;
        if (TryLockFileExclusive(held, path) != DosLockViolation && EraseFile(path) != 0)
            WriteLine("\r\nI can't erase " + path + " !");
        UnlockFile(held);
        status = FindNext(rec);
        WriteString(".");
    }
    FindClose(rec);
}

void ShelverRun(std::string_view argument, std::string_view manifest)
{
    InstallTickHandler();
    switch (ChooseRun(argument)) {
    case RunChoice::Editor:
        TakeLibrary(false);
        CompleteInterruptedCommit();   // the editor reads both files of every list
        EditEntries();
        break;
    case RunChoice::Syntax: ShowSyntax(); Halt(3);
    case RunChoice::Automatic: Interactive = false; break;
    case RunChoice::Interactive: Interactive = true; break;
    case RunChoice::Ask: Interactive = AskStartQuestion(); break;
    case RunChoice::Draft: WriteDraftManifest(FromStartDirectory(manifest)); Halt(0);
    }
    // A sysop at the keyboard waits as long as he likes; a run that nobody answers (an
    // automatic one, or one whose answers come from a manifest) has a bound.
    TakeLibrary(!Interactive || !manifest.empty());
    if (!manifest.empty())
        LoadManifest(FromStartDirectory(manifest));

    WriteLine("");
    NormalColour();
    WriteLine(Interactive ? "Shelver running interactive maintainance..."
                          : "Shelver running automatic maintainance...");
    CreateDirectories();
    EraseTemporaryFiles();
    WriteLine("\r\n\xFE Verifying lists...");
    VerifyLists();
    CheckListedBooks(Interactive || ManifestGiven());
    WriteLine("\xFE Creating a popular book list...");
    BuildPopularList();
    if (Interactive || ManifestGiven()) {
        WriteLine("\xFE Checking books' descriptions...");
        AddNewBooks();
        WriteLine("\xFE Alphabetizing book lists...");
        AlphabetizeLists();
    }
    IndexBooksText();
    WriteLine("Shelver Done!");
    TextColor(LightGray);
    Halt(0);
}

static const char HelpText[] =
    "Usage: shelver [ /I | /A | /E | /? ]\n"
    "       shelver /A | /I MANIFEST\n"
    "       shelver /D MANIFEST\n"
    "       shelver --help | --version\n"
    "\n"
    "SHELVER maintains LECTERN's library: it creates the directories, erases leftover\n"
    "temporary files, checks the lists, rebuilds the popular list and brings the\n"
    "full-text index of the books (BOOKS/FULLTEXT.DB, SQLite FTS5) up to date: only books\n"
    "whose size or time changed are read again, books gone from the lists leave it, and a\n"
    "missing or damaged index is built anew beside the old one and renamed over it.\n"
    "  /I  interactive: also takes in new books from TEXT, repairs their text format\n"
    "      and sorts the lists\n"
    "  /A  automatic (for cron)\n"
    "  /E  edits the entries of books by file name\n"
    "  /?  shows the syntax\n"
    "With no argument it asks whether to run interactively.\n"
    "  /A MANIFEST, /I MANIFEST  take in the new books with the entries it gives\n"
    "      (a line a book: its file name, then its ALLBOOK, title, author, subject\n"
    "      and category entries, separated by tabs; UTF-8 or CP437): nothing is\n"
    "      asked, no console is needed, a book it does not name is skipped\n"
    "  /D MANIFEST  writes a draft manifest for the new books from their own\n"
    "      \"Title:\" and \"Author:\" lines, for the sysop to check and complete\n"
    "A book in UTF-8 is converted to CP437, the door's character set, when its text\n"
    "is checked.\n"
    "\n"
    "Settings (environment variables):\n"
    "  LECTERN_LIBRARY=DIR   the library's directory; SHELVER works there\n"
    "  LECTERN_CONSOLE=tty|stream|none   the console (stream: a log for cron)\n"
    "  LECTERN_RUN_WAIT=SECONDS   how long an automatic run waits for another run to\n"
    "                        end (default 600)\n"
    "\n"
    "Exit codes:\n"
    "  0    the run reached its end\n"
    "  1    the entry editor found a book missing from a list; a bad setting; the\n"
    "       file /D would write is there already\n"
    "  3    the syntax text was shown\n"
    "  75   an automatic run found another run holding the library past LECTERN_RUN_WAIT\n"
    "  255  a signal ended the run\n"
    "  N    run-time error N (2 file not found, 5 access denied, 101 disk write error,\n"
    "       ...)\n";

constexpr const char* ToolVersion = "1.0";

int ShelverMain(int argc, char** argv)
{
    std::string_view first = argc > 1 ? std::string_view(argv[1]) : std::string_view();
    if (first == "--help") {
        std::fputs(HelpText, stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("shelver %s\n", ToolVersion);
        return 0;
    }
    SetProgramName("shelver");
    std::string settingError;
    if (!EnterLibraryDirectory(settingError) ||
        !SetRunWait(GetEnv("LECTERN_RUN_WAIT"), settingError)) {
        std::fprintf(stderr, "shelver: %s\n", settingError.c_str());
        return 1;
    }
    if (!MachineStart(argc, argv, MachineOptions{false, ToolSignalExitCode}))
        return 1;
    ShelverRun(argc > 1 ? std::string_view(argv[1]) : std::string_view(),
               argc > 2 ? std::string_view(argv[2]) : std::string_view());
}
