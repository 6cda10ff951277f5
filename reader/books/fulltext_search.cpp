#include "reader/books/fulltext_search.h"
#include <sqlite3.h>
#include <algorithm>
#include <cstring>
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
// The read transaction begins before the first read, so that the layout, the books and
// their rows are read under one lock, taken once.
bool OpenIndex(Connection& index)
{
    return OpenFullText(HostPath(IndexPath()), false, false, index.Db) == SQLITE_OK &&
           sqlite3_exec(index.Db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
           IsFullTextLayout(index.Db) && RegisterHitFunctions(index.Db) == SQLITE_OK;
}

struct IndexedBook {
    std::string Name;
    int64_t Size = 0;
    int64_t Mtime = 0;
};

// True when the text is still the one the index read. The name is the one the lists
// give, which is the host's own but for case: the path as it stands is tried first, as
// HostPath would, and looked up only when it is not there.
bool Unchanged(const IndexedBook& book)
{
    const std::string dosPath = JoinPath(TextDir, book.Name);
    std::string exact = dosPath;
    std::replace(exact.begin(), exact.end(), '\\', '/');
    int64_t size = 0;
    int64_t mtime = 0;
    return (FileStamp(exact, size, mtime) || FileStamp(HostPath(dosPath), size, mtime)) &&
           size == book.Size && mtime == book.Mtime;
}

}   // namespace

bool FullTextIndexExists() { return FileExists(IndexPath()); }

// A question is asked again, on the index as it is then, when the first try fails: a
// reader that opened the index just before the tool renamed a new one over it sees the
// new file's journal beside its old one, which it may not touch.
constexpr int Tries = 3;

// One statement for a question: each row that says the words, with its book (none for
// the row of a book gone, or indexed again under a new number: such a row is not
// answered). `books` has a column named `lines` too.
constexpr const char* RankedMatch =
    "SELECT books.name, books.size, books.mtime, hitcount(lines.lines), bm25(lines.lines)"
    " FROM lines CROSS JOIN books ON books.id = lines.rowid WHERE lines.lines MATCH ?1";
// For one phrase, bm25 is reckoned here from each row's stats and the count of rows that
// say it, all of them (a row not answered counts as bm25 counts it): bm25 itself would
// first go through the index once more to count them.
constexpr const char* OnePhraseMatch =
    "SELECT books.name, books.size, books.mtime, hitstats(lines.lines)"
    " FROM lines LEFT JOIN books ON books.id = lines.rowid WHERE lines.lines MATCH ?1";

enum class Ranking { OnePhrase, Bm25 };

enum class Outcome { Answered, Unreadable, MorePhrases };

// MorePhrases when the words are more than one phrase: the question is to be asked again,
// ranked by bm25.
static Outcome FindOnce(const std::string& query, Ranking ranking, std::vector<BookHits>& found)
{
    found.clear();
    Connection index;
    if (!OpenIndex(index))
        return Outcome::Unreadable;
    if (query.empty())
        return Outcome::Answered;
    Statement match(index.Db, ranking == Ranking::OnePhrase ? OnePhraseMatch : RankedMatch);
    if (match.Handle == nullptr)
        return Outcome::Unreadable;
    sqlite3_bind_text(match.Handle, 1, query.data(), int(query.size()), SQLITE_STATIC);
    int rc = 0;
    IndexedBook book;
    std::vector<HitStats> stats;   // of each book found, for OnePhrase
    int64_t rowsSaying = 0;
    while ((rc = sqlite3_step(match.Handle)) == SQLITE_ROW) {
        HitStats row;
        if (ranking == Ranking::OnePhrase) {
            if (size_t(sqlite3_column_bytes(match.Handle, 3)) != sizeof row) {
                rc = SQLITE_ERROR;
                break;
            }
            std::memcpy(&row, sqlite3_column_blob(match.Handle, 3), sizeof row);
            if (row.Phrases != 1) {
                found.clear();
                return Outcome::MorePhrases;
            }
            ++rowsSaying;
            if (sqlite3_column_type(match.Handle, 0) == SQLITE_NULL)
                continue;
        }
        book.Name = reinterpret_cast<const char*>(sqlite3_column_text(match.Handle, 0));
        book.Size = sqlite3_column_int64(match.Handle, 1);
        book.Mtime = sqlite3_column_int64(match.Handle, 2);
        if (!Unchanged(book))
            continue;
        if (ranking == Ranking::OnePhrase) {
            found.push_back(BookHits{book.Name, uint32_t(row.Hits), 0});
            stats.push_back(row);
        } else {
            found.push_back(BookHits{book.Name, uint32_t(sqlite3_column_int(match.Handle, 3)),
                                     sqlite3_column_double(match.Handle, 4)});
        }
    }
    if (rc != SQLITE_DONE) {
        found.clear();
        return Outcome::Unreadable;
    }
    for (size_t i = 0; i < stats.size(); ++i)
        found[i].Score = OnePhraseBm25(stats[i], rowsSaying);
    std::stable_sort(found.begin(), found.end(),
                     [](const BookHits& a, const BookHits& b) { return a.Score < b.Score; });
    if (found.size() > MaxListEntries)
        found.resize(MaxListEntries);
    return Outcome::Answered;
}

