#include "library/list_commit.h"
#include <cstdint>
#include <string>
#include <vector>
#include "library/format.h"
#include "library/lists.h"
#include "library/places.h"
#include "library/text.h"
#include "platform/files/dospath.h"
#include "platform/machine/exitchain.h"

CommitStepHook CommitStepSeam = nullptr;

static void Passed(CommitStep step)
{
    if (CommitStepSeam != nullptr)
        CommitStepSeam(step);
}

// A record names what it renames; a damaged one must not reach any other file: a name
// that is no DOS name (one with a NUL, say, could name another file on the host), or the
// record itself or its draft, which the rename would put in place of a list's file.
static bool IsCommitFile(std::string_view name)
{
    if (!IsDosName(name) || name.substr(0, TemporaryPrefix.size()) != TemporaryPrefix)
        return false;
    const std::string upper = UpperCase(name);
    return upper != CommitRecordName && upper != CommitDraftName;
}

// Line 2 and 3 of a record: the new .LST and .FNS of a replacement, or, for an append,
// "@" and the offset where the old text of each file ended.
constexpr char AppendMark = '@';

struct PairRecord {
    std::string ListName;
    std::string NewText;
    std::string NewNames;
};

static std::string AppendLine(uint64_t offset) { return AppendMark + DecimalText(offset); }

// The offset of an append record's line; false when the line is not one.
static bool AppendOffset(std::string_view line, uint64_t& offset)
{
    if (line.size() < 2 || line.size() > 20 || line[0] != AppendMark)
        return false;
    offset = 0;
    for (char c : line.substr(1)) {
        if (c < '0' || c > '9')
            return false;
        offset = offset * 10 + uint64_t(c - '0');
    }
    return true;
}

// `durable`: forced to disk, for a replacement whose new files are on disk already. An
// append is guarded against the process dying, as the appends themselves are.
static int WriteRecordLines(std::string_view listDir, const std::vector<std::string>& lines,
                            bool durable)
{
    // Written apart and renamed into place, so a record is either absent or whole.
    const std::string draft = JoinPath(listDir, CommitDraftName);
    TextFile file;
    int status = CreateText(file, draft);
    if (status != 0)
        return status;
    for (const std::string& line : lines) {
        if (status == 0)
            status = WriteTextLine(file, line);
    }
    if (status == 0 && durable)
        status = CommitText(file);
    int closed = CloseText(file);
    if (status == 0)
        status = closed;
    if (status == 0)
        status = ReplaceFile(draft, JoinPath(listDir, CommitRecordName));
    if (status == 0 && durable)
        status = SyncDirectory(listDir);
    if (status != 0)
        EraseFile(draft);
    return status;
}

static int WriteRecord(std::string_view listDir, const PairRecord& record, bool durable)
{
    return WriteRecordLines(listDir, {record.ListName, record.NewText, record.NewNames}, durable);
}

static int EraseRecord(std::string_view listDir, bool durable)
{
    int status = EraseFile(JoinPath(listDir, CommitRecordName));
    if (status != 0 && status != DosFileNotFound)
        return status;
    // The record must be gone for good before new files of the same names are written.
    status = durable ? SyncDirectory(listDir) : 0;
    if (status == 0)
        Passed(CommitStep::RecordErased);
    return status;
}

// Where an append left a list's two files.
struct AppendMarks {
    std::string ListName;
    uint64_t TextEnd = 0;
    uint64_t NamesEnd = 0;
};

// The lines of a list file as its readers count them, how many start before `offset`,
// and whether a cut there keeps the text of each of those whole (it falls at a line's
// start, or behind the text of the line before it); a missing file has none.
static int CountLinesBefore(const std::string& path, uint64_t offset, uint32_t& before,
                            uint32_t& total, bool& cleanCut)
{
    static TextFile file;   // 32 KB, kept off the stack; recoveries run one at a time
    before = 0;
    total = 0;
    cleanCut = true;
    int status = OpenText(file, path);
    if (status == DosFileNotFound)
        return 0;
    if (status != 0)
        return status;
    std::vector<uint64_t> starts;
    status = ScanLineStarts(file, starts, SIZE_MAX, total);
    for (uint64_t start : starts)
        before += start < offset ? 1 : 0;
    if (status == 0 && before > 0) {
        std::string last;
        status = SeekText(file, starts[before - 1]);
        if (status == 0)
            status = ReadTextLine(file, last, SIZE_MAX);
        cleanCut = offset >= starts[before - 1] + last.size();
    }
    CloseText(file);
    return status;
}

