#include "reader/books/fulltext_search.h"
#include <sqlite3.h>
#include <algorithm>
#include <unordered_map>
#include "library/fulltext.h"
#include "library/lists.h"
#include "library/places.h"
#include "platform/files/dosfile.h"
#include "platform/files/dospath.h"
#include "reader/session/state.h"

namespace {

// A book's hits a caller can step through in the pager.
constexpr size_t MaxHitLines = 65535;

struct Connection {
    sqlite3* Db = nullptr;
    ~Connection() { sqlite3_close(Db); }
};

struct Statement {
    sqlite3_stmt* Handle = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &Handle, nullptr); }
    ~Statement() { sqlite3_finalize(Handle); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
};

std::string IndexPath() { return JoinPath(ListDir, FullTextFileName); }

// Opened for one question and closed after it: a reader never keeps an index open that
// the tool has since replaced.
bool OpenIndex(Connection& index)
{
    return OpenFullText(HostPath(IndexPath()), false, false, index.Db) == SQLITE_OK &&
           IsFullTextLayout(index.Db);
}

struct IndexedBook {
    std::string Name;
    int64_t Size = 0;
    int64_t Mtime = 0;
};

// True when the text is still the one the index read.
bool Unchanged(const IndexedBook& book)
{
    int64_t size = 0;
    int64_t mtime = 0;
    return FileStamp(HostPath(JoinPath(TextDir, book.Name)), size, mtime) && size == book.Size &&
           mtime == book.Mtime;
}

}   // namespace

bool FullTextIndexExists() { return FileExists(IndexPath()); }

bool FindInBooks(std::string_view words, std::vector<BookHits>& found)
{
    found.clear();
    Connection index;
    if (!OpenIndex(index))
        return false;
    // One read transaction for both statements: the books and their lines from one state.
    if (sqlite3_exec(index.Db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    std::unordered_map<uint32_t, IndexedBook> books;
    {
        Statement read(index.Db, "SELECT id, name, size, mtime FROM books");
        if (read.Handle == nullptr)
            return false;
        int rc = 0;
        while ((rc = sqlite3_step(read.Handle)) == SQLITE_ROW) {
            IndexedBook& book = books[uint32_t(sqlite3_column_int64(read.Handle, 0))];
            book.Name = reinterpret_cast<const char*>(sqlite3_column_text(read.Handle, 1));
            book.Size = sqlite3_column_int64(read.Handle, 2);
            book.Mtime = sqlite3_column_int64(read.Handle, 3);
        }
        if (rc != SQLITE_DONE)
            return false;
    }
    const std::string query = FullTextQuery(words);
    if (query.empty())
        return true;
    Statement match(index.Db, "SELECT rowid, bm25(lines) FROM lines WHERE lines MATCH ?1");
    if (match.Handle == nullptr)
        return false;
    sqlite3_bind_text(match.Handle, 1, query.data(), int(query.size()), SQLITE_STATIC);
    // Rows come in row number order, so each book's lines come together.
    uint32_t current = 0;
    BookHits* hits = nullptr;
    int rc = 0;
    while ((rc = sqlite3_step(match.Handle)) == SQLITE_ROW) {
        uint32_t book = FullTextBookOf(sqlite3_column_int64(match.Handle, 0));
        if (book != current) {
            current = book;
            hits = nullptr;
            auto known = books.find(book);
            // Lines of a book gone or indexed again under a new number are not answered.
            if (known != books.end() && Unchanged(known->second)) {
                found.push_back(BookHits{known->second.Name, 0, 0});
                hits = &found.back();
            }
        }
        if (hits == nullptr)
            continue;
        ++hits->Lines;
        hits->Score += sqlite3_column_double(match.Handle, 1);
    }
    if (rc != SQLITE_DONE) {
        found.clear();
        return false;
    }
    std::stable_sort(found.begin(), found.end(), [](const BookHits& a, const BookHits& b) {
        return a.Score < b.Score;
    });
    if (found.size() > MaxListEntries)
        found.resize(MaxListEntries);
    return true;
}

std::vector<uint32_t> HitLinesOf(std::string_view name, std::string_view words)
{
    std::vector<uint32_t> lines;
    const std::string query = FullTextQuery(words);
    Connection index;
    if (query.empty() || !OpenIndex(index) ||
        sqlite3_exec(index.Db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return lines;
    Statement book(index.Db, "SELECT id, size, mtime FROM books WHERE name = ?1");
    if (book.Handle == nullptr)
        return lines;
    sqlite3_bind_text(book.Handle, 1, name.data(), int(name.size()), SQLITE_STATIC);
    if (sqlite3_step(book.Handle) != SQLITE_ROW)
        return lines;
    auto id = uint32_t(sqlite3_column_int64(book.Handle, 0));
    IndexedBook stamp{std::string(name), sqlite3_column_int64(book.Handle, 1),
                      sqlite3_column_int64(book.Handle, 2)};
    if (!Unchanged(stamp))
        return lines;
    Statement match(index.Db, "SELECT rowid FROM lines WHERE lines MATCH ?1"
                              " AND rowid BETWEEN ?2 AND ?3");
    if (match.Handle == nullptr)
        return lines;
    sqlite3_bind_text(match.Handle, 1, query.data(), int(query.size()), SQLITE_STATIC);
    sqlite3_bind_int64(match.Handle, 2, FullTextRowId(id, 0));
    sqlite3_bind_int64(match.Handle, 3, FullTextRowId(id, UINT32_MAX));
    while (lines.size() < MaxHitLines && sqlite3_step(match.Handle) == SQLITE_ROW)
        lines.push_back(FullTextLineOf(sqlite3_column_int64(match.Handle, 0)));
    return lines;
}
