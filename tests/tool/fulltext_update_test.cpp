/*
 * Runs UpdateFullTextIndex over a scratch library of twelve small books and checks both the counts
 * it reports and what the index then answers. The fixture writes the books and the five lists; a
 * test then changes files, runs the update again and asks for words through Answer, which opens
 * BOOKS/FULLTEXT.DB itself. What one run hands the next stands in the files of the scratch
 * directory, so the steps within a test build on each other and their order matters.
 */
#include <sqlite3.h>
#include <sys/stat.h>
#include <string>
#include <vector>
#include "library/fulltext.h"
#include "platform/files/dosfile.h"
#include "tests/library/library_fixture.h"
#include "tool/fulltext_update.h"

namespace {

// Twelve is large enough to show both ways of updating: one changed book is updated in place, six
// make the run build the index anew.
constexpr int BookCount = 12;

std::string BookName(int i) { return "B" + std::to_string(i) + ".TXT"; }

class FullTextUpdate : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::vector<std::string> names;
        std::vector<std::string> texts;
        for (int i = 0; i < BookCount; ++i) {
            names.push_back(BookName(i));
            texts.push_back("Book " + std::to_string(i));
            // The word common is in all the books and each mark number in one, so a query can
            // count the books or pick a single one.
            PutBook(i, "common words\r\nthe mark" + std::to_string(i) + " of this book\r\n");
        }
        for (const char* list : {"ALLBOOK", "Title", "Author", "Subject", "Category"}) {
            PutFile(std::string("BOOKS/") + list + ".LST", CrLfLines(texts));
            PutFile(std::string("BOOKS/") + list + ".FNS", CrLfLines(names));
        }
    }
    static void PutBook(int i, const std::string& text) { PutFile("TEXT/" + BookName(i), text); }

    // What the index answers, by asking SQLite as the reader does: the named books whose
    // row holds the word.
    static std::vector<std::string> Answer(const std::string& word)
    {
        sqlite3* db = nullptr;
        std::vector<std::string> names;
        EXPECT_EQ(OpenFullText("BOOKS/FULLTEXT.DB", false, false, db), SQLITE_OK);
        sqlite3_stmt* query = nullptr;
        // A row of lines has the id of its book as rowid, which ties the two tables together; the
        // fixed order lets a test compare with a plain list.
        EXPECT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT name FROM books WHERE id IN"
                                     " (SELECT rowid FROM lines WHERE lines MATCH ?1)"
                                     " ORDER BY name",
                                     -1, &query, nullptr),
                  SQLITE_OK);
        const std::string match = FullTextQuery(word);
        sqlite3_bind_text(query, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(query) == SQLITE_ROW)
            names.push_back(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
        // The statement goes first: sqlite3_close refuses a connection that still has one open.
        sqlite3_finalize(query);
        sqlite3_close(db);
        return names;
    }
    // Tells an update within the file from a new file put in its place: the first keeps the inode
    // number, the second gets another.
    static ino_t IndexInode()
    {
        struct stat st {};
        stat("BOOKS/FULLTEXT.DB", &st);
        return st.st_ino;
    }

    ScratchDir Scratch{"fulltext-update", ScratchDir::Enter::Yes};
};

using Names = std::vector<std::string>;

}   // namespace

TEST_F(FullTextUpdate, RunsReadOnlyWhatChanged)
{
    FullTextRun first = UpdateFullTextIndex();
    EXPECT_TRUE(first.Problem.empty()) << first.Problem;
    EXPECT_TRUE(first.Rebuilt);
    EXPECT_EQ(first.Indexed, uint32_t(BookCount));
    EXPECT_EQ(first.Books, uint32_t(BookCount));
    EXPECT_EQ(Answer("mark3"), Names{"B3.TXT"});
    EXPECT_FALSE(HostFileExists("BOOKS/TMP$TEXT.DB"));
    EXPECT_FALSE(HostFileExists("BOOKS/TMP$TEXW.DB"));
    const ino_t built = IndexInode();

    // A build that died left its files: the next run, with nothing to build, erases them.
    PutFile("BOOKS/TMP$TEXW.DB", "half a scratch index");
    PutFile("BOOKS/TMP$TEXT.DB", "half a new index");
    FullTextRun again = UpdateFullTextIndex();
    EXPECT_EQ(again.Indexed, 0u);
    EXPECT_FALSE(again.Rebuilt);
    EXPECT_FALSE(HostFileExists("BOOKS/TMP$TEXW.DB"));
    EXPECT_FALSE(HostFileExists("BOOKS/TMP$TEXT.DB"));

    // One book changed: it alone is read, into the same file.
    PutBook(3, "a new text, longer than the old one\r\n");
    FullTextRun changed = UpdateFullTextIndex();
    // A changed book counts in both numbers: its old row is removed and its new text indexed.
    EXPECT_EQ(changed.Indexed, 1u);
    EXPECT_EQ(changed.Removed, 1u);
    EXPECT_FALSE(changed.Rebuilt);
    EXPECT_EQ(IndexInode(), built);
    EXPECT_EQ(Answer("mark3"), Names{});
    EXPECT_EQ(Answer("longer"), Names{"B3.TXT"});
    // Book 3 lost the word with its new text: 12 - 1 = 11.
    EXPECT_EQ(Answer("common").size(), size_t(BookCount - 1));

    // A book no list names leaves; one whose text is gone leaves too.
    PutFile("BOOKS/ALLBOOK.FNS", "B1.TXT\r\nB2.TXT\r\nB3.TXT\r\n");
    for (const char* list : {"Title", "Author", "Subject", "Category"})
        PutFile(std::string("BOOKS/") + list + ".FNS", "B1.TXT\r\nB2.TXT\r\nB3.TXT\r\nB4.TXT\r\n");
    std::filesystem::remove("TEXT/B4.TXT");
    FullTextRun left = UpdateFullTextIndex();
    EXPECT_TRUE(left.Problem.empty()) << left.Problem;
    EXPECT_EQ(left.Books, 3u);
    // Book 3 is still indexed but no longer has the word. The parentheses keep the macro from
    // splitting the argument at the comma.
    EXPECT_EQ(Answer("common"), (Names{"B1.TXT", "B2.TXT"}));
}