// True when cutting the files at the offsets takes off at most the one line an append
// adds to each, leaves every other line's text whole, and leaves the two with as many
// lines as each other: what an append a process died in leaves. Other offsets (a damaged record)
// would cut a list's entries apart from their names, so nothing is cut for them.
static bool UndoKeepsPair(std::string_view listDir, std::string_view listName, uint64_t textEnd,
                          uint64_t namesEnd)
{
    uint32_t textsBefore = 0;
    uint32_t texts = 0;
    uint32_t namesBefore = 0;
    uint32_t names = 0;
    bool textsClean = false;
    bool namesClean = false;
    if (CountLinesBefore(ListTextPath(listDir, listName), textEnd, textsBefore, texts,
                         textsClean) != 0 ||
        CountLinesBefore(ListNamesPath(listDir, listName), namesEnd, namesBefore, names,
                         namesClean) != 0)
        return false;
    return textsClean && namesClean && textsBefore == namesBefore && texts - textsBefore <= 1 &&
           names - namesBefore <= 1;
}

// An append a process died in: every file goes back to where its text ended.
static int Undo(std::string_view listDir, const std::vector<AppendMarks>& marks)
{
    for (const AppendMarks& mark : marks) {
        if (int status = CutFile(ListTextPath(listDir, mark.ListName), mark.TextEnd))
            return status;
        if (int status = CutFile(ListNamesPath(listDir, mark.ListName), mark.NamesEnd))
            return status;
    }
    return EraseRecord(listDir, false);
}

static int FinishRenames(std::string_view listDir)
{
    if (int status = SyncDirectory(listDir))
        return status;
    return EraseRecord(listDir, true);
}

// The renames of a commit whose record was just written; both new files were there
// when it was. A rename that fails leaves the record for the next run to finish, except
// the first: then nothing changed, and a record left would let the next run take the
// missing .LST for one renamed already.
static int CarryOut(std::string_view listDir, const PairRecord& record)
{
    if (int status = ReplaceFile(JoinPath(listDir, record.NewText),
                                 ListTextPath(listDir, record.ListName))) {
        EraseRecord(listDir, true);
        return status;
    }
    Passed(CommitStep::FirstFileChanged);
    if (int status = ReplaceFile(JoinPath(listDir, record.NewNames),
                                 ListNamesPath(listDir, record.ListName)))
        return status;
    Passed(CommitStep::BothFilesChanged);
    return FinishRenames(listDir);
}

// A recorded commit a process died in. The renames go in order, the .LST first, so the
// new files still there tell how far it got: both, nothing was renamed; only the .FNS,
// the .LST is renamed already; neither, both are. A .LST left without its .FNS is no
// state a commit leaves (the .FNS was erased by hand): nothing was renamed, and nothing
// is, so the pair stays old and whole.
static int Recover(std::string_view listDir, const PairRecord& record)
{
    const std::string newText = JoinPath(listDir, record.NewText);
    const std::string newNames = JoinPath(listDir, record.NewNames);
    const bool textWaits = FileExists(newText);
    const bool namesWait = FileExists(newNames);
    if (textWaits && !namesWait)
        return EraseRecord(listDir, true);
    if (textWaits) {
        if (int status = ReplaceFile(newText, ListTextPath(listDir, record.ListName)))
            return status;
    }
    Passed(CommitStep::FirstFileChanged);
    if (namesWait) {
        if (int status = ReplaceFile(newNames, ListNamesPath(listDir, record.ListName)))
            return status;
    }
    Passed(CommitStep::BothFilesChanged);
    return FinishRenames(listDir);
}

// Under the exclusive lock.
static int CompleteLocked(std::string_view listDir)
{
    const std::string recordPath = JoinPath(listDir, CommitRecordName);
    TextFile file;
    int status = OpenText(file, recordPath);
    if (status == DosFileNotFound || status == DosPathNotFound)
        return 0;
    if (status != 0)
        return status;
    PairRecord record;
    for (std::string* line : {&record.ListName, &record.NewText, &record.NewNames}) {
        if (status == 0)
            status = ReadTextLine(file, *line);
    }
    // An append's record has the three lines for each list it appends to.
    std::vector<AppendMarks> marks;
    AppendMarks mark{record.ListName};
    bool appends = status == 0 && FindList(record.ListName) != nullptr &&
                   AppendOffset(record.NewText, mark.TextEnd) &&
                   AppendOffset(record.NewNames, mark.NamesEnd);
    if (appends)
        marks.push_back(mark);
    while (appends && status == 0 && !TextEof(file)) {
        std::string text;
        std::string names;
        for (std::string* line : {&mark.ListName, &text, &names}) {
            if (status == 0)
                status = ReadTextLine(file, *line);
        }
        // A damaged group ends the record: the lists before it are still undone (each
        // only as far as an append could have gone), or a half-done append would stay.
        if (FindList(mark.ListName) == nullptr || !AppendOffset(text, mark.TextEnd) ||
            !AppendOffset(names, mark.NamesEnd))
            break;
        marks.push_back(mark);
    }
    CloseText(file);
    if (status != 0)
        return status;
    if (appends) {
        for (const AppendMarks& each : marks) {
            if (!UndoKeepsPair(listDir, each.ListName, each.TextEnd, each.NamesEnd))
                return EraseFile(recordPath);
        }
        return Undo(listDir, marks);
    }
    if (FindList(record.ListName) == nullptr || !IsCommitFile(record.NewText) ||
        !IsCommitFile(record.NewNames) || UpperCase(record.NewText) == UpperCase(record.NewNames)) {
        // Not one this program wrote (one file for both would become the .LST and then be
        // missing as the .FNS): nothing is renamed, and the files it names are left to
        // the erasing of temporary files.
        return EraseFile(recordPath);
    }
    return Recover(listDir, record);
}

