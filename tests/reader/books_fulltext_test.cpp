#include <sqlite3.h>
#include <algorithm>
#include <cctype>
#include "library/fulltext.h"
#include "reader/books/fulltext_search.h"
#include "reader/books/menus.h"
#include "reader/books/search.h"
#include "tests/reader/books_fixture.h"
#include "tool/fulltext_update.h"

namespace {

// A book of `lines` numbered lines, with `words` put on the lines that `at` names.
std::string BookWith(int lines, const std::vector<std::pair<int, std::string>>& at)
{
    std::string bytes;
    for (int i = 1; i <= lines; ++i) {
        std::string line = "Line " + std::to_string(i);
        for (const auto& [number, words] : at)
            if (number == i)
                line += " " + words;
        bytes += line + "\r\n";
    }
    return bytes;
}

class FullTextTest : public BooksTest {
  protected:
    void SetUp() override
    {
        BooksTest::SetUp();
        Names = {"MOBY.TXT", "EMMA.TXT", "WAVES.TXT", "CAFE.TXT"};
        PutList("ALLBOOK", {"Moby", "Emma", "Waves", "Cafe"}, Names);
        PutList("Title", {"Moby Dick", "Emma", "The Waves", "Le Cafe"}, Names);
        PutFile("TEXT/MOBY.TXT",
                BookWith(60, {{25, "Call me Ishmael, said the whale."},
                              {33, "The WHALE dived near the ship."},
                              {40, "A whale: title: (NOT) OR AND ^start -minus"}}));
        // Longer, and saying it once: bm25 puts it after MOBY.TXT.
        PutFile("TEXT/EMMA.TXT", BookWith(300, {{5, "Not a whale here, only Mr. Knightley."}}));
        PutFile("TEXT/WAVES.TXT", BookWith(8, {{3, "The sun had not yet risen."}}));
        // CP437: "caf\x82" is "café"; the index folds the accent.
        PutFile("TEXT/CAFE.TXT", BookWith(4, {{2, "Au caf\x82 des gens: drop table books"}}));
    }

    static FullTextRun Index() { return UpdateFullTextIndex(); }

    static std::vector<std::string> Found(const std::string& words)
    {
        std::vector<BookHits> hits;
        EXPECT_TRUE(FindInBooks(words, hits)) << words;
        std::vector<std::string> names;
        for (const BookHits& book : hits)
            names.push_back(book.Name + ":" + std::to_string(book.Hits));
        return names;
    }

    std::vector<std::string> Names;
};

using Hits = std::vector<std::string>;

}   // namespace

TEST_F(FullTextTest, BooksThatSayTheWordsBestFirst)
{
    ASSERT_TRUE(Index().Problem.empty());
    EXPECT_EQ(Found("whale"), (Hits{"MOBY.TXT:3", "EMMA.TXT:1"}));
    EXPECT_EQ(Found("WHALE knightley"), (Hits{"EMMA.TXT:2"}));
    EXPECT_EQ(Found("\"the whale\""), (Hits{"MOBY.TXT:2"}));
    EXPECT_EQ(Found("\"whale dived\" ship"), (Hits{"MOBY.TXT:2"}));
    EXPECT_EQ(Found("wha*"), (Hits{"MOBY.TXT:3", "EMMA.TXT:1"}));
    EXPECT_EQ(Found("\"call me ish\"*"), (Hits{"MOBY.TXT:1"}));
    EXPECT_EQ(Found("cafe"), (Hits{"CAFE.TXT:1"}));
    EXPECT_EQ(Found("caf\x82"), (Hits{"CAFE.TXT:1"}));
    EXPECT_EQ(Found("tolstoy"), Hits{});
}

