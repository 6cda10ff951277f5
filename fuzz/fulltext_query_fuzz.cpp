// The caller's words for the full-text search on any bytes: the FTS5 query made of them
// is always one FTS5 accepts (an error would mean some byte reached its syntax), and it
// runs on a real index without an error.
#include <sqlite3.h>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "library/fulltext.h"

namespace {

sqlite3_stmt* Match()
{
    static sqlite3_stmt* statement = [] {
        sqlite3* db = nullptr;
        sqlite3_stmt* prepared = nullptr;
        // Opened as the index is, with its tokenizer (the word pairs of "the whale").
        if (OpenFullText(":memory:", true, true, db) != SQLITE_OK ||
            sqlite3_exec(db, FullTextSchema().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(db,
                         "INSERT INTO lines(rowid, text) VALUES(1, 'near the whale or not'),"
                         " (2, 'title: ^ \"quoted\" (and) - * the end')",
                         nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db, "SELECT rowid FROM lines WHERE lines MATCH ?1", -1, &prepared,
                               nullptr) != SQLITE_OK)
            std::abort();
        return prepared;
    }();
    return statement;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string query = FullTextQuery(std::string_view(reinterpret_cast<const char*>(data), size));
    if (query.empty())
        return 0;
    sqlite3_stmt* match = Match();
    sqlite3_bind_text(match, 1, query.data(), int(query.size()), SQLITE_STATIC);
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(match);
    sqlite3_reset(match);
    if (rc != SQLITE_DONE)
        std::abort();
    return 0;
}
