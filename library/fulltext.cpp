#include "library/fulltext.h"
#include <sqlite3.h>
#include <sys/stat.h>
#include "platform/codepage/cp437.h"

// unicode61 folds case and, with remove_diacritics 2, accents: "CAFE" finds "café" as
// CP437 writes it. The rows hold no text (content=''); their sizes stay for bm25.
const char* const FullTextSchema =
    "CREATE TABLE books(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
    " size INTEGER NOT NULL, mtime INTEGER NOT NULL, lines INTEGER NOT NULL);"
    "CREATE TABLE facts(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT INTO facts VALUES('live_lines', 0), ('dead_lines', 0), ('next_book', 1);"
    "CREATE VIRTUAL TABLE lines USING fts5(text, content='',"
    " tokenize='unicode61 remove_diacritics 2');";

void AppendIndexText(std::string& out, std::string_view cp437)
{
    for (char c : cp437) {
        auto byte = uint8_t(c);
        if (byte < 0x80)
            out.push_back(c);   // the glyphs of C0 are no letters: any separator will do
        else
            out.append(Cp437ToUtf8(byte));
    }
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One part of the query: the text between quotes (or a bare word) as an FTS5 string.
void AppendPart(std::string& query, std::string_view body, bool prefix)
{
    // A part of punctuation alone tokenizes to nothing; as a prefix it would ask FTS5
    // for every token, so it is dropped before it gets there.
    bool searchable = false;
    for (char c : body) {
        auto byte = uint8_t(c);
        if ((byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') ||
            byte >= 0x80)
            searchable = true;
    }
    if (!searchable)
        return;
    std::string text;
    AppendIndexText(text, body);
    if (!query.empty())
        query.push_back(' ');
    query.push_back('"');
    for (char c : text) {
        if (c == '"')
            query.push_back('"');
        query.push_back(c);
    }
    query.push_back('"');
    if (prefix)
        query.append(" *");
}

}   // namespace

std::string FullTextQuery(std::string_view words)
{
    std::string query;
    size_t i = 0;
    while (i < words.size()) {
        if (IsBlank(words[i])) {
            ++i;
            continue;
        }
        std::string_view body;
        bool prefix = false;
        if (words[i] == '"') {
            size_t end = words.find('"', i + 1);
            if (end == std::string_view::npos)
                end = words.size();
            body = words.substr(i + 1, end - i - 1);
            i = end + 1;
            if (i < words.size() && words[i] == '*') {
                prefix = true;
                ++i;
            }
        } else {
            size_t end = i;
            while (end < words.size() && !IsBlank(words[end]) && words[end] != '"')
                ++end;
            body = words.substr(i, end - i);
            i = end;
            while (!body.empty() && body.back() == '*') {
                body.remove_suffix(1);
                prefix = true;
            }
        }
        AppendPart(query, body, prefix);
    }
    return query;
}

bool FileStamp(const std::string& hostPath, int64_t& size, int64_t& mtime)
{
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = int64_t(st.st_size);
    mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

int OpenFullText(const std::string& hostPath, bool write, bool create, sqlite3*& db)
{
    int flags = write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    if (create)
        flags |= SQLITE_OPEN_CREATE;
    // The connection is used by one thread at a time; a shared cache would share locks.
    flags |= SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    int rc = sqlite3_open_v2(hostPath.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_extended_result_codes(db, 1);
    // A writer holds the file only to commit a run's changes, or not at all while it
    // builds a new file: a reader waits at most this long.
    sqlite3_busy_timeout(db, 5000);
    if (write)
        rc = sqlite3_exec(db, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    return rc;
}

static int32_t PragmaValue(sqlite3* db, const char* sql, bool& ok)
{
    sqlite3_stmt* statement = nullptr;
    int32_t value = 0;
    ok = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
         sqlite3_step(statement) == SQLITE_ROW;
    if (ok)
        value = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

bool IsFullTextLayout(sqlite3* db)
{
    bool ok = false;
    if (PragmaValue(db, "PRAGMA application_id", ok) != FullTextApplicationId || !ok)
        return false;
    return PragmaValue(db, "PRAGMA user_version", ok) == FullTextLayout && ok;
}
