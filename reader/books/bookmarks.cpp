#include "reader/books/bookmarks.h"
#include "reader/session/calllog.h"
#include "library/bookmarks_file.h"
#include "library/format.h"
#include "library/lists.h"
#include "library/places.h"
#include "library/users.h"
#include "platform/machine/exitchain.h"
#include "reader/books/book.h"
#include "reader/books/menus.h"
#include "reader/books/waits.h"
#include "reader/link/link.h"
#include "reader/session/console_io.h"
#include "reader/session/display.h"
#include "reader/session/input.h"
#include "reader/session/state.h"
#include <string>

static constexpr std::string_view BookmarkScreenKeys = "\x1b"
                                                       "01234QX";
static constexpr std::string_view LeaveKeys = "\x1b"
                                              "0QX";

static std::string TempName;

// The slots as the file held them when they were loaded (or last saved): a slot that
// differs from these is one this session changed.
static BookmarkSlot LoadedSlots[BookmarkSlots];

std::string_view BookmarkTempName()
{
    // Named by the instance, so two nodes saving for the same caller at once do not
    // write into one temporary file.
    TempName = std::string(TemporaryPrefix) + HexWord(InstanceNumber) + ".MRK";
    return TempName;
}

void LoadUserRecord()
{
    for (int i = 0; i < BookmarkSlots; ++i)
        BookmarkTable[i] = LoadedSlots[i] = BookmarkSlot{};
    UserNumber = 0;
    uint32_t number = 0;
    int status = FindOrAddUser(UsersFilePath, UserName, number);
    if (status != 0)
        RunError(status);
    UserNumber = number;

    MarkRecord records[MarkFileSlots];
    MarkFileResult read = ReadMarkFile(BookmarkFilePath(MarkDir, UserNumber), records);
    // The slots before a bad line are kept; the save at the end reads the file again,
    // meets the same bad line and leaves the file as it is.
    for (int i = 0; i < read.SlotsRead; ++i) {
        BookmarkTable[i].FileName = records[i].FileName;
        BookmarkTable[i].Line = records[i].Line;
        LoadedSlots[i] = BookmarkTable[i];
    }
    if (read.Error != 0)
        RunError(read.Error);
    if (!read.Opened || read.SlotsRead == 0)
        SendString("No books marked.\r");
}

void SaveBookmarks()
{
    if (UserNumber == 0)
        return;
    // The same caller may be on another node: the file is read again under the lock of
    // the bookmark directory, and only the slots this session changed are written over
    // what it holds now.
    FileLock lock;
    LockDirectory(lock, MarkDir, true);   // without a directory the write fails below
    MarkRecord records[MarkFileSlots];
    MarkFileResult read = ReadMarkFile(BookmarkFilePath(MarkDir, UserNumber), records);
    if (read.Error != 0) {
        UnlockFile(lock);   // a file that cannot be read is never rewritten nor erased
        return;
    }
    MarkRecord loaded[MarkFileSlots];
    MarkRecord mine[MarkFileSlots];
    for (int i = 0; i < BookmarkSlots; ++i) {
        if (i >= read.SlotsRead)
            records[i] = MarkRecord{};
        loaded[i] = MarkRecord{LoadedSlots[i].FileName, LoadedSlots[i].Line};
        mine[i] = MarkRecord{BookmarkTable[i].FileName, BookmarkTable[i].Line};
    }
    MergeMarkSlots(loaded, mine, records);
    bool anyMarked = false;
    for (int i = 0; i < BookmarkSlots; ++i) {
        LoadedSlots[i] = BookmarkSlot{records[i].FileName, records[i].Line};
        anyMarked = anyMarked || records[i].Line != 0;
    }
    // A file of four free slots would only be deleted again: it is not written at all.
    int status = anyMarked ? WriteMarkFile(MarkDir, UserNumber, records, BookmarkTempName())
                           : EraseMarkFile(MarkDir, UserNumber);
    UnlockFile(lock);
    if (status != 0)
        RunError(status);
    if (anyMarked)
        SendString("Bookmarks saved.\r\n");
}