bool FindInBooks(std::string_view words, std::vector<BookHits>& found)
{
    const std::string query = FullTextQuery(words);
    Ranking ranking = Ranking::OnePhrase;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        Outcome outcome = FindOnce(query, ranking, found);
        if (outcome == Outcome::MorePhrases) {
            ranking = Ranking::Bm25;
            outcome = FindOnce(query, ranking, found);
        }
        if (outcome == Outcome::Answered)
            return true;
    }
    return false;
}

// The line numbers (from 1) that hold the tokens at `offsets` (ascending), counting
// the tokens of the book's lines as the index counted them.
static std::vector<uint32_t> LinesOfOffsets(sqlite3* db, const std::string& name,
                                            const std::vector<uint32_t>& offsets)
{
    std::vector<uint32_t> lines;
    TokenCounter counter;
    TextFile file;
    if (OpenTokenCounter(db, counter) != SQLITE_OK ||
        OpenText(file, JoinPath(TextDir, name)) != 0) {
        CloseTokenCounter(counter);
        return lines;
    }
    std::string line;
    std::string utf8;
    uint64_t tokens = 0;   // before the line read last
    uint32_t number = 0;
    size_t next = 0;
    while (next < offsets.size() && lines.size() < MaxHitLines && !TextEof(file)) {
        if (ReadTextLine(file, line) != 0)
            break;
        ++number;
        utf8.clear();
        AppendIndexText(utf8, line);
        tokens += CountTokens(counter, utf8);
        if (offsets[next] >= tokens)
            continue;
        lines.push_back(number);
        while (next < offsets.size() && offsets[next] < tokens)
            ++next;
    }
    CloseText(file);
    CloseTokenCounter(counter);
    return lines;
}

// False when the index could not be read; `lines` empty when the book is not in it or
// changed since.
static bool HitLinesOnce(std::string_view name, const std::string& query,
                         std::vector<uint32_t>& lines)
{
    lines.clear();
    Connection index;
    if (!OpenIndex(index))
        return false;
    Statement book(index.Db, "SELECT id, size, mtime FROM books WHERE name = ?1");
    if (book.Handle == nullptr)
        return false;
    sqlite3_bind_text(book.Handle, 1, name.data(), int(name.size()), SQLITE_STATIC);
    int rc = sqlite3_step(book.Handle);
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE;
    int64_t id = sqlite3_column_int64(book.Handle, 0);
    IndexedBook stamp{std::string(name), sqlite3_column_int64(book.Handle, 1),
                      sqlite3_column_int64(book.Handle, 2)};
    if (!Unchanged(stamp))
        return true;
    Statement match(index.Db, "SELECT hitoffsets(lines) FROM lines WHERE lines MATCH ?1"
                              " AND rowid = ?2");
    if (match.Handle == nullptr)
        return false;
    sqlite3_bind_text(match.Handle, 1, query.data(), int(query.size()), SQLITE_STATIC);
    sqlite3_bind_int64(match.Handle, 2, id);
    rc = sqlite3_step(match.Handle);
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE;
    std::vector<uint32_t> offsets(size_t(sqlite3_column_bytes(match.Handle, 0)) / sizeof(uint32_t));
    if (!offsets.empty())
        std::memcpy(offsets.data(), sqlite3_column_blob(match.Handle, 0),
                    offsets.size() * sizeof(uint32_t));
    lines = LinesOfOffsets(index.Db, stamp.Name, offsets);
    return true;
}

std::vector<uint32_t> HitLinesOf(std::string_view name, std::string_view words)
{
    const std::string query = FullTextQuery(words);
    std::vector<uint32_t> lines;
    for (int attempt = 0; !query.empty() && attempt < Tries; ++attempt)
        if (HitLinesOnce(name, query, lines))
            break;
    return lines;
}