// Nothing the caller types is FTS5 or SQL syntax: each input is words, or nothing.
TEST_F(FullTextTest, HostileInputIsOnlyWords)
{
    ASSERT_TRUE(Index().Problem.empty());
    struct Case {
        const char* Input;
        Hits Expected;
    } cases[] = {
        {"near", {"MOBY.TXT:1"}},              // the word, not the operator
        {"whale NEAR ship", {"MOBY.TXT:5"}},   // three words, all said
        {"NEAR(whale ship)", {}},              // "near whale" as a phrase: no book says it
        {"whale OR tolstoy", {}},              // OR is a word the books lack
        {"or", {"MOBY.TXT:1"}},
        {"whale AND", {"MOBY.TXT:4"}},
        {"NOT whale", {"MOBY.TXT:4", "EMMA.TXT:2"}},
        {"title:", {"MOBY.TXT:1"}},
        {"text:whale", {}},   // no column filter: "text" is a word no book says
        {"^start", {"MOBY.TXT:1"}},
        {"-minus", {"MOBY.TXT:1"}},
        {"(", {}},
        {"\"", {}},
        {"\"\"", {}},
        {"\"unbalanced whale", {}},
        {"whale\"ship\"", {"MOBY.TXT:4"}},
        {"*", {}},
        {"***", {}},
        {"-*", {}},
        {"'); DROP TABLE books;--", {"CAFE.TXT:3"}},
        {"'\"; DELETE FROM facts; SELECT \"", {}},
        {"", {}},
        {"   ", {}},
        {".,;:!?", {}},
        {"\xCD\xCD\xCD", {}},   // box drawing: no letters
        {"NEAR/3", {}},
        {"{text}: whale", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Found(c.Input), c.Expected) << c.Input << " as " << FullTextQuery(c.Input);
    // The index is still whole after them.
    EXPECT_EQ(Found("whale"), (Hits{"MOBY.TXT:3", "EMMA.TXT:1"}));
}

TEST_F(FullTextTest, HitLinesAreThePagersLines)
{
    // A line past 255 bytes is cut where the reader cuts it; a lone LF stays inside a
    // line; the text ends at a Ctrl-Z.
    PutFile("TEXT/MOBY.TXT", "one\r\n" + std::string(300, 'x') +
                                 " whale\r\ntwo\nwhale\r\n"
                                 "\r\nthree whale\r\n\x1A whale\r\n");
    ASSERT_TRUE(Index().Problem.empty());
    EXPECT_EQ(HitLinesOf("MOBY.TXT", "whale"), (std::vector<uint32_t>{3, 5}));
    EXPECT_EQ(HitLinesOf("MOBY.TXT", "\"two whale\""), (std::vector<uint32_t>{3}));
    // A book changed since it was indexed gives no line at all, and leaves the list.
    PutFile("TEXT/EMMA.TXT", "whale\r\n" + BookWith(300, {}));
    EXPECT_EQ(HitLinesOf("EMMA.TXT", "whale"), std::vector<uint32_t>{});
    EXPECT_EQ(Found("whale"), (Hits{"MOBY.TXT:2"}));
}

TEST_F(FullTextTest, TheMenuOffersTheKeyOnlyWithAnIndex)
{
    // Without an index the menu is today's: F is no key of it.
    Keys("FQ");
    RunUntilHalt([] { SearchMenu(); });
    const std::string without = Sent();
    EXPECT_EQ(without.find("Search the books"), std::string::npos);
    ClearSent();
    Keys("Q");
    RunUntilHalt([] { SearchMenu(); });
    EXPECT_EQ(Sent(), without);
    // A damaged index is offered, and says so.
    PutFile("BOOKS/FULLTEXT.DB", "not a database at all");
    ClearSent();
    Keys("Fwhale\rx");
    RunUntilHalt([] { SearchMenu(); });
    EXPECT_NE(Sent().find("\x1b[2JSearch the books for what words: WHALE\r\nSorry, search by "
                          "text is not available.\r\nHave your sysop run SHELVER.EXE\r\n"),
              std::string::npos);
    EXPECT_EQ(LastKey, 0);
}

TEST_F(FullTextTest, NothingFoundSaysNotFound)
{
    ASSERT_TRUE(Index().Problem.empty());
    for (const char* words : {"tolstoy\r", "\"\"\r", "\r"}) {
        ClearSent();
        Keys(std::string("F") + words + "x");
        RunUntilHalt([] { SearchMenu(); });
        EXPECT_NE(Sent().find("\r\nNot found.\r\n"), std::string::npos) << words;
        EXPECT_FALSE(HostFileExists("BOOKS/TMP$1A2B.LST"));
        EXPECT_EQ(GetFile("BOOKS/TMP$1A2B.FNS"), "");
    }
}

TEST_F(FullTextTest, ACallerLandsOnTheLineAndSearchesOn)
{
    ASSERT_TRUE(Index().Problem.empty());
    CallerHasAnsi = true;
    // The first entry (the best) is chosen; Enter alone at the pager's search goes on to
    // the next line that says the words, and past the last one finds nothing.
    Keys("Fwhale\r\rS\rS\rS\rQN");
    EXPECT_EQ(RunUntilHalt([] { SearchMenu(); }), -1);
    const std::string& sent = Sent();
    EXPECT_NE(sent.find("   1. Moby Dick (3)\r\n   2. Emma (1)\r\n"), std::string::npos);
    EXPECT_EQ(GetFile("BOOKS/TMP$1A2B.FNS"), CrLfLines({"MOBY.TXT", "EMMA.TXT"}));
    EXPECT_FALSE(HostFileExists("BOOKS/TMP$1A2B.LST"));
    size_t first = sent.find("\x1b[1mLine 25 Call me Ishmael, said the whale.\x1b[K\r\n");
    ASSERT_NE(first, std::string::npos);
    // The page starts ten lines above, as the pager's own search shows a hit.
    EXPECT_NE(sent.rfind("\x1b[2J\x1b[0mLine 16\x1b[K\r\n", first), std::string::npos);
    size_t second = sent.find("\x1b[1mLine 33 The WHALE dived near the ship.\x1b[K", first);
    ASSERT_NE(second, std::string::npos);
    size_t third = sent.find("\x1b[1mLine 40 A whale:", second);
    ASSERT_NE(third, std::string::npos);
    EXPECT_NE(sent.find("Not found.", third), std::string::npos);
    EXPECT_EQ(GetFile("BOOKS/POPULAR.LOG"), "MOBY.TXT\r\n");
}

TEST_F(FullTextTest, APlainCallerSeesTheFoundPage)
{
    ASSERT_TRUE(Index().Problem.empty());
    Keys("F\"dived near\"\r1\rQN");
    RunUntilHalt([] { SearchMenu(); });
    size_t found = Sent().find("\r\nFound:\r\n\r\nLine 24\r\n");
    ASSERT_NE(found, std::string::npos);
    EXPECT_NE(Sent().find("Line 33 The WHALE dived near the ship.\r\n", found), std::string::npos);
}

// A phrase from the middle of a real book: the caller lands on the line where the book
// first says it.
TEST_F(FullTextTest, APhraseFromTheMiddleOfARealBook)
{
    std::string text = GetFile(SOURCE_DIR "/../shared/books/war_and_peace.txt");
    if (text.empty())
        GTEST_SKIP() << "the shared books are not beside this checkout";
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    std::string book;
    for (const std::string& line : lines)
        book += line + "\r\n";
    PutFile("TEXT/MOBY.TXT", book);
    // The book's words as a simple tokenizer sees them, each with its line.
    std::vector<std::pair<std::string, uint32_t>> tokens;
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string word;
        for (char c : lines[n] + " ") {
            if (std::isalnum(static_cast<unsigned char>(c)) ||
                static_cast<unsigned char>(c) >= 0x80) {
                word.push_back(char(std::tolower(static_cast<unsigned char>(c))));
            } else if (!word.empty()) {
                tokens.emplace_back(word, uint32_t(n + 1));
                word.clear();
            }
        }
    }
    // From the middle on, the first line of plain words that begins with six of them,
    // long ones (a line of sentence, not of a table).
    auto plainLine = [&](size_t k) {
        const std::string& line = lines[tokens[k].second - 1];
        size_t letters = 0;
        for (size_t j = k; j < k + 5; ++j)
            letters += tokens[j].first.size();
        return tokens[k].second == tokens[k + 5].second &&
               tokens[k - 1].second != tokens[k].second && letters >= 20 &&
               line.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ ") ==
                   std::string::npos;
    };
    size_t at = tokens.size() / 2;
    while (at + 6 < tokens.size() && !plainLine(at))
        ++at;
    ASSERT_LT(at + 6, tokens.size());
    std::string phrase;
    for (size_t k = at; k < at + 5; ++k)
        phrase += (phrase.empty() ? "" : " ") + tokens[k].first;
    // Where the book says it first (the phrase may also stand earlier, even across lines).
    uint32_t expected = 0;
    for (size_t i = 0; i + 5 <= tokens.size() && expected == 0; ++i) {
        bool same = true;
        for (size_t k = 0; k < 5 && same; ++k)
            same = tokens[i + k].first == tokens[at + k].first;
        if (same)
            expected = tokens[i].second;
    }
    ASSERT_TRUE(Index().Problem.empty());
    CallerHasAnsi = true;
    Keys("F\"" + phrase + "\"\r\rQN");
    RunUntilHalt([] { SearchMenu(); });
    EXPECT_NE(Sent().find("\x1b[1m" + lines[expected - 1] + "\x1b[K\r\n"), std::string::npos)
        << phrase << " on line " << expected;
    EXPECT_EQ(HitLinesOf("MOBY.TXT", "\"" + phrase + "\"").front(), expected);
}

