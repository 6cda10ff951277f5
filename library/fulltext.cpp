#include "library/fulltext.h"
#include <sqlite3.h>
#include <sys/stat.h>
#include "platform/codepage/cp437.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

// unicode61 folds case and, with remove_diacritics 2, accents: "CAFE" finds "café" as
// CP437 writes it. The table's tokenizer reads the words through it, and the reader counts
// a line's tokens with it.
static constexpr const char* WordTokenizerName = "unicode61";
static const char* const WordTokenizerArguments[] = {"remove_diacritics", "2"};
// The table's own tokenizer: the words, and word pairs beside them (see below).
static constexpr const char* TokenizerName = "lectern_pairs";

std::string FullTextSchema()
{
    // The rows hold no text (content=''); their sizes stay for bm25.
    return "CREATE TABLE books(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
           " size INTEGER NOT NULL, mtime INTEGER NOT NULL, lines INTEGER NOT NULL);"
           "CREATE TABLE facts(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
           "INSERT INTO facts VALUES('live_lines', 0), ('dead_lines', 0), ('next_book', 1);"
           "CREATE VIRTUAL TABLE lines USING fts5(text, content='', tokenize='" +
           std::string(TokenizerName) + "');";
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

namespace {

// Word pairs. FTS5 matches a phrase from the position lists of its words, and a word such
// as "the" stands thousands of times in every book: a phrase that holds it would read a
// list as long as the library. So each pair of words whose first is one of these is also
// indexed as one token, at the first word's place (colocated: it takes no place of its
// own), and a phrase asks for the pairs in place of their words: "the old man" is the pair
// "the old" followed by "old" and "man", whose lists are short. Every place and every
// row's size stays the words' own, so the books, the counts, bm25 and the hit offsets are
// those the words alone give. The list is the most frequent words of English prose; a
// pair costs a few bytes of index at each of them.
constexpr std::string_view CommonWords[] = {"a",  "and", "he",   "i",   "in", "is",
                                            "it", "of",  "that", "the", "to", "was"};

// Asked of every word the books hold: most are longer than any common word, or begin
// with a letter none begins with.
constexpr size_t CommonWordMaxSize = 4;
constexpr uint32_t CommonInitials = [] {
    uint32_t letters = 0;
    for (std::string_view word : CommonWords)
        letters |= 1u << (word[0] - 'a');
    return letters;
}();

bool IsCommon(std::string_view word)
{
    if (word.size() > CommonWordMaxSize || word[0] < 'a' || word[0] > 'z' ||
        (CommonInitials & (1u << (word[0] - 'a'))) == 0)
        return false;
    return std::find(std::begin(CommonWords), std::end(CommonWords), word) != std::end(CommonWords);
}

// A pair's token: both words after a mark no word holds ('_' separates words), so no word
// is a pair, nor the prefix of one.
void PairToken(std::string& out, std::string_view first, std::string_view second)
{
    out.clear();
    out.reserve(first.size() + second.size() + 2);
    out += '_';
    out.append(first);
    out += '_';
    out.append(second);
}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

struct PairTokenizer {
    fts5_tokenizer Words{};
    Fts5Tokenizer* WordsTokenizer = nullptr;
};

// A text to index: each word as it comes, and a pair after a common word.
struct DocumentPass {
    void* Context = nullptr;
    TokenCallback Token = nullptr;
    std::string Previous;   // the last word, when it is a common one
    int PreviousStart = 0;
    bool PreviousCommon = false;
    std::string Pair;
};

int DocumentWord(void* context, int, const char* token, int size, int start, int end)
{
    auto& pass = *static_cast<DocumentPass*>(context);
    const std::string_view word(token, size_t(size));
    if (pass.PreviousCommon) {
        PairToken(pass.Pair, pass.Previous, word);
        const int rc = pass.Token(pass.Context, FTS5_TOKEN_COLOCATED, pass.Pair.data(),
                                  int(pass.Pair.size()), pass.PreviousStart, end);
        if (rc != SQLITE_OK)
            return rc;
    }
    pass.PreviousCommon = IsCommon(word);
    if (pass.PreviousCommon) {
        pass.Previous.assign(word);
        pass.PreviousStart = start;
    }
    return pass.Token(pass.Context, 0, token, size, start, end);
}

struct QueryWord {
    std::string Text;
    int Start = 0;
    int End = 0;
};

int CollectWord(void* context, int, const char* token, int size, int start, int end)
{
    static_cast<std::vector<QueryWord>*>(context)->push_back(
        QueryWord{std::string(token, size_t(size)), start, end});
    return SQLITE_OK;
}

// The words of one query string as the phrase FTS5 looks for: at each place the pair that
// starts there when its first word is common, else the word. A pair that ends on the last
// word stands for it (a prefix search asks for the pair's prefix, the same question).
int QueryPhrase(const std::vector<QueryWord>& words, void* context, TokenCallback token)
{
    std::string pair;
    for (size_t i = 0; i < words.size(); ++i) {
        const QueryWord& word = words[i];
        int rc = SQLITE_OK;
        if (i + 1 < words.size() && IsCommon(word.Text)) {
            PairToken(pair, word.Text, words[i + 1].Text);
            rc = token(context, 0, pair.data(), int(pair.size()), word.Start, words[i + 1].End);
            if (i + 2 == words.size())
                return rc;
        } else {
            rc = token(context, 0, word.Text.data(), int(word.Text.size()), word.Start, word.End);
        }
        if (rc != SQLITE_OK)
            return rc;
    }
    return SQLITE_OK;
}

// A row's text that begins with the mark (a byte AppendIndexText never writes) is the
// tokens of a text worked out before, each as a flags byte, a 4-byte length and its bytes.
constexpr char PreparedMark = '\x01';
constexpr size_t PreparedHeader = 1 + sizeof(uint32_t);

int AppendPrepared(void* context, int flags, const char* token, int size, int, int)
{
    auto& out = *static_cast<std::string*>(context);
    const auto length = uint32_t(size);
    char header[PreparedHeader];
    header[0] = char(flags & FTS5_TOKEN_COLOCATED);
    std::memcpy(header + 1, &length, sizeof length);
    out.append(header, sizeof header);
    out.append(token, size_t(size));
    return SQLITE_OK;
}

int ReplayPrepared(std::string_view text, void* context, TokenCallback token)
{
    size_t at = 1;
    while (at < text.size()) {
        uint32_t length = 0;
        if (text.size() - at < PreparedHeader)
            return SQLITE_ERROR;
        std::memcpy(&length, text.data() + at + 1, sizeof length);
        const int flags = text[at] == 0 ? 0 : FTS5_TOKEN_COLOCATED;
        at += PreparedHeader;
        if (text.size() - at < length)
            return SQLITE_ERROR;
        const int rc = token(context, flags, text.data() + at, int(length), 0, 0);
        if (rc != SQLITE_OK)
            return rc;
        at += length;
    }
    return SQLITE_OK;
}

int CreatePairs(void* context, const char**, int, Fts5Tokenizer** out)
{
    auto* api = static_cast<fts5_api*>(context);
    auto* pairs = new (std::nothrow) PairTokenizer;
    if (pairs == nullptr)
        return SQLITE_NOMEM;
    void* wordsContext = nullptr;
    int rc = api->xFindTokenizer(api, WordTokenizerName, &wordsContext, &pairs->Words);
    if (rc == SQLITE_OK) {
        const char* arguments[std::size(WordTokenizerArguments)];
        std::copy(std::begin(WordTokenizerArguments), std::end(WordTokenizerArguments), arguments);
        rc = pairs->Words.xCreate(wordsContext, arguments, int(std::size(arguments)),
                                  &pairs->WordsTokenizer);
    }
    if (rc != SQLITE_OK) {
        delete pairs;
        return rc;
    }
    *out = reinterpret_cast<Fts5Tokenizer*>(pairs);
    return SQLITE_OK;
}

void DeletePairs(Fts5Tokenizer* tokenizer)
{
    auto* pairs = reinterpret_cast<PairTokenizer*>(tokenizer);
    pairs->Words.xDelete(pairs->WordsTokenizer);
    delete pairs;
}

int TokenizePairs(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text, int size,
                  TokenCallback token)
{
    auto* pairs = reinterpret_cast<PairTokenizer*>(tokenizer);
    if ((flags & FTS5_TOKENIZE_QUERY) != 0) {
        std::vector<QueryWord> words;
        const int rc =
            pairs->Words.xTokenize(pairs->WordsTokenizer, &words, flags, text, size, CollectWord);
        return rc != SQLITE_OK ? rc : QueryPhrase(words, context, token);
    }
    if (size > 0 && text[0] == PreparedMark)
        return ReplayPrepared(std::string_view(text, size_t(size)), context, token);
    DocumentPass pass;
    pass.Context = context;
    pass.Token = token;
    return pairs->Words.xTokenize(pairs->WordsTokenizer, &pass, flags, text, size, DocumentWord);
}

fts5_tokenizer PairModule = {CreatePairs, DeletePairs, TokenizePairs};

}   // namespace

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
    // The table's tokenizer lives in this program: every connection brings its own.
    fts5_api* api = Fts5Api(db);
    rc = api != nullptr ? api->xCreateTokenizer(api, TokenizerName, api, &PairModule, nullptr)
                        : SQLITE_ERROR;
    if (rc == SQLITE_OK && write)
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

static void HitStatsOf(const Fts5ExtensionApi* fts, Fts5Context* context, sqlite3_context* result,
                       int, sqlite3_value**)
{
    HitStats stats;
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int rowTokens = 0;
    int hits = 0;
    int rc = fts->xRowCount(context, &rows);
    if (rc == SQLITE_OK)
        rc = fts->xColumnTotalSize(context, -1, &tokens);
    if (rc == SQLITE_OK)
        rc = fts->xColumnSize(context, -1, &rowTokens);
    if (rc == SQLITE_OK)
        rc = fts->xInstCount(context, &hits);
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    stats.Rows = rows;
    stats.Tokens = tokens;
    stats.RowTokens = rowTokens;
    stats.Hits = hits;
    stats.Phrases = fts->xPhraseCount(context);
    sqlite3_result_blob(result, &stats, sizeof stats, SQLITE_TRANSIENT);
}

double OnePhraseBm25(const HitStats& row, int64_t rowsSaying)
{
    // FTS5's own constants and steps, in its order, so that the double is the same.
    constexpr double K1 = 1.2;
    constexpr double B = 0.75;
    const double averageTokens = double(row.Tokens) / double(row.Rows);
    double idf = std::log((row.Rows - rowsSaying + 0.5) / (rowsSaying + 0.5));
    if (idf <= 0.0)
        idf = 1e-6;
    const double frequency = row.Hits;
    const double size = double(row.RowTokens);
    double score = 0.0;
    score +=
        idf * ((frequency * (K1 + 1.0)) / (frequency + K1 * (1 - B + B * size / averageTokens)));
    return -1.0 * score;
}

int RegisterHitFunctions(sqlite3* db)
{
    fts5_api* api = Fts5Api(db);
    if (api == nullptr)
        return SQLITE_ERROR;
    int rc = api->xCreateFunction(api, "hitcount", nullptr, HitCount, nullptr);
    if (rc == SQLITE_OK)
        rc = api->xCreateFunction(api, "hitoffsets", nullptr, HitOffsets, nullptr);
    if (rc == SQLITE_OK)
        rc = api->xCreateFunction(api, "hitstats", nullptr, HitStatsOf, nullptr);
    return rc;
}

int OpenTokenCounter(sqlite3* db, TokenCounter& counter)
{
    fts5_api* api = Fts5Api(db);
    if (api == nullptr)
        return SQLITE_ERROR;
    void* context = nullptr;
    fts5_tokenizer& module = counter.Module;
    int rc = api->xFindTokenizer(api, WordTokenizerName, &context, &module);
    if (rc != SQLITE_OK)
        return rc;
    Fts5Tokenizer* tokenizer = nullptr;
    const char* arguments[std::size(WordTokenizerArguments)];
    std::copy(std::begin(WordTokenizerArguments), std::end(WordTokenizerArguments), arguments);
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

void PrepareRowText(TokenCounter& words, std::string_view utf8, std::string& row)
{
    row.clear();
    row.push_back(PreparedMark);
    DocumentPass pass;
    pass.Context = &row;
    pass.Token = AppendPrepared;
    words.Module.xTokenize(words.Tokenizer, &pass, FTS5_TOKENIZE_DOCUMENT, utf8.data(),
                           int(utf8.size()), DocumentWord);
}
