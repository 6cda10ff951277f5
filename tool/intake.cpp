#include "tool/intake.h"
#include <array>
#include <unordered_set>
#include <vector>
#include "library/list_commit.h"
#include "library/lists.h"
#include "library/places.h"
#include "library/text.h"
#include "platform/console/console.h"
#include "platform/files/dosfile.h"
#include "platform/machine/exitchain.h"
#include "tool/manifest.h"
#include "tool/textformat.h"
#include "tool/tool_io.h"
#include "tool/tool_state.h"

// While AddNewBooks runs, each list's names (upper-cased) are read once and kept, and
// every name intake appends is added: reading every list from its top for each book
// made intake grow with the square of the books. Nothing else writes the five lists
// while intake runs.
static struct {
    bool Active = false;
    std::array<bool, ListCount> Loaded = {};
    std::array<std::unordered_set<std::string>, ListCount> Names;
} ListedNames;

// The lines of the list's .FNS, upper-cased. At least one line is read, so an empty
// file gives one empty line, as the lookup has always read it.
static void ReadListedNames(int index, std::unordered_set<std::string>& names)
{
    TextFile file;
    // Only a draft of the manifest reads the lists without verifying them first: a list
    // that is not there yet names no book.
    const int status = OpenText(file, ListNamesFile(index));
    if (status == DosFileNotFound || status == DosPathNotFound)
        return;
    CheckIo(status);
    std::string line;
    do {
        CheckIo(ReadTextLine(file, line));
        names.insert(UpperCase(line));
    } while (!TextEof(file));
    CheckIo(CloseText(file));
}

bool IsMissingFromList(std::string_view name, int index)
{
    const std::string wanted = UpperCase(name);
    if (ListedNames.Active) {
        if (!ListedNames.Loaded[index]) {
            ReadListedNames(index, ListedNames.Names[index]);
            ListedNames.Loaded[index] = true;
        }
        return ListedNames.Names[index].count(wanted) == 0;
    }
    TextFile file;
    CheckIo(OpenText(file, ListNamesFile(index)));
    std::string line;
    bool found = false;
    do {
        CheckIo(ReadTextLine(file, line));
        found = UpperCase(line) == wanted;
    } while (!found && !TextEof(file));
    CheckIo(CloseText(file));
    return !found;
}

static void NoteListed(std::string_view name, int index)
{
    if (ListedNames.Active && ListedNames.Loaded[index])
        ListedNames.Names[index].insert(UpperCase(name));
}

std::string AskEntry(std::string_view name, int index)
{
    const size_t limit = LibraryLists[index].MaxEntryLength;
    TextColor(LightGreen);
    std::string entry;
    do {
        if (entry.size() > limit)
            WriteLine("Sorry, your entry must be " + std::to_string(limit) +
                      " characters or less.");
        TextColor(Yellow);
        WriteLine("Please enter " + std::string(name) + "'s " +
                  std::string(LibraryLists[index].Prompt) + ": ");
        TextBackground(LightGray);
        WriteString(std::string(limit, ' '));
        WriteString("\r");
        TextColor(LightBlue);
        entry = ReadConsoleLine(StringCapacity);
        TextBackground(Black);
        TextColor(LightGreen);
    } while (entry.size() > limit);
    return entry;
}