void SetBookmark(std::string_view fileName, uint32_t line)
{
    std::string number = DecimalText(line);
    if (CallerHasAnsi)
        PositionCursor(24, 1);
    for (BookmarkSlot& slot : BookmarkTable) {
        if (!slot.FileName.empty() && slot.FileName == fileName) {
            slot.Line = line;
            LogCallEvent("bookmark set, " + slot.FileName + " line " + number);
            if (CallerHasAnsi)
                SendString("Bookmark updated to line " + number + ".\x1b[K\r");
            else
                SendString("\r\nBookmark updated to line " + number + ".");
            return;
        }
    }
    for (BookmarkSlot& slot : BookmarkTable) {
        if (!slot.FileName.empty())
            continue;
        slot.FileName = std::string(fileName.substr(0, MarkNameCapacity));
        slot.Line = line;
        LogCallEvent("bookmark set, " + slot.FileName + " line " + number);
        if (CallerHasAnsi)
            SendString("\x1b[1mBookmark added at line " + number + ".\x1b[0m [Any Key]\x1b[K\r");
        else
            SendString("\r\nBookmark added at line " + number + ". [Any Key]");
        return;
    }
    std::string refusal = "You already have 4 bookmarks! Unable to mark line  " + number + ".";
    if (CallerHasAnsi)
        SendString(refusal + "\x1b[K\r");
    else
        SendString("\r\n" + refusal);
}

static void ShowBookmarkScreen(std::string_view displayFile, std::string_view question)
{
    ShowDisplayFile(displayFile);
    if (CallerHasAnsi)
        SendString("\x1b[10;1H\x1b[1m");
    for (int k = 0; k < BookmarkSlots; ++k) {
        const BookmarkSlot& slot = BookmarkTable[k];
        if (CallerHasAnsi)
            SendString("\x1b[33m");
        SendString("\r\n" + std::to_string(k + 1) + ".  " + slot.FileName);
        for (size_t column = slot.FileName.size(); column < 15; ++column)
            SendByte(' ');
        if (CallerHasAnsi)
            SendString("\x1b[35m");
        if (slot.Line != 0)
            SendString(RightAligned(slot.Line, 5));
        SendString("\r\n");
    }
    SendString(question);
}

static bool IsLeaveKey(uint8_t key)
{
    return key != 0 && LeaveKeys.find(char(key)) != std::string_view::npos;
}

void EraseBookmark()
{
    for (;;) {
        ShowBookmarkScreen("MARKLIST", "\r\n\r\nNumber to erase (ESC to exit): ");
        uint8_t key = WaitKeyIn(BookmarkScreenKeys);
        if (key >= '1' && key <= '4') {
            SendString(std::string("\r\nErase ") + char(key) + " (Y/N)? ");
            if (WaitInput(true) == 'Y') {
                if (!BookmarkTable[key - '1'].FileName.empty())
                    LogCallEvent("bookmark erased, " + BookmarkTable[key - '1'].FileName);
                BookmarkTable[key - '1'] = BookmarkSlot{};
            }
        }
        if (IsLeaveKey(LastKey)) {
            LastKey = 0;
            return;
        }
    }
}

void ReadAtBookmark()
{
    for (;;) {
        ShowBookmarkScreen("MARKREAD", "\r\n\r\nNumber to read (ESC to exit): ");
        uint8_t key = WaitKeyIn(BookmarkScreenKeys);
        if (key >= '1' && key <= '4') {
            const BookmarkSlot& slot = BookmarkTable[key - '1'];
            // A copy: the pager may change this very slot while the book is open.
            std::string fileName = slot.FileName;
            if (slot.Line != 0)
                OpenBook(fileName);
        }
        if (IsLeaveKey(LastKey)) {
            LastKey = 0;
            return;
        }
    }
}
