// The full-text index of the library's books: one SQLite database beside the lists,
// kept by the tool, asked by the reader. What both sides must agree on lives here: the
// file's name and layout, how a book's line becomes text the tokenizer reads, how a
// line is numbered in the index, and how a caller's words become an FTS5 query.
//
// The index holds each line of each book as one row of a contentless FTS5 table (no
// copy of the text is stored): the row number is the book's number times 2^32 plus the
// line number, so a hit names its book and its line, and a book's hits come together.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

// In the list directory.
constexpr std::string_view FullTextFileName = "FULLTEXT.DB";
// A full rebuild is written here, then renamed over the index.
constexpr std::string_view FullTextNewFileName = "TMP$TEXT.DB";

// PRAGMA application_id and user_version of a file of this layout: an index of any
// other layout (or no index at all) is rebuilt by the tool and not read by the reader.
constexpr int32_t FullTextApplicationId = 0x4C544654;   // "LTFT"
constexpr int32_t FullTextLayout = 1;

// The tables: `books` names each indexed book (its number, the list's file name, the
// size and modification time it was indexed at, its line count), `facts` the index's
// running counts (lines still answered and lines left behind by books that changed or
// left, which are dropped by the next full rebuild), `lines` the FTS5 table.
extern const char* const FullTextSchema;

inline int64_t FullTextRowId(uint32_t book, uint32_t line)
{
    return int64_t((uint64_t(book) << 32) | line);
}
inline uint32_t FullTextBookOf(int64_t rowId) { return uint32_t(uint64_t(rowId) >> 32); }
inline uint32_t FullTextLineOf(int64_t rowId) { return uint32_t(uint64_t(rowId)); }

// A CP437 line (as ReadTextLine gives it) as UTF-8 for the tokenizer: each byte's glyph.
// The caller's words pass through the same mapping, so both sides tokenize alike.
void AppendIndexText(std::string& out, std::string_view cp437);

// The caller's words (CP437) as an FTS5 query: every word and every "double-quoted
// phrase" becomes an FTS5 string, inner quotes doubled, so nothing typed is FTS5 syntax;
// a word (or phrase) ending in "*" keeps that as a prefix search. The parts are ANDed.
// Empty when nothing searchable is left.
std::string FullTextQuery(std::string_view words);

// The size and modification time (nanoseconds) of a host file; false when missing.
bool FileStamp(const std::string& hostPath, int64_t& size, int64_t& mtime);

// Opens the index at `hostPath` read-only or for writing (created when `create`), with
// the rollback journal in DELETE mode, never WAL: WAL needs shared memory that every
// process on every host can map, which a network file system does not give. Returns an
// SQLite result code; `db` is set (to be closed) whatever the result.
int OpenFullText(const std::string& hostPath, bool write, bool create, sqlite3*& db);
// True when the open database is an index of this layout.
bool IsFullTextLayout(sqlite3* db);
