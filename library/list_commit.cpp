#include "library/list_commit.h"
#include <string>
#include "library/format.h"
#include "library/lists.h"
#include "library/places.h"
#include "platform/machine/exitchain.h"

CommitStepHook CommitStepSeam = nullptr;

static void Passed(CommitStep step)
{
    if (CommitStepSeam != nullptr)
        CommitStepSeam(step);
}

// A record names what it renames; a damaged one must not reach any other file.
static bool IsCommitFile(std::string_view name)
{
    return IsBareFileName(name) && name.substr(0, TemporaryPrefix.size()) == TemporaryPrefix;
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
static int WriteRecord(std::string_view listDir, const PairRecord& record, bool durable)
{
    // Written apart and renamed into place, so a record is either absent or whole.
    const std::string draft = JoinPath(listDir, "TMP$PAIR.NEW");
    TextFile file;
    int status = CreateText(file, draft);
    if (status != 0)
        return status;
    for (std::string_view line :
         {std::string_view(record.ListName), std::string_view(record.NewText),
          std::string_view(record.NewNames)}) {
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

// An append a process died in: both files go back to where their texts ended.
static int Undo(std::string_view listDir, std::string_view listName, uint64_t textEnd,
                uint64_t namesEnd)
{
    if (int status = CutFile(ListTextPath(listDir, listName), textEnd))
        return status;
    if (int status = CutFile(ListNamesPath(listDir, listName), namesEnd))
        return status;
    return EraseRecord(listDir, false);
}

// The renames of a recorded commit; a new file that is gone was renamed already.
static int CarryOut(std::string_view listDir, const PairRecord& record)
{
    const std::pair<std::string_view, std::string> renames[] = {
        {record.NewText, ListTextPath(listDir, record.ListName)},
        {record.NewNames, ListNamesPath(listDir, record.ListName)},
    };
    CommitStep after = CommitStep::FirstFileChanged;
    for (const auto& [from, to] : renames) {
        const std::string fromPath = JoinPath(listDir, from);
        if (FileExists(fromPath)) {
            if (int status = ReplaceFile(fromPath, to))
                return status;
        }
        Passed(after);
        after = CommitStep::BothFilesChanged;
    }
    if (int status = SyncDirectory(listDir))
        return status;
    return EraseRecord(listDir, true);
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
    CloseText(file);
    if (status != 0)
        return status;
    uint64_t textEnd = 0;
    uint64_t namesEnd = 0;
    if (FindList(record.ListName) != nullptr && AppendOffset(record.NewText, textEnd) &&
        AppendOffset(record.NewNames, namesEnd))
        return Undo(listDir, record.ListName, textEnd, namesEnd);
    if (FindList(record.ListName) == nullptr || !IsCommitFile(record.NewText) ||
        !IsCommitFile(record.NewNames)) {
        // Not one this program wrote: nothing is renamed, and the files it names are
        // left to the erasing of temporary files.
        return EraseFile(recordPath);
    }
    return CarryOut(listDir, record);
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

static int AppendLocked(std::string_view listDir, std::string_view listName, std::string_view text,
                        std::string_view name)
{
    const std::string textPath = ListTextPath(listDir, listName);
    const std::string namesPath = ListNamesPath(listDir, listName);
    uint64_t textEnd = 0;
    uint64_t namesEnd = 0;
    int status = TextEnd(textPath, textEnd);
    if (status == 0)
        status = TextEnd(namesPath, namesEnd);
    if (status == 0) {
        const PairRecord record{std::string(listName), AppendLine(textEnd), AppendLine(namesEnd)};
        status = WriteRecord(listDir, record, false);
    }
    if (status != 0)
        return status;
    Passed(CommitStep::RecordWritten);
    // The name first, as intake has always written them.
    status = AppendWhole(namesPath, std::string(name) + "\r\n");
    if (status == 0) {
        Passed(CommitStep::FirstFileChanged);
        status = AppendWhole(textPath, std::string(text) + "\r\n");
    }
    if (status != 0) {
        // Neither line stays: a list with a name and no entry would join the wrong lines.
        Undo(listDir, listName, textEnd, namesEnd);
        return status;
    }
    Passed(CommitStep::BothFilesChanged);
    return EraseRecord(listDir, false);
}

int AppendListEntry(std::string_view listDir, std::string_view listName, std::string_view text,
                    std::string_view name)
{
    FileLock lock;
    int status = LockDirectory(lock, listDir, true);
    if (status != 0)
        return status;
    status = CompleteLocked(listDir);
    if (status == 0)
        status = AppendLocked(listDir, listName, text, name);
    UnlockFile(lock);
    return status;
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
