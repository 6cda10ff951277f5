#include "tool/fulltext_update.h"
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include "library/fulltext.h"
#include "library/lists.h"
#include "library/places.h"
#include "library/text.h"
#include "platform/console/console.h"
#include "platform/files/dosfile.h"
#include "platform/files/dospath.h"
#include "tool/tool_io.h"
#include "tool/tool_state.h"

namespace {

// Another run (started by hand while cron's runs) holds this while it updates.
constexpr std::string_view LockFileName = "TMP$TEXT.LCK";

// Rows of books gone or changed stay in the FTS5 table (a contentless table can only
// forget a row whose text it is given again, and the old text is gone) and are never
// answered: a book indexed again gets a new row number. When they pass this share of
// the lines answered, or a run would put in more than this share anew, the index is
// built again from the books.
constexpr int64_t RebuildShareDivisor = 4;

// The page cache of the updater: the changes of a run in place fit, so the file is only
// locked against readers for the commit itself. The index takes about a third of the
// text's size: a run that would read more text than this builds a new file instead.
constexpr const char* UpdaterPragmas = "PRAGMA cache_size=-65536; PRAGMA temp_store=MEMORY;";
constexpr int64_t InPlaceTextLimit = int64_t(128) << 20;

struct Book {
    std::string Name;   // as the lists spell it: the result lists name it so
    std::string Key;    // upper case, as books are told apart
    std::string HostPath;
    int64_t Size = 0;
    int64_t Mtime = 0;
};

struct Indexed {
    uint32_t Id = 0;
    int64_t Size = 0;
    int64_t Mtime = 0;
    int64_t Lines = 0;
};

std::string ListFilePath(std::string_view name) { return JoinPath(DefaultListDir, name); }

// Every book a maintained list names, that TEXT holds.
std::vector<Book> ListedBooks()
{
    std::map<std::string, std::string> names;   // upper case -> the first spelling
    for (int index = 0; index < ListCount; ++index) {
        TextFile file;
        if (OpenText(file, ListNamesFile(index)) != 0)
            continue;
        std::string line;
        while (!TextEof(file)) {
            if (ReadTextLine(file, line) != 0)
                break;
            if (!line.empty() && IsBareFileName(line) && line.rfind(TemporaryPrefix, 0) != 0)
                names.emplace(UpperCase(line), line);
        }
        CloseText(file);
    }
    std::vector<Book> books;
    for (const auto& [key, name] : names) {
        Book book;
        book.Name = name;
        book.Key = key;
        book.HostPath = HostPath(JoinPath(DefaultTextDir, name));
        if (FileStamp(book.HostPath, book.Size, book.Mtime))
            books.push_back(book);
    }
    return books;
}

struct Statement {
    sqlite3_stmt* Handle = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &Handle, nullptr); }
    ~Statement() { sqlite3_finalize(Handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

struct Database {
    sqlite3* Db = nullptr;
    ~Database() { Close(); }
    void Close()
    {
        sqlite3_close(Db);
        Db = nullptr;
    }
    std::string Error() const { return Db != nullptr ? sqlite3_errmsg(Db) : "out of memory"; }
    bool Exec(const char* sql) { return sqlite3_exec(Db, sql, nullptr, nullptr, nullptr) == 0; }
};

int64_t Fact(sqlite3* db, const char* key)
{
    Statement read(db, "SELECT value FROM facts WHERE key = ?1");
    sqlite3_bind_text(read.Handle, 1, key, -1, SQLITE_STATIC);
    return sqlite3_step(read.Handle) == SQLITE_ROW ? sqlite3_column_int64(read.Handle, 0) : -1;
}

bool SetFact(sqlite3* db, const char* key, int64_t value)
{
    Statement write(db, "UPDATE facts SET value = ?2 WHERE key = ?1");
    sqlite3_bind_text(write.Handle, 1, key, -1, SQLITE_STATIC);
    sqlite3_bind_int64(write.Handle, 2, value);
    return sqlite3_step(write.Handle) == SQLITE_DONE;
}

// The books the index holds, by upper-cased name; false when the file is no readable
// index of this layout.
bool ReadIndexed(sqlite3* db, std::map<std::string, Indexed>& indexed)
{
    if (!IsFullTextLayout(db))
        return false;
    Statement read(db, "SELECT name, id, size, mtime, lines FROM books");
    if (read.Handle == nullptr)
        return false;
    int rc = 0;
    while ((rc = sqlite3_step(read.Handle)) == SQLITE_ROW) {
        Indexed& entry =
            indexed[UpperCase(reinterpret_cast<const char*>(sqlite3_column_text(read.Handle, 0)))];
        entry.Id = uint32_t(sqlite3_column_int64(read.Handle, 1));
        entry.Size = sqlite3_column_int64(read.Handle, 2);
        entry.Mtime = sqlite3_column_int64(read.Handle, 3);
        entry.Lines = sqlite3_column_int64(read.Handle, 4);
    }
    return rc == SQLITE_DONE && Fact(db, "live_lines") >= 0 && Fact(db, "dead_lines") >= 0 &&
           Fact(db, "next_book") > 0;
}

// Reads one book as the text of its row, its lines as the reader's ReadTextLine reads them,
// so that a hit's token offset falls on the line the pager shows; the line count goes to
// `lines`. A book that cannot be read is indexed as far as it could be read.
void ReadBook(const Book& book, std::string& line, std::string& text, int64_t& lines)
{
    TextFile file;
    lines = 0;
    text.clear();
    if (OpenText(file, JoinPath(DefaultTextDir, book.Name)) != 0)
        return;
    while (!TextEof(file) && lines < UINT32_MAX) {
        if (ReadTextLine(file, line) != 0)
            break;
        if (lines++ > 0)
            text.push_back(FullTextLineBreak);
        AppendIndexText(text, line);
    }
    CloseText(file);
}

// FTS5 takes a table's tokens on the writer's thread alone, and they are most of a build's
// work: the books are read and their tokens worked out by helper threads, a few books
// ahead of the writer, which puts the rows in in the books' order.
class BookReaders {
  public:
    BookReaders(sqlite3* db, const std::vector<const Book*>& books) : Books(books)
    {
        const unsigned cores = std::thread::hardware_concurrency();
        const size_t helpers = books.size() < 2 ? 0 : cores > 2 ? MaxHelpers : 1;
        Slots.resize(helpers * 2);
        for (size_t i = 0; i < helpers; ++i) {
            TokenCounter words;
            if (OpenTokenCounter(db, words) != SQLITE_OK)
                break;
            Words.push_back(words);
        }
        for (size_t i = 0; i < Words.size(); ++i)
            Threads.emplace_back([this, i] { Read(Words[i]); });
        if (Threads.empty())
            Slots.clear();
    }
    ~BookReaders()
    {
        {
            std::lock_guard<std::mutex> hold(Mutex);
            Stop = true;
        }
        Changed.notify_all();
        for (std::thread& thread : Threads)
            thread.join();
        for (TokenCounter& words : Words)
            CloseTokenCounter(words);
    }
    BookReaders(const BookReaders&) = delete;
    BookReaders& operator=(const BookReaders&) = delete;

    // The next book's row text, in order; on this thread when no helper runs.
    void Take(sqlite3* db, std::string& row, int64_t& lines)
    {
        if (Threads.empty()) {
            if (Words.empty()) {
                Words.emplace_back();
                if (OpenTokenCounter(db, Words[0]) != SQLITE_OK)
                    Words.clear();
            }
            ReadBook(*Books[Taken++], Line, Text, lines);
            if (Words.empty())
                row.swap(Text);   // the table's tokenizer reads the text itself
            else
                PrepareRowText(Words[0], Text, row);
            return;
        }
        std::unique_lock<std::mutex> hold(Mutex);
        Slot& slot = Slots[Taken % Slots.size()];
        Changed.wait(hold, [&slot] { return slot.Ready; });
        row.swap(slot.Row);
        lines = slot.Lines;
        slot.Ready = false;
        ++Taken;
        hold.unlock();
        Changed.notify_all();
    }

  private:
    static constexpr size_t MaxHelpers = 2;
    struct Slot {
        std::string Row;
        int64_t Lines = 0;
        bool Ready = false;
    };

    void Read(TokenCounter& words)
    {
        std::string line;
        std::string text;
        std::string row;
        for (;;) {
            size_t index = 0;
            {
                std::unique_lock<std::mutex> hold(Mutex);
                // Book i goes to slot i % size, free once the writer took book i - size.
                Changed.wait(hold, [this] {
                    return Stop || Next >= Books.size() || Next < Taken + Slots.size();
                });
                if (Stop || Next >= Books.size())
                    return;
                index = Next++;
            }
            int64_t lines = 0;
            ReadBook(*Books[index], line, text, lines);
            PrepareRowText(words, text, row);
            {
                std::lock_guard<std::mutex> hold(Mutex);
                Slot& slot = Slots[index % Slots.size()];
                slot.Row.swap(row);
                slot.Lines = lines;
                slot.Ready = true;
            }
            Changed.notify_all();
        }
    }

    const std::vector<const Book*>& Books;
    std::vector<TokenCounter> Words;   // one for each helper
    std::vector<std::thread> Threads;
    std::vector<Slot> Slots;
    std::mutex Mutex;
    std::condition_variable Changed;
    size_t Next = 0;    // the next book a helper reads
    size_t Taken = 0;   // books the writer has taken
    bool Stop = false;
    std::string Line;   // for reading on the writer's thread
    std::string Text;
};

// Puts `books` into the index under new numbers, within the open transaction. The books'
// rows go in after all their texts: a write to `books` opens a statement journal, and each
// one makes FTS5 write out the tokens it gathered so far as a segment of its own.
bool AddBooks(Database& db, const std::vector<const Book*>& books, FullTextRun& run,
              int64_t& addedLines)
{
    Statement insertLine(db.Db, "INSERT INTO lines(rowid, text) VALUES(?1, ?2)");
    Statement insertBook(db.Db, "INSERT OR REPLACE INTO books(id, name, size, mtime, lines)"
                                " VALUES(?1, ?2, ?3, ?4, ?5)");
    if (insertLine.Handle == nullptr || insertBook.Handle == nullptr)
        return false;
    const int64_t first = Fact(db.Db, "next_book");
    if (first <= 0 || first + int64_t(books.size()) >= INT32_MAX)
        return false;
    std::vector<int64_t> lines(books.size());
    {
        BookReaders readers(db.Db, books);
        std::string row;   // one book's row at a time, its room kept from book to book
        for (size_t i = 0; i < books.size(); ++i) {
            readers.Take(db.Db, row, lines[i]);
            sqlite3_bind_int64(insertLine.Handle, 1, first + int64_t(i));
            sqlite3_bind_text64(insertLine.Handle, 2, row.data(), row.size(), SQLITE_STATIC,
                                SQLITE_UTF8);
            const bool ok = sqlite3_step(insertLine.Handle) == SQLITE_DONE;
            sqlite3_reset(insertLine.Handle);
            if (!ok)
                return false;
        }
    }
    addedLines = 0;
    for (size_t i = 0; i < books.size(); ++i) {
        const Book& book = *books[i];
        sqlite3_bind_int64(insertBook.Handle, 1, first + int64_t(i));
        sqlite3_bind_text(insertBook.Handle, 2, book.Name.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(insertBook.Handle, 3, book.Size);
        sqlite3_bind_int64(insertBook.Handle, 4, book.Mtime);
        sqlite3_bind_int64(insertBook.Handle, 5, lines[i]);
        if (sqlite3_step(insertBook.Handle) != SQLITE_DONE)
            return false;
        sqlite3_reset(insertBook.Handle);
        addedLines += lines[i];
        ++run.Indexed;
        run.Bytes += uint64_t(book.Size);
    }
    return SetFact(db.Db, "next_book", first + int64_t(books.size()));
}

bool SyncHostFile(const std::string& hostPath)
{
    int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// How a full build fills the table: the tokens of many books are gathered in memory before
// FTS5 writes them out as a segment (its default of 1 MB makes a segment of each book or
// two, and the sorting and merging of a thousand segments cost more than the books'
// words; past about 32 MB its hash table outgrows the processor's caches and each token
// costs more), and no segments are merged until the build ends, when all are merged into
// one. The hash size stays in the table for the runs that update it in place; merging is
// turned back on for them (4 is FTS5's default).
constexpr const char* BuildSettings = "INSERT INTO lines(lines, rank) VALUES('hashsize', 33554432);"
                                      "INSERT INTO lines(lines, rank) VALUES('automerge', 0);";
constexpr const char* UpdateSettings = "INSERT INTO lines(lines, rank) VALUES('automerge', 4);";

// The segment's pages, as FTS5 writes them, reuse the pages of the segments merged before
// it from the free list, last freed first: a word's list lies backwards and scattered
// through the file, and a question read from a cold disk reads it a page at a time. A
// copy puts each table's rows in order, so a list is read as one run (and the file loses
// its free pages).
bool CopyCompacted(sqlite3* db, const std::string& hostPath)
{
    Statement copy(db, "VACUUM INTO ?1");
    if (copy.Handle == nullptr)
        return false;
    sqlite3_bind_text(copy.Handle, 1, hostPath.c_str(), -1, SQLITE_STATIC);
    return sqlite3_step(copy.Handle) == SQLITE_DONE;
}

// Builds the whole index into a scratch file, copies it compacted to the new file and
// renames that over the old one. Readers go on reading the old file meanwhile; a reader
// that opens the index after the rename reads the new one.
void Rebuild(const std::vector<Book>& books, FullTextRun& run)
{
    const std::string scratchPath = ListFilePath(FullTextScratchFileName);
    const std::string newPath = ListFilePath(FullTextNewFileName);
    const std::string indexPath = ListFilePath(FullTextFileName);
    Database db;
    run.Rebuilt = true;
    int rc = OpenFullText(HostPath(scratchPath), true, true, db.Db);
    // Nobody reads the new file before it is renamed: no journal is needed, and a crash
    // leaves only temporary files, erased by the next run. Freed pages need no zeroing:
    // the index holds nothing a reader may not see.
    bool ok = rc == SQLITE_OK && db.Exec(UpdaterPragmas) &&
              db.Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                      " PRAGMA secure_delete=OFF;") &&
              db.Exec(FullTextSchema().c_str()) &&
              db.Exec(("PRAGMA application_id=" + std::to_string(FullTextApplicationId) +
                       "; PRAGMA user_version=" + std::to_string(FullTextLayout) + ";")
                          .c_str()) &&
              db.Exec(BuildSettings) && db.Exec("BEGIN");
    std::vector<const Book*> all;
    all.reserve(books.size());
    for (const Book& book : books)
        all.push_back(&book);
    int64_t lines = 0;
    ok = ok && AddBooks(db, all, run, lines) && SetFact(db.Db, "live_lines", lines) &&
         db.Exec("COMMIT") && db.Exec("INSERT INTO lines(lines) VALUES('optimize')") &&
         db.Exec(UpdateSettings) && CopyCompacted(db.Db, HostPath(newPath));
    if (!ok)
        run.Problem = db.Error();
    db.Close();
    EraseFile(scratchPath);
    if (!ok) {
        EraseFile(newPath);
        return;
    }
    // A journal left by a writer that died would be taken for the new file's own.
    unlink((HostPath(indexPath) + "-journal").c_str());
    if (!SyncHostFile(HostPath(newPath)) || ReplaceFile(newPath, indexPath) != 0) {
        run.Problem = "the new index could not be put in place";
        EraseFile(newPath);
        return;
    }
    SyncDirectory(DefaultListDir);
    run.Books = uint32_t(books.size());
}

}   // namespace

FullTextRun UpdateFullTextIndex()
{
    FullTextRun run;
    FileLock lock;
    if (TryLockFileExclusive(lock, ListFilePath(LockFileName)) != 0) {
        run.Busy = true;
        return run;
    }
    // What a build that died left: under the lock, no other run is writing them.
    EraseFile(ListFilePath(FullTextScratchFileName));
    EraseFile(ListFilePath(FullTextNewFileName));
    std::vector<Book> books = ListedBooks();
    const std::string indexPath = ListFilePath(FullTextFileName);
    Database db;
    std::map<std::string, Indexed> indexed;
    const bool exists = FileExists(indexPath);
    bool usable = exists && OpenFullText(HostPath(indexPath), true, false, db.Db) == SQLITE_OK &&
                  db.Exec(UpdaterPragmas) && ReadIndexed(db.Db, indexed);
    std::vector<const Book*> toIndex;
    std::vector<uint32_t> toForget;
    int64_t forgottenLines = 0;
    int64_t newBytes = 0;
    int64_t allBytes = 0;
    std::set<std::string> listed;
    for (const Book& book : books) {
        listed.insert(book.Key);
        allBytes += book.Size;
        auto found = indexed.find(book.Key);
        if (found != indexed.end() && found->second.Size == book.Size &&
            found->second.Mtime == book.Mtime)
            continue;
        if (found != indexed.end()) {
            toForget.push_back(found->second.Id);
            forgottenLines += found->second.Lines;
        }
        toIndex.push_back(&book);
        newBytes += book.Size;
    }
    for (const auto& [name, entry] : indexed) {
        if (listed.count(name) == 0) {
            toForget.push_back(entry.Id);
            forgottenLines += entry.Lines;
        }
    }
    int64_t live = usable ? Fact(db.Db, "live_lines") : 0;
    int64_t dead = usable ? Fact(db.Db, "dead_lines") : 0;
    bool tooMuch = (dead + forgottenLines) * RebuildShareDivisor > live - forgottenLines ||
                   newBytes * RebuildShareDivisor > allBytes || newBytes > InPlaceTextLimit;
    if (!exists && books.empty()) {
        // A library without books gets no index: its search menu stays as it was.
    } else if (!usable || (tooMuch && (!toIndex.empty() || !toForget.empty()))) {
        db.Close();
        Rebuild(books, run);
    } else if (!toIndex.empty() || !toForget.empty()) {
        // One transaction: readers see the index of the last run until the commit, which
        // locks them out only while its pages are written.
        bool ok = db.Exec("BEGIN IMMEDIATE");
        Statement forget(db.Db, "DELETE FROM books WHERE id = ?1");
        ok = ok && forget.Handle != nullptr;
        for (uint32_t id : toForget) {
            if (!ok)
                break;
            sqlite3_bind_int64(forget.Handle, 1, id);
            ok = sqlite3_step(forget.Handle) == SQLITE_DONE;
            sqlite3_reset(forget.Handle);
        }
        int64_t added = 0;
        ok = ok && AddBooks(db, toIndex, run, added) &&
             SetFact(db.Db, "live_lines", live - forgottenLines + added) &&
             SetFact(db.Db, "dead_lines", dead + forgottenLines) && db.Exec("COMMIT");
        if (!ok) {
            const int rc = sqlite3_errcode(db.Db) & 0xFF;
            run.Problem = db.Error();
            db.Exec("ROLLBACK");
            run.Indexed = 0;
            run.Bytes = 0;
            // Damage found only now, in pages the first look did not read.
            if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB) {
                db.Close();
                run.Problem.clear();
                Rebuild(books, run);
            }
        } else {
            run.Removed = uint32_t(toForget.size());
        }
        run.Books = uint32_t(books.size());
    } else {
        run.Books = uint32_t(books.size());
    }
    db.Close();
    EraseFile(ListFilePath(LockFileName));
    UnlockFile(lock);
    return run;
}

void IndexBooksText()
{
    WriteLine("\xFE Indexing the books' text...");
    FullTextRun run = UpdateFullTextIndex();
    if (run.Busy) {
        WriteLine("  Another run is updating the text index: left to it.");
        return;
    }
    if (!run.Problem.empty()) {
        ProblemLine("I can't update the text index: " + Printable(run.Problem));
        return;
    }
    constexpr uint64_t MegaByte = uint64_t(1) << 20;
    WriteLine("  Books indexed: " + std::to_string(run.Indexed) + " (" +
              std::to_string((run.Bytes + MegaByte / 2) / MegaByte) + " MB); in the index: " +
              std::to_string(run.Books) + (run.Rebuilt ? ", built anew." : "."));
}
