// A whole call in local mode: the built reader in a copy of the sample library, the
// sysop's keys fed on standard input with pauses, as a person would type them.
#include "tests/library/library_fixture.h"
#include <cstdlib>
#include <sys/wait.h>

namespace {

// Runs the reader (stopped after two minutes should it hang) with `script` (a shell snippet that
// prints keys) on its standard input.
int RunReader(const std::string& script)
{
    std::string command = "(" + script +
                          ") | LECTERN_CONSOLE=stream ANSI=NO timeout 120 " LECTERN_BIN
                          " > call.out 2>&1";
    return std::system(command.c_str());
}

std::string Keys(const std::vector<std::string>& steps)
{
    // The pause first lets the greeting and the terminal detection finish.
    std::string script = "sleep 3";
    for (const std::string& step : steps)
        script += "; printf '" + step + "'; sleep 0.5";
    return script;
}

}   // namespace

TEST(LocalCall, BrowseReadMarkAndComeBack)
{
    ScratchDir scratch("books-call", ScratchDir::Enter::Yes);
    std::filesystem::copy(SOURCE_DIR "/sample", ".", std::filesystem::copy_options::recursive);
    std::filesystem::remove("BOOKS/POPULAR.LOG");
    // L T: the Title list; 1 Enter: its first book; Q quits the pager, Y marks it; Q leaves.
    int status = RunReader(Keys({"L", "T", "1", "\\r", "Q", "Y", "Q"}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << GetFile("call.out");
    EXPECT_EQ(GetFile("USERS.DAT"), "SysOp\r\n");
    EXPECT_EQ(GetFile("BOOKS/POPULAR.LOG"), "MODEMS.TXT\r\n");
    std::string marks = GetFile("MARKS/1");
    EXPECT_EQ(marks.rfind("MODEMS.TXT\r\n", 0), 0u) << marks;
    EXPECT_NE(GetFile("call.out").find("Bookmarks saved."), std::string::npos);

    // The next call reads at the bookmark, then erases it: no bookmark file is left.
    status = RunReader(Keys({"C", "1", "Q", "N", "\\033", "E", "1", "Y", "\\033", "Q"}));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << GetFile("call.out");
    EXPECT_NE(GetFile("call.out").find("Turning to your bookmark at line "), std::string::npos)
        << GetFile("call.out");
    EXPECT_EQ(GetFile("BOOKS/POPULAR.LOG"), "MODEMS.TXT\r\nMODEMS.TXT\r\n");
    EXPECT_FALSE(HostFileExists("MARKS/1"));
}
