// A maintenance run while a caller sits in a list browser: the run does not wait for
// the caller, the caller's browse goes on with the lists as they were when it began (the
// pages he turns to and the book he picks belong together), and his next browse shows
// the lists the run made.
#include <sys/socket.h>
#include <map>
#include "tests/reader/door_run.h"
#include "tests/tool/tool_support.h"

using namespace tooltest;

namespace {

constexpr int Books = 30;

std::string Number(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// 30 books in every list; the popular list names them B01 to B30 in that order, and the
// log the next maintenance run counts puts them the other way round.
void ThirtyBooks(const LibraryDir& dir)
{
    dir.MakeDirs({"MARKS", "TEXT"});
    fs::copy(SOURCE_DIR "/sample/ANSI", fs::path(dir.Path) / "ANSI", fs::copy_options::recursive);
    std::string texts;
    std::string names;
    std::string counts;
    std::string log;
    for (int n = 1; n <= Books; ++n) {
        const std::string book = "B" + Number(n) + ".TXT";
        dir.Write("TEXT/" + book, "This is book " + Number(n) + ".\r\n");
        texts += "Title of book " + Number(n) + "\r\n";
        names += book + "\r\n";
        counts += std::to_string(200 - n) + "\r\n";
        for (int i = 0; i < n; ++i)
            log += book + "\r\n";
    }
    for (const char* list : {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"})
        dir.WriteList(list, texts, names);
    dir.WriteList("POPULAR", counts, names);
    dir.Write("BOOKS/POPULAR.LOG", log);
    // DOOR32.SYS: a socket on handle 3, an ANSI caller with an hour left.
    dir.Write("DOOR32.SYS", DosLines({"2", "3", "38400", "The Reading Room", "12", "Jane Reader",
                                      "jr", "30", "60", "1", "2"}));
}

TEST(BrowseDuringMaintenance, TheRunDoesNotWaitAndTheBrowseKeepsItsLists)
{
    LibraryDir dir;
    ThirtyBooks(dir);
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    DoorRun door(LECTERN_BIN, dir.Path, {"DOOR32.SYS"},
                 {{"LECTERN_CONSOLE", "stream"},
                  {"LECTERN_SPEAKER", "none"},
                  {"LECTERN_SERIAL", ""},
                  {"LECTERN_LIBRARY", ""},
                  {"LECTERN_LOG", "none"},
                  {"LECTERN_IDLE", ""}},
                 line[1]);
    close(line[1]);
    door.SetCaller(line[0]);
    auto step = [&](const std::string& shown, const std::string& keys) {
        ASSERT_TRUE(door.WaitCaller(shown)) << shown << "\n" << door.CallerSeen;
        door.SendCaller(keys);
    };
    step("Your choice:", "l");
    step("Which list?", "p");
    ASSERT_TRUE(door.WaitCaller("\x1b[1;33m>>")) << door.CallerSeen;
    const size_t firstPage = door.CallerSeen.size();
    ASSERT_NE(door.CallerSeen.find("Title of book 01"), std::string::npos);

    // The caller sits in the browser while the automatic run rebuilds the popular list.
    RunResult run = RunShelver(dir, {"/A"});
    EXPECT_EQ(run.Code, 0) << run.Output;
    EXPECT_TRUE(Contains(run.Output, "Shelver Done!")) << run.Output;
    EXPECT_EQ(Lines(dir.Read("BOOKS/POPULAR.FNS")).front(), "B30.TXT");

    // Two pages on, the browse still shows the list it began with, and the book picked
    // is the one shown there.
    door.SendCaller("NN");
    ASSERT_TRUE(door.WaitCaller("Title of book 30")) << door.CallerSeen.substr(firstPage);
    const std::string secondPage = door.CallerSeen.substr(firstPage);
    EXPECT_NE(secondPage.find("Title of book 22"), std::string::npos) << secondPage;
    EXPECT_EQ(secondPage.find("Title of book 01"), std::string::npos) << secondPage;
    ASSERT_TRUE(door.WaitCaller("\x1b[1;33m>>"));
    door.SendCaller("\r");
    ASSERT_TRUE(door.WaitCaller("This is book 30.")) << door.CallerSeen.substr(firstPage);
    door.SendCaller("q");

    // The next browse shows the new list: B30 first, B01 no longer on the first page.
    step("Mark this book here", "n");
    step("Your choice:", "l");
    const size_t before = door.CallerSeen.size();
    step("Which list?", "p");
    ASSERT_TRUE(door.WaitCaller("\x1b[1;33m>>")) << door.CallerSeen;
    const std::string newPage = door.CallerSeen.substr(before);
    EXPECT_NE(newPage.find("Title of book 30"), std::string::npos) << newPage;
    EXPECT_EQ(newPage.find("Title of book 01"), std::string::npos) << newPage;
    door.SendCaller("q");
    step("Your choice:", "q");
    EXPECT_EQ(door.Finish(), 0) << door.ErrorSeen;
}

}   // namespace
