#include "library/fulltext.h"
#include <sqlite3.h>
#include <sys/stat.h>
#include "platform/codepage/cp437.h"

#include <algorithm>
#include <vector>

// unicode61 folds case and, with remove_diacritics 2, accents: "CAFE" finds "café" as
// CP437 writes it. The table and the reader's own tokenizer use it alike.
static constexpr const char* TokenizerName = "unicode61";
static const char* const TokenizerArguments[] = {"remove_diacritics", "2"};

std::string FullTextSchema()
{
    std::string tokenize = TokenizerName;
    for (const char* argument : TokenizerArguments)
        tokenize.append(" ").append(argument);
    // The rows hold no text (content=''); their sizes stay for bm25.
    return "CREATE TABLE books(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
           " size INTEGER NOT NULL, mtime INTEGER NOT NULL, lines INTEGER NOT NULL);"
           "CREATE TABLE facts(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
           "INSERT INTO facts VALUES('live_lines', 0), ('dead_lines', 0), ('next_book', 1);"
           "CREATE VIRTUAL TABLE lines USING fts5(text, content='', tokenize='" +
           tokenize + "');";
}

void AppendIndexText(std::string& out, std::string_view cp437)
{
    for (char c : cp437) {
        auto byte = uint8_t(c);
        if (byte < 0x20)
            out.push_back(' ');   // the glyphs of C0 are no letters, and a NUL ends a query
        else if (byte < 0x80)
            out.push_back(c);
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

static fts5_api* Fts5Api(sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return api;
}

static void HitCount(const Fts5ExtensionApi* fts, Fts5Context* context, sqlite3_context* result,
                     int, sqlite3_value**)
{
    int count = 0;
    int rc = fts->xInstCount(context, &count);
    if (rc != SQLITE_OK)
        sqlite3_result_error_code(result, rc);
    else
        sqlite3_result_int(result, count);
}

static void HitOffsets(const Fts5ExtensionApi* fts, Fts5Context* context, sqlite3_context* result,
                       int, sqlite3_value**)
{
    int count = 0;
    int rc = fts->xInstCount(context, &count);
    std::vector<uint32_t> offsets;
    for (int i = 0; rc == SQLITE_OK && i < count; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        rc = fts->xInst(context, i, &phrase, &column, &offset);
        offsets.push_back(uint32_t(offset));
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    sqlite3_result_blob64(result, offsets.data(), offsets.size() * sizeof(uint32_t),
                          SQLITE_TRANSIENT);
}

int RegisterHitFunctions(sqlite3* db)
{
    fts5_api* api = Fts5Api(db);
    if (api == nullptr)
        return SQLITE_ERROR;
    int rc = api->xCreateFunction(api, "hitcount", nullptr, HitCount, nullptr);
    if (rc == SQLITE_OK)
        rc = api->xCreateFunction(api, "hitoffsets", nullptr, HitOffsets, nullptr);
    return rc;
}

int OpenTokenCounter(sqlite3* db, TokenCounter& counter)
{
    fts5_api* api = Fts5Api(db);
    if (api == nullptr)
        return SQLITE_ERROR;
    void* context = nullptr;
    fts5_tokenizer& module = counter.Module;
    int rc = api->xFindTokenizer(api, TokenizerName, &context, &module);
    if (rc != SQLITE_OK)
        return rc;
    Fts5Tokenizer* tokenizer = nullptr;
    const char* arguments[std::size(TokenizerArguments)];
    std::copy(std::begin(TokenizerArguments), std::end(TokenizerArguments), arguments);
    rc = module.xCreate(context, arguments, int(std::size(arguments)), &tokenizer);
    if (rc != SQLITE_OK)
        return rc;
    counter.Tokenizer = tokenizer;
    return SQLITE_OK;
}

void CloseTokenCounter(TokenCounter& counter)
{
    if (counter.Tokenizer != nullptr)
        counter.Module.xDelete(counter.Tokenizer);
    counter = TokenCounter{};
}

static int CountToken(void* context, int, const char*, int, int, int)
{
    ++*static_cast<uint32_t*>(context);
    return SQLITE_OK;
}

uint32_t CountTokens(TokenCounter& counter, std::string_view utf8)
{
    uint32_t count = 0;
    counter.Module.xTokenize(counter.Tokenizer, &count, FTS5_TOKENIZE_DOCUMENT, utf8.data(),
                             int(utf8.size()), CountToken);
    return count;
}
