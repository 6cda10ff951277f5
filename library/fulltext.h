// The full-text index of the library's books: one SQLite database beside the lists,
// kept by the tool, asked by the reader. What both sides must agree on lives here: the
// file's name and layout, how a book's line becomes text the tokenizer reads, how a
// line is numbered in the index, and how a caller's words become an FTS5 query.
//
// The index holds each book as one row of a contentless FTS5 table (no copy of the text
// is stored), its row number the book's number. The row's text is the book's lines, as
// the line reader reads them, joined by line feeds (which the tokenizer takes for a
// separator): the token offsets FTS5 gives for a hit are counted from the book's first
// token, and the same word tokenizer run over the book's lines one by one tells which
// line holds that token. Beside its words, the row holds pairs of words that begin with a
// common word, so that a phrase of common words is found from short lists.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <sqlite3.h>

// In the list directory.
constexpr std::string_view FullTextFileName = "FULLTEXT.DB";
// A full rebuild is written here, then renamed over the index.
constexpr std::string_view FullTextNewFileName = "TMP$TEXT.DB";
// Where a full rebuild gathers the index before it is copied, compacted, to the new file.
constexpr std::string_view FullTextScratchFileName = "TMP$TEXW.DB";

// PRAGMA application_id and user_version of a file of this layout: an index of any
// other layout (or no index at all) is rebuilt by the tool and not read by the reader.
constexpr int32_t FullTextApplicationId = 0x4C544654;   // "LTFT"
constexpr int32_t FullTextLayout = 2;

// The tables: `books` names each indexed book (its number, the list's file name, the
// size and modification time it was indexed at, its line count), `facts` the index's
// running counts (lines still answered and lines left behind by books that changed or
// left, which are dropped by the next full rebuild), `lines` the FTS5 table.
std::string FullTextSchema();

// What separates a book's lines in its row.
constexpr char FullTextLineBreak = '\n';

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

// Opens the index at `hostPath` read-only or for writing (created when `create`), its
// tokenizer registered on the connection, with the rollback journal in DELETE mode, never WAL: WAL
// needs shared memory that every process on every host can map, which a network file system does
// not give. Returns an SQLite result code; `db` is set (to be closed) whatever the result.
int OpenFullText(const std::string& hostPath, bool write, bool create, sqlite3*& db);
// True when the open database is an index of this layout.
bool IsFullTextLayout(sqlite3* db);

// Two auxiliary functions for a query on the index: hitcount(lines), the number of
// phrase instances in the row, and hitoffsets(lines), a blob of the token offsets
// (uint32_t, ascending, no repeats) where an instance begins.
// A third, hitstats(lines), gives as a HitStats blob what bm25 reads of the row and of
// the table, so that a question of one phrase is ranked without the second pass over the
// index that bm25 makes to count the rows saying the phrase: the caller counts them as
// they come.
int RegisterHitFunctions(sqlite3* db);

struct HitStats {
    int64_t Rows = 0;        // of the table
    int64_t Tokens = 0;      // of the table
    int64_t RowTokens = 0;   // of this row
    int32_t Hits = 0;        // phrase instances in this row
    int32_t Phrases = 0;     // of the query
};
// The bm25 of a row for a query of one phrase that `rowsSaying` rows of the table say:
// the score FTS5's bm25(lines) gives it, to the last bit.
double OnePhraseBm25(const HitStats& row, int64_t rowsSaying);

// The index's word tokenizer, run over one text at a time outside a query: counts its
// words (the places of the row; pairs take none), or works out a row's tokens. Each
// thread uses one of its own.
struct TokenCounter {
    Fts5Tokenizer* Tokenizer = nullptr;
    fts5_tokenizer Module{};
};
int OpenTokenCounter(sqlite3* db, TokenCounter& counter);
void CloseTokenCounter(TokenCounter& counter);
// The tokens the index would see in `utf8`.
uint32_t CountTokens(TokenCounter& counter, std::string_view utf8);
// The text of a row for `utf8` whose tokens (its words and pairs) are worked out here, by
// this word tokenizer, so that a thread of its own can do it while the row before goes
// in: the table's tokenizer takes them as they stand. The row is indexed as `utf8` is.
void PrepareRowText(TokenCounter& words, std::string_view utf8, std::string& row);