void AddBook(std::string_view name)
{
    // Every answer first, and then one commit for all the lists the book is missing
    // from: appended list by list, a book in ALLBOOK and not yet in TITLE ended the call
    // of a reader who came to it while the sysop was still typing (and for good if the
    // run died there).
    std::array<std::string, ListCount> entries;
    std::vector<int> missing;
    const ManifestEntries* given = nullptr;
    for (int index = 0; index < ListCount; ++index) {
        if (!IsMissingFromList(name, index))
            continue;
        // A run from a manifest asks nothing: a book it does not name waits for a run
        // that does, or for the sysop.
        if (missing.empty() && ManifestGiven()) {
            given = FindManifestEntries(name);
            if (given == nullptr) {
                WriteString("\r");
                ProblemLine("The book " + std::string(name) + " is not in the manifest: skipped.");
                return;
            }
        }
        if (missing.empty()) {
            ClrScr();
            WriteLine("");
            ProblemLine("The book " + std::string(name) + " is missing information.");
            CheckTextFormat(name);
        }
        entries[size_t(index)] = given != nullptr ? (*given)[size_t(index)] : AskEntry(name, index);
        WriteLine("The book has been added to the " + std::string(LibraryLists[index].Name) +
                  " list.");
        missing.push_back(index);
    }
    std::vector<ListEntry> appends;
    appends.reserve(missing.size());
    for (int index : missing)
        appends.push_back({LibraryLists[index].Name, entries[size_t(index)], name});
    CheckIo(AppendListEntries(DefaultListDir, appends));
    for (int index : missing)
        NoteListed(name, index);
    NormalColour();
}

// A host file whose name is no DOS 8.3 name cannot stand in a list (a list names a book
// in at most 12 characters), so it is named once and left out.
static void ReportNonDosNames()
{
    std::vector<std::string> names;
    if (ListNonDosNames("TEXT", names) != 0)
        return;
    for (const std::string& host : names) {
        if (!host.empty() && host[0] == '.')
            continue;   // hidden, never offered anyway
        WriteString("\r");
        ClrEol();
        ProblemLine("Skipping TEXT\\" + Printable(host) + ": not a DOS 8.3 file name.");
    }
}

// Calls `visit` with the name of every book in TEXT.
template <typename Visit> static void ForEachBook(Visit visit)
{
    SearchRec rec;
    int status = FindFirst("TEXT\\*.*", FaReadOnly | FaArchive, rec);
    while (status == 0) {
        // The checker's own TEXT\TMP$ADD.TMP would be its source and its output at once.
        const bool book = (rec.Attr & FaDirectory) == 0 && rec.Name.rfind(TemporaryPrefix, 0) != 0;
        if (book)
            visit(rec.Name);
        status = FindNext(rec);
    }
    FindClose(rec);
}

void AddNewBooks()
{
    ListedNames = {};
    ListedNames.Active = true;
    ReportNonDosNames();
    ForEachBook([](const std::string& name) {
        WriteString("\r" + name);
        ClrEol();
        AddBook(name);
    });
    ListedNames = {};
}

static bool IsInEveryList(std::string_view name)
{
    for (int index = 0; index < ListCount; ++index) {
        if (IsMissingFromList(name, index))
            return false;
    }
    return true;
}

std::vector<std::string> NewBookNames()
{
    std::vector<std::string> names;
    ListedNames = {};
    ListedNames.Active = true;
    ForEachBook([&names](const std::string& name) {
        if (!IsInEveryList(name))
            names.push_back(name);
    });
    ListedNames = {};
    return names;
}

void CheckListedBooks(bool repair)
{
    ListedNames = {};
    ListedNames.Active = true;
    // A book missing from a list is intake's, which checks it whole.
    ForEachBook([repair](const std::string& name) {
        if (!IsInEveryList(name))
            return;
        ByteSource source;
        if (!OpenSource(source, "TEXT\\" + name))
            return;
        const bool utf8 = IsUtf8Book(source);
        CloseSource(source);
        if (!utf8)
            return;
        if (!repair) {
            ProblemLine("TEXT\\" + name + " is UTF-8 text: an interactive run converts it.");
            return;
        }
        // A book in the lists already is readable as it is: a read-only one is named and
        // left, where a new one ends the run (it cannot be taken in unrepaired).
        if (IsReadOnlyBook("TEXT\\" + name)) {
            ProblemLine("TEXT\\" + name + " is UTF-8 text, and read-only: left as it is.");
            return;
        }
        CheckTextFormat(name);
        NormalColour();
    });
    ListedNames = {};
}
