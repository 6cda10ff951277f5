// SHELVER killed at random moments while it rewrites lists and a book: every list and
// the book are afterwards whole, in one of the states the run passes through.
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include "tests/tool/tool_support.h"

using namespace tooltest;

namespace {

const char* const Lists[] = {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"};

void MakeLibrary(const LibraryDir& dir, const std::string& book)
{
    dir.MakeDirs({"MARKS"});
    for (const char* list : Lists) {
        std::string texts;
        std::string names;
        for (int i = 700; i >= 1; --i) {
            texts += std::string(list) + " entry " + std::to_string(i) + "\r\n";
            names += "B" + std::to_string(i) + ".TXT\r\n";
        }
        dir.WriteList(list, texts, names);
    }
    std::string log;
    for (int i = 0; i < 200000; ++i)
        log += "B" + std::to_string(i % 997) + ".TXT\r\n";
    dir.Write("BOOKS/POPULAR.LOG", log);
    dir.Write("TEXT/NEWBOOK.TXT", book);
}

std::string UnixBook()
{
    std::string book;
    for (int i = 0; i < 60000; ++i)
        book += "Line " + std::to_string(i) + " of a book with Unix line ends.\n";
    book += std::string(120, 'w') + "\n" + "the end\n";
    return book;
}

std::string AddCr(const std::string& text)
{
    std::string dos;
    for (char c : text) {
        if (c == '\n')
            dos.push_back('\r');
        dos.push_back(c);
    }
    return dos;
}

const std::string Answers = "R"
                            "desc\r"
                            "title\r"
                            "author\r"
                            "subject\r"
                            "category\r";

pid_t Start(const LibraryDir& dir)
{
    const std::string inPath = dir.Path + "/.stdin";
    {
        std::ofstream in(inPath, std::ios::binary | std::ios::trunc);
        in << Answers;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.Path.c_str()) != 0)
            _exit(127);
        int in = open(inPath.c_str(), O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        setenv("LECTERN_CONSOLE", "stream", 1);
        execl(SHELVER_BIN, SHELVER_BIN, "/I", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

TEST(CrashSafety, EveryFileIsOldOrNewAfterAKill)
{
    const std::string book = UnixBook();
    // The states each file may be in: from before the run and after an uninterrupted one.
    std::map<std::string, std::set<std::string>> allowed;
    std::vector<std::string> files;
    for (const char* list : Lists) {
        files.push_back(std::string("BOOKS/") + list + ".LST");
        files.push_back(std::string("BOOKS/") + list + ".FNS");
    }
    files.push_back("BOOKS/POPULAR.FNS");
    files.push_back("BOOKS/POPULAR.LST");
    files.push_back("TEXT/NEWBOOK.TXT");

    // A list's two files belong together: after the next run they are from one state.
    std::vector<std::string> pairs;
    for (const char* list : Lists)
        pairs.push_back(std::string("BOOKS/") + list);
    pairs.push_back("BOOKS/POPULAR");
    std::map<std::string, std::set<std::pair<std::string, std::string>>> allowedPairs;
    auto notePairs = [&](const LibraryDir& in) {
        for (const std::string& base : pairs) {
            auto read = [&](const std::string& file) {
                return in.Exists(file) ? in.Read(file) : std::string("(missing)");
            };
            allowedPairs[base].insert({read(base + ".LST"), read(base + ".FNS")});
        }
    };

    // Before the run, after intake appended the new book, and after the whole run.
    const std::string entries[] = {"desc", "title", "author", "subject", "category"};
    std::chrono::steady_clock::duration runTime{};
    {
        LibraryDir reference;
        MakeLibrary(reference, book);
        for (const std::string& file : files)
            allowed[file].insert(reference.Exists(file) ? reference.Read(file) : "(missing)");
        notePairs(reference);
        for (int k = 0; k < 5; ++k) {
            const std::string base = std::string("BOOKS/") + Lists[k];
            const std::string texts = reference.Read(base + ".LST") + entries[k] + "\r\n";
            const std::string names = reference.Read(base + ".FNS") + "NEWBOOK.TXT\r\n";
            allowed[base + ".LST"].insert(texts);
            allowed[base + ".FNS"].insert(names);
            allowedPairs[base].insert({texts, names});
        }
        allowed["TEXT/NEWBOOK.TXT"].insert(AddCr(book));
        const auto started = std::chrono::steady_clock::now();
        RunResult run = RunShelver(reference, {"/I"}, Answers);
        runTime = std::chrono::steady_clock::now() - started;
        ASSERT_EQ(run.Code, 0) << run.Output;
        for (const std::string& file : files)
            allowed[file].insert(reference.Read(file));
        notePairs(reference);
    }

    std::mt19937 random(20240601);
    // The reference run's length is only a guess at a later run's on a machine whose load
    // changes: a round whose run ended before the kill narrows the span, and the rounds go
    // on until enough kills landed midway (with a generous bound).
    const auto runSpan = std::chrono::duration_cast<std::chrono::microseconds>(runTime).count();
    auto span = runSpan;
    constexpr int WantedMidway = 15;
    constexpr int MaxRounds = 200;
    int killedMidway = 0;
    int rounds = 0;
    for (; rounds < MaxRounds && killedMidway < WantedMidway; ++rounds) {
        const int round = rounds;
        LibraryDir dir;
        MakeLibrary(dir, book);
        const auto delay = std::uniform_int_distribution<long long>(0, span)(random);
        pid_t pid = Start(dir);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status))
            ++killedMidway;
        else
            span = std::max<long long>(span * 3 / 4, 1000);
        for (const std::string& file : files) {
            const std::string now = dir.Exists(file) ? dir.Read(file) : "(missing)";
            EXPECT_TRUE(allowed[file].count(now) == 1)
                << file << " is torn after a kill at " << delay << " us (" << now.size()
                << " bytes)";
        }
        // The next run clears the leftovers and finishes.
        RunResult after = RunShelver(dir, {"/A"});
        EXPECT_EQ(after.Code, 0) << "round " << round;
        EXPECT_FALSE(dir.Exists("BOOKS/TMP$SORT.LST"));
        EXPECT_FALSE(dir.Exists("BOOKS/TMP$HITS.FNS"));
        // The book is in all five lists or in none: a reader never meets it half-listed.
        int listing = 0;
        for (const char* list : Lists)
            listing +=
                Contains(dir.Read(std::string("BOOKS/") + list + ".FNS"), "NEWBOOK.TXT") ? 1 : 0;
        EXPECT_TRUE(listing == 0 || listing == 5)
            << "the new book is in " << listing << " lists after a kill at " << delay << " us";
        for (const std::string& base : pairs) {
            const std::pair<std::string, std::string> now{dir.Read(base + ".LST"),
                                                          dir.Read(base + ".FNS")};
            EXPECT_EQ(allowedPairs[base].count(now), 1u)
                << base << " .LST and .FNS do not belong together after a kill at " << delay
                << " us";
        }
    }
    // Kills that came after the run had ended would test nothing.
    EXPECT_GE(killedMidway, WantedMidway) << "in " << rounds << " rounds";
    std::printf("%d of %d runs killed midway over a run of %lld us\n", killedMidway, rounds,
                static_cast<long long>(runSpan));
}

}   // namespace