// The order and the scores are bm25's, for one phrase as for more, also while the index
// still holds the row a changed book left behind (bm25 counts it among the rows that say
// the words).
TEST_F(FullTextTest, ScoresAreBm25sWithARowLeftBehind)
{
    ASSERT_TRUE(Index().Problem.empty());
    PutFile("TEXT/MOBY.TXT", BookWith(61, {{25, "Call me Ishmael, said the whale."},
                                           {33, "The WHALE dived near the ship."}}));
    FullTextRun changed = Index();
    ASSERT_FALSE(changed.Rebuilt);
    ASSERT_EQ(changed.Removed, 1u);
    auto bm25 = [](const std::string& words) {
        sqlite3* db = nullptr;
        EXPECT_EQ(OpenFullText("BOOKS/FULLTEXT.DB", false, false, db), SQLITE_OK);
        EXPECT_EQ(RegisterHitFunctions(db), SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT books.name, bm25(lines.lines) FROM lines CROSS JOIN books"
                           " ON books.id = lines.rowid WHERE lines.lines MATCH ?1"
                           " ORDER BY bm25(lines.lines)",
                           -1, &query, nullptr);
        const std::string match = FullTextQuery(words);
        sqlite3_bind_text(query, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        std::vector<std::pair<std::string, double>> scores;
        while (sqlite3_step(query) == SQLITE_ROW)
            scores.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)),
                                sqlite3_column_double(query, 1));
        sqlite3_finalize(query);
        sqlite3_close(db);
        return scores;
    };
    for (const char* words : {"whale", "\"the whale\"", "wha*", "whale ship", "the"}) {
        std::vector<BookHits> hits;
        ASSERT_TRUE(FindInBooks(words, hits)) << words;
        std::vector<std::pair<std::string, double>> scores;
        for (const BookHits& book : hits)
            scores.emplace_back(book.Name, book.Score);
        EXPECT_EQ(scores, bm25(words)) << words;
        EXPECT_FALSE(scores.empty()) << words;
    }
}
