// A list is two files joined line by line, so they change as a pair: whatever moment a
// process dies, the next run of either program finds both old files or both new ones.
//
// A replacement: the new files are written and forced to disk first; a commit record
// naming them is made durable; the two renames follow; the record goes last. A record
// found later marks a commit that a process died in, which is then completed (its new
// files are whole on disk). Without a record, leftover new files were never committed
// and are erased as any temporary file.
//
// An append of one entry: the record names where each file's text ends; the two lines
// are appended; the record goes. A record found later is undone: both files are cut
// back to where their texts ended. An append to several lists is one record with the
// three lines for each list, undone as a whole.
#pragma once
#include <span>
#include <string_view>
#include "platform/files/dosfile.h"

// In the list directory, beginning with the temporary prefix; never a reader's result
// list (not four hexadecimal digits).
constexpr std::string_view CommitRecordName = "TMP$PAIR.CMT";
// The record while it is written, renamed into place whole.
constexpr std::string_view CommitDraftName = "TMP$PAIR.NEW";

// Replaces listDir\NAME.LST and listDir\NAME.FNS with the finished, closed files
// `newTextName` and `newNamesName` of the same directory (bare names that begin with the
// temporary prefix). Waits until no reader holds the lists. Returns 0 or a DOS error.
int CommitListPair(std::string_view listDir, std::string_view listName,
                   std::string_view newTextName, std::string_view newNamesName);

// Appends `name` to listDir\NAME.FNS and `text` to listDir\NAME.LST as one line each,
// both or neither. Waits until no reader holds the lists. Returns 0 or a DOS error.
int AppendListEntry(std::string_view listDir, std::string_view listName, std::string_view text,
                    std::string_view name);

// One entry of a book for one list.
struct ListEntry {
    std::string_view ListName;
    std::string_view Text;
    std::string_view Name;
};
// Appends every entry to its list as one commit: one record names where each file's
// text ended, so a reader (who waits for the commit) sees the book in all of the lists
// or in none, and a process that dies anywhere in it leaves all of them as they were.
// Returns 0 or a DOS error.
int AppendListEntries(std::string_view listDir, std::span<const ListEntry> entries);

// Completes (or undoes) a commit that a process died in; 0 when there was none or it is complete.
int CompleteListCommit(std::string_view listDir);

// A reader's hold on the list directory: no commit runs while any hold is kept, so the
// files of a pair read under it belong together. A commit a process died in is
// completed first.
int HoldLists(FileLock& hold, std::string_view listDir);
void ReleaseLists(FileLock& hold);

// The moments between the steps of a commit, for tests that end a process at each.
enum class CommitStep {
    RecordWritten,      // the record is written; no list file changed yet
    FirstFileChanged,   // one file is new (the .LST of a replacement, the .FNS of an
                        // append), the other still old
    NextFileChanged,    // an append to several lists: one more file is new, the last not
    BothFilesChanged,   // both are new; the record is still there
    RecordErased,       // the commit is complete
};
using CommitStepHook = void (*)(CommitStep step);
// Called after each step when set; unset in the programs.
extern CommitStepHook CommitStepSeam;
