#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <set>
#include <string>
#include <vector>
#include <gtest/gtest.h>
#include "reader/books/fulltext_search.h"
#include "reader/session/state.h"
#include "tests/library/library_fixture.h"
#include "tests/support/process_io.h"

extern char** environ;

namespace {

constexpr int BookCount = 40;
constexpr int Readers = 6;
constexpr int UpdateRounds = 8;

std::string BookName(int i) { return "B" + std::to_string(i) + ".TXT"; }

// Every version of every book says "common" twice, on lines 1 and 3.
void PutBook(int i, int version)
{
    PutFile("TEXT/" + BookName(i),
            "common words\r\nversion " + std::to_string(version) + " of book " + std::to_string(i) +
                std::string(size_t(version % 7) * 10, '.') + "\r\ncommon again\r\n");
}

bool RunShelver()
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env = {"LECTERN_CONSOLE=stream"};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("LECTERN_", 0) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char program[] = SHELVER_BIN;
    char automatic[] = "/A";
    char* argv[] = {program, automatic, nullptr};
    pid_t pid = 0;
    bool started = posix_spawn(&pid, SHELVER_BIN, &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The updater: rounds of one book changed (an update in place) and half of them changed
// (a new index renamed over the old one), each followed by a SHELVER run.
int Update()
{
    int failures = 0;
    for (int round = 1; round <= UpdateRounds; ++round) {
        if (round % 2 == 0) {
            for (int i = 0; i < BookCount / 2; ++i)
                PutBook((i + round) % BookCount, round);
        } else {
            PutBook(round % BookCount, round);
        }
        failures += RunShelver() ? 0 : 1;
    }
    PutFile("STOP", "");
    return failures;
}

// A node asking at once: every answer is whole and right, or leaves out a book that
// changed since the index read it; never an error.
int Ask()
{
    int wrong = 0;
    int asked = 0;
    std::set<std::string> known;
    for (int i = 0; i < BookCount; ++i)
        known.insert(BookName(i));
    while (access("STOP", F_OK) != 0 || asked == 0) {
        std::vector<BookHits> found;
        ++asked;
        if (!FindInBooks("common", found)) {
            ++wrong;
            continue;
        }
        for (const BookHits& book : found)
            wrong += known.count(book.Name) == 1 && book.Hits == 2 ? 0 : 1;
        if (!found.empty()) {
            std::vector<uint32_t> lines = HitLinesOf(found.front().Name, "common");
            wrong += lines.empty() || lines == std::vector<uint32_t>{1, 3} ? 0 : 1;
        }
    }
    return wrong == 0 ? 0 : 1;
}

}   // namespace

TEST(FullTextNodes, ManyNodesAskWhileTheToolUpdates)
{
    ScratchDir scratch("fulltext-nodes", ScratchDir::Enter::Yes);
    std::vector<std::string> names;
    for (int i = 0; i < BookCount; ++i) {
        names.push_back(BookName(i));
        PutBook(i, 0);
    }
    for (const char* list : {"ALLBOOK", "Title", "Author", "Subject", "Category"}) {
        PutFile(std::string("BOOKS/") + list + ".LST", CrLfLines(names));
        PutFile(std::string("BOOKS/") + list + ".FNS", CrLfLines(names));
    }
    ASSERT_TRUE(RunShelver());
    ListDir = "BOOKS";
    TextDir = "TEXT";
    EXPECT_TRUE(
        RunAtOnceInChildren(1 + Readers, [](int index) { return index == 0 ? Update() : Ask(); }));
    // After the last run every book is answered again.
    std::vector<BookHits> found;
    ASSERT_TRUE(FindInBooks("common", found));
    EXPECT_EQ(found.size(), size_t(BookCount));
}
