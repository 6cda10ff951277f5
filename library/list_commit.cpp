#include "library/list_commit.h"
#include <string>
#include "library/lists.h"
#include "library/places.h"
#include "platform/exitchain.h"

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

struct PairRecord {
    std::string ListName;
    std::string NewText;
    std::string NewNames;
};

static int WriteRecord(std::string_view listDir, const PairRecord& record)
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
    if (status == 0)
        status = CommitText(file);
    int closed = CloseText(file);
    if (status == 0)
        status = closed;
    if (status == 0)
        status = ReplaceFile(draft, JoinPath(listDir, CommitRecordName));
    if (status == 0)
        status = SyncDirectory(listDir);
    if (status != 0)
        EraseFile(draft);
    return status;
}

// The renames of a recorded commit; a new file that is gone was renamed already.
static int CarryOut(std::string_view listDir, const PairRecord& record)
{
    const std::pair<std::string_view, std::string> renames[] = {
        {record.NewText, ListTextPath(listDir, record.ListName)},
        {record.NewNames, ListNamesPath(listDir, record.ListName)},
    };
    CommitStep after = CommitStep::TextReplaced;
    for (const auto& [from, to] : renames) {
        const std::string fromPath = JoinPath(listDir, from);
        if (FileExists(fromPath)) {
            if (int status = ReplaceFile(fromPath, to))
                return status;
        }
        Passed(after);
        after = CommitStep::NamesReplaced;
    }
    if (int status = SyncDirectory(listDir))
        return status;
    int status = EraseFile(JoinPath(listDir, CommitRecordName));
    if (status != 0 && status != DosFileNotFound)
        return status;
    // The record must be gone for good before new files of the same names are written.
    status = SyncDirectory(listDir);
    if (status == 0)
        Passed(CommitStep::RecordErased);
    return status;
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
        status = WriteRecord(listDir, record);
    if (status == 0) {
        Passed(CommitStep::RecordWritten);
        status = CarryOut(listDir, record);
    }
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