TEST_F(FullTextUpdate, ManyChangesBuildItAnew)
{
    ASSERT_TRUE(UpdateFullTextIndex().Problem.empty());
    for (int i = 0; i < BookCount / 2; ++i)
        PutBook(i, "changed text " + std::to_string(i) + "\r\n");
    FullTextRun run = UpdateFullTextIndex();
    EXPECT_TRUE(run.Rebuilt);
    // A build reads all the books again, the six unchanged ones too.
    EXPECT_EQ(run.Indexed, uint32_t(BookCount));
    EXPECT_EQ(Answer("changed").size(), size_t(BookCount / 2));
    EXPECT_EQ(Answer("common").size(), size_t(BookCount - BookCount / 2));
}

// Whatever stands in the index's place, the run ends with a good index.
TEST_F(FullTextUpdate, ABadIndexIsBuiltAnew)
{
    struct Case {
        const char* What;
        void (*Spoil)();
    } cases[] = {
        {"missing", [] { std::filesystem::remove("BOOKS/FULLTEXT.DB"); }},
        {"not a database", [] { PutFile("BOOKS/FULLTEXT.DB", std::string(5000, 'x')); }},
        {"empty", [] { PutFile("BOOKS/FULLTEXT.DB", ""); }},
        {"cut in half",
         [] {
             std::filesystem::resize_file("BOOKS/FULLTEXT.DB",
                                          std::filesystem::file_size("BOOKS/FULLTEXT.DB") / 2);
         }},
        {"another layout",
         [] {
             sqlite3* db = nullptr;
             OpenFullText("BOOKS/FULLTEXT.DB", true, false, db);
             sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"the layout before word pairs",
         [] {
             // The same books, in a table that reads the words alone, as the index was
             // before it held pairs: it answers (its own tokenizer reads the questions),
             // but a phrase of common words the slow way.
             sqlite3* db = nullptr;
             sqlite3_open("BOOKS/FULLTEXT.DB", &db);
             // The schema text is edited in place, which SQLite allows with writable_schema on;
             // the rows stay as they were built.
             sqlite3_exec(db,
                          "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql ="
                          " replace(sql, 'lectern_pairs', 'unicode61 remove_diacritics 2')"
                          " WHERE name = 'lines'; PRAGMA writable_schema=OFF;"
                          " PRAGMA user_version=1;",
                          nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"another program's database",
         [] {
             // The foreign database has a table called books too, so finding that name proves
             // nothing about the layout.
             std::filesystem::remove("BOOKS/FULLTEXT.DB");
             sqlite3* db = nullptr;
             sqlite3_open("BOOKS/FULLTEXT.DB", &db);
             sqlite3_exec(db, "CREATE TABLE books(x); INSERT INTO books VALUES(1);", nullptr,
                          nullptr, nullptr);
             sqlite3_close(db);
         }},
    };
    for (const Case& c : cases) {
        // Each case starts from a good index, so the damage comes from Spoil.
        ASSERT_TRUE(UpdateFullTextIndex().Problem.empty()) << c.What;
        // The case's name makes the text new each time. One changed book alone would be updated in
        // place, so Rebuilt below is due to Spoil.
        PutBook(5, "a fifth book said this: " + std::string(c.What) + "\r\n");
        c.Spoil();
        FullTextRun run = UpdateFullTextIndex();
        EXPECT_TRUE(run.Problem.empty()) << c.What << ": " << run.Problem;
        EXPECT_TRUE(run.Rebuilt) << c.What;
        EXPECT_EQ(Answer("fifth"), Names{"B5.TXT"}) << c.What;
        EXPECT_EQ(Answer("common").size(), size_t(BookCount - 1)) << c.What;
        // A quoted phrase must match its words in sequence, so this checks that the new index
        // answers phrases as well as single words; just book 7 holds these three.
        EXPECT_EQ(Answer("\"the mark7 of\""), Names{"B7.TXT"}) << c.What;
    }
}

TEST_F(FullTextUpdate, ARunLeavesTheIndexToAnotherRunUpdatingIt)
{
    FileLock other;
    ASSERT_EQ(TryLockFileExclusive(other, "BOOKS\\TMP$TEXT.LCK"), 0);
    FullTextRun run = UpdateFullTextIndex();
    EXPECT_TRUE(run.Busy);
    // No index existed before, so a busy run that built one would show here.
    EXPECT_FALSE(HostFileExists("BOOKS/FULLTEXT.DB"));
    UnlockFile(other);
    EXPECT_TRUE(UpdateFullTextIndex().Rebuilt);
}

TEST_F(FullTextUpdate, ALibraryWithoutBooksGetsNoIndex)
{
    // The lists still name the twelve books; with no text behind them the run reports no problem
    // and writes no index.
    for (int i = 0; i < BookCount; ++i)
        std::filesystem::remove("TEXT/" + BookName(i));
    FullTextRun run = UpdateFullTextIndex();
    EXPECT_TRUE(run.Problem.empty());
    EXPECT_FALSE(HostFileExists("BOOKS/FULLTEXT.DB"));
}