int CompleteListCommit(std::string_view listDir)
{
    FileLock lock;
    int status = LockDirectory(lock, listDir, true);
    if (status != 0)
        return status;
    status = CompleteLocked(listDir);
    UnlockFile(lock);
    return status;
}

int CommitListPair(std::string_view listDir, std::string_view listName,
                   std::string_view newTextName, std::string_view newNamesName)
{
    FileLock lock;
    int status = LockDirectory(lock, listDir, true);
    if (status != 0)
        return status;
    const PairRecord record{std::string(listName), std::string(newTextName),
                            std::string(newNamesName)};
    // A record left by a dead process names other files: it is finished first.
    status = CompleteLocked(listDir);
    // A new file that is not there is an error, never a commit done: the pair stays.
    if (status == 0 && (!FileExists(JoinPath(listDir, newTextName)) ||
                        !FileExists(JoinPath(listDir, newNamesName))))
        status = DosFileNotFound;
    if (status == 0)
        status = WriteRecord(listDir, record, true);
    if (status == 0) {
        Passed(CommitStep::RecordWritten);
        status = CarryOut(listDir, record);
    }
    UnlockFile(lock);
    return status;
}

// Where an append to the file would start; a missing file is created by the append.
static int TextEnd(const std::string& path, uint64_t& offset)
{
    int status = TextEndOf(path, offset);
    return status == DosFileNotFound ? 0 : status;
}

static int AppendLocked(std::string_view listDir, std::span<const ListEntry> entries)
{
    std::vector<AppendMarks> marks;
    std::vector<std::string> lines;
    int status = 0;
    for (const ListEntry& entry : entries) {
        AppendMarks mark{std::string(entry.ListName)};
        if (status == 0)
            status = TextEnd(ListTextPath(listDir, entry.ListName), mark.TextEnd);
        if (status == 0)
            status = TextEnd(ListNamesPath(listDir, entry.ListName), mark.NamesEnd);
        lines.insert(lines.end(),
                     {mark.ListName, AppendLine(mark.TextEnd), AppendLine(mark.NamesEnd)});
        marks.push_back(mark);
    }
    if (status == 0)
        status = WriteRecordLines(listDir, lines, false);
    if (status != 0)
        return status;
    Passed(CommitStep::RecordWritten);
    const size_t files = entries.size() * 2;
    size_t changed = 0;
    auto passedFile = [&] {
        ++changed;
        Passed(changed == 1       ? CommitStep::FirstFileChanged
               : changed == files ? CommitStep::BothFilesChanged
                                  : CommitStep::NextFileChanged);
    };
    for (const ListEntry& entry : entries) {
        // The name first, as intake has always written them.
        status =
            AppendWhole(ListNamesPath(listDir, entry.ListName), std::string(entry.Name) + "\r\n");
        if (status != 0)
            break;
        passedFile();
        status =
            AppendWhole(ListTextPath(listDir, entry.ListName), std::string(entry.Text) + "\r\n");
        if (status != 0)
            break;
        passedFile();
    }
    if (status != 0) {
        // No line stays: a list with a name and no entry would join the wrong lines, and
        // a book in some lists and not in their partners ends a reader's call.
        Undo(listDir, marks);
        return status;
    }
    return EraseRecord(listDir, false);
}

int AppendListEntries(std::string_view listDir, std::span<const ListEntry> entries)
{
    if (entries.empty())
        return 0;
    FileLock lock;
    int status = LockDirectory(lock, listDir, true);
    if (status != 0)
        return status;
    status = CompleteLocked(listDir);
    if (status == 0)
        status = AppendLocked(listDir, entries);
    UnlockFile(lock);
    return status;
}

int AppendListEntry(std::string_view listDir, std::string_view listName, std::string_view text,
                    std::string_view name)
{
    const ListEntry entry{listName, text, name};
    return AppendListEntries(listDir, std::span<const ListEntry>(&entry, 1));
}

int HoldLists(FileLock& hold, std::string_view listDir)
{
    int status = LockDirectory(hold, listDir, false);
    if (status != 0)
        return status;
    if (!FileExists(JoinPath(listDir, CommitRecordName)))
        return 0;
    // A commit under way holds the lock exclusively, so this record is a dead one.
    UnlockFile(hold);
    status = CompleteListCommit(listDir);
    if (status != 0)
        return status;
    return LockDirectory(hold, listDir, false);
}

void ReleaseLists(FileLock& hold) { UnlockFile(hold); }
