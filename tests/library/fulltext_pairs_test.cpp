#include <sqlite3.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "library/fulltext.h"

namespace {

// The rows of the tables: common words at a row's start and end, side by side, across
// line breaks, a common word that ends the row (no word follows it), and a word longer
// than a byte can count.
const std::string Texts[] = {
    "The old man and the sea.\nOf the sea he said nothing; the old man slept.",
    "It was a dark night, and the old\nman was in the house of the king.",
    "a a a man of the sea, of the the sea\nthe",
    "Nothing common here: whales, ships, harpoons.",
    "In the beginning was the word, and the word was with the old man of",
    "the " + std::string(300, 'x') + " of a",
};

struct Answer {
    int64_t Row = 0;
    double Score = 0;
    int Hits = 0;
    std::vector<uint32_t> Offsets;
    bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& answer, std::ostream* out)
{
    *out << "row " << answer.Row << " bm25 " << answer.Score << " hits " << answer.Hits;
}

// The index's own table beside one of the words alone, as the index read them before it
// held pairs, and the index's table again with its rows' tokens worked out before they
// went in, as the tool puts books in: whatever a caller asks, all answer alike.
class FullTextPairs : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(OpenFullText(":memory:", true, true, Db), SQLITE_OK);
        ASSERT_EQ(RegisterHitFunctions(Db), SQLITE_OK);
        ASSERT_EQ(Exec(FullTextSchema()), SQLITE_OK) << sqlite3_errmsg(Db);
        ASSERT_EQ(Exec("CREATE VIRTUAL TABLE words USING fts5(text, content='',"
                       " tokenize='unicode61 remove_diacritics 2')"),
                  SQLITE_OK);
        ASSERT_EQ(Exec("CREATE VIRTUAL TABLE prepared USING fts5(text, content='',"
                       " tokenize='lectern_pairs')"),
                  SQLITE_OK);
        TokenCounter words;
        ASSERT_EQ(OpenTokenCounter(Db, words), SQLITE_OK);
        int64_t row = 0;
        for (const std::string& text : Texts) {
            ++row;
            std::string prepared;
            PrepareRowText(words, text, prepared);
            for (const char* table : {"lines", "words", "prepared"}) {
                sqlite3_stmt* insert = nullptr;
                const std::string sql =
                    std::string("INSERT INTO ") + table + "(rowid, text) VALUES(?1, ?2)";
                ASSERT_EQ(sqlite3_prepare_v2(Db, sql.c_str(), -1, &insert, nullptr), SQLITE_OK);
                const std::string& bound = std::string(table) == "prepared" ? prepared : text;
                sqlite3_bind_int64(insert, 1, row);
                sqlite3_bind_text(insert, 2, bound.data(), int(bound.size()), SQLITE_STATIC);
                EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(Db);
                sqlite3_finalize(insert);
            }
        }
        CloseTokenCounter(words);
    }
    void TearDown() override { sqlite3_close(Db); }

    int Exec(const std::string& sql)
    {
        return sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr);
    }

    std::vector<Answer> Ask(const char* table, const std::string& words)
    {
        const std::string sql = std::string("SELECT rowid, bm25(") + table + "), hitcount(" +
                                table + "), hitoffsets(" + table + ") FROM " + table + " WHERE " +
                                table + " MATCH ?1 ORDER BY rowid";
        sqlite3_stmt* query = nullptr;
        std::vector<Answer> answers;
        EXPECT_EQ(sqlite3_prepare_v2(Db, sql.c_str(), -1, &query, nullptr), SQLITE_OK);
        const std::string match = FullTextQuery(words);
        sqlite3_bind_text(query, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        int rc = 0;
        while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
            Answer answer;
            answer.Row = sqlite3_column_int64(query, 0);
            answer.Score = sqlite3_column_double(query, 1);
            answer.Hits = sqlite3_column_int(query, 2);
            answer.Offsets.resize(size_t(sqlite3_column_bytes(query, 3)) / sizeof(uint32_t));
            if (!answer.Offsets.empty())
                std::memcpy(answer.Offsets.data(), sqlite3_column_blob(query, 3),
                            answer.Offsets.size() * sizeof(uint32_t));
            answers.push_back(answer);
        }
        EXPECT_EQ(rc, SQLITE_DONE) << words << ": " << sqlite3_errmsg(Db);
        sqlite3_finalize(query);
        return answers;
    }

    sqlite3* Db = nullptr;
};

}   // namespace

// The pairs change how fast a phrase is found, never what is found: the same rows, the
// same bm25 to the last bit, the same counts and the same offsets (the line a book opens
// at) as the words alone give.
TEST_F(FullTextPairs, AnswersAreThoseOfTheWordsAlone)
{
    struct Case {
        const char* Words;
        size_t Rows;   // how many rows say it, so that no case compares two empty answers
    } cases[] = {
        {"the", 5},
        {"\"the old man\"", 3},
        {"\"old man\"", 3},
        {"\"the old\"", 3},
        {"\"of the\"", 3},
        {"\"man of the\"", 1},
        {"\"of the sea\"", 2},
        {"\"the the\"", 1},
        {"\"a a\"", 1},
        {"\"a a a man\"", 1},
        {"\"sea the\"", 1},   // a common word last, after one that is not
        {"\"old man of\"", 1},
        {"\"it was a dark\"", 1},
        {"\"and the old man\"", 1},
        {"\"the old\"*", 3},
        {"\"the o\"*", 3},
        {"\"man of th\"*", 1},
        {"th*", 5},
        {"\"in the\" word", 1},
        {"\"the sea\" \"the old\"", 1},
        {"\"of the king\" \"was in the house\"", 1},
        {"\"the whales\"", 0},
        {"xx*", 1},
        {"\"of a\"", 1},
    };
    for (const Case& c : cases) {
        const std::vector<Answer> words = Ask("words", c.Words);
        EXPECT_EQ(words.size(), c.Rows) << c.Words;
        EXPECT_EQ(Ask("lines", c.Words), words) << c.Words << " as " << FullTextQuery(c.Words);
        EXPECT_EQ(Ask("prepared", c.Words), words) << c.Words;
    }
}

// A question of one phrase is ranked from hitstats and the count of rows that say it:
// the same double bm25 gives, for a rare phrase, a common one (whose weight FTS5 holds
// at its floor) and a prefix.
TEST_F(FullTextPairs, OnePhraseRankingIsBm25s)
{
    for (const char* words : {"the", "\"the old man\"", "harpoons", "\"man of th\"*", "sea"}) {
        sqlite3_stmt* query = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(Db,
                                     "SELECT bm25(lines), hitstats(lines) FROM lines"
                                     " WHERE lines MATCH ?1",
                                     -1, &query, nullptr),
                  SQLITE_OK);
        const std::string match = FullTextQuery(words);
        sqlite3_bind_text(query, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::pair<double, HitStats>> rows;
        while (sqlite3_step(query) == SQLITE_ROW) {
            HitStats stats;
            ASSERT_EQ(size_t(sqlite3_column_bytes(query, 1)), sizeof stats);
            std::memcpy(&stats, sqlite3_column_blob(query, 1), sizeof stats);
            rows.emplace_back(sqlite3_column_double(query, 0), stats);
        }
        sqlite3_finalize(query);
        ASSERT_FALSE(rows.empty()) << words;
        for (const auto& [bm25, stats] : rows) {
            EXPECT_EQ(stats.Phrases, 1) << words;
            EXPECT_EQ(OnePhraseBm25(stats, int64_t(rows.size())), bm25) << words;
        }
    }
}
