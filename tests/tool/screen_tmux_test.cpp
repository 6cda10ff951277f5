// SHELVER's screens on a terminal of 80x24 (the usual default), as tmux shows them: the
// entry editor's form at the top of the screen is there whole, and a terminal smaller
// still shows the notice and takes no keys until it is large enough.
#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include "tests/support/process_io.h"
#include "tests/tool/tool_support.h"

using namespace tooltest;

namespace {

using Clock = std::chrono::steady_clock;

class ShelverTmux : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        Socket = "shelver-tmux-" + std::to_string(getpid());
        Dir.MakeDirs({"MARKS"});
        Dir.Write("TEXT/BOOK.TXT", "Text.\r\n");
        const char* const lists[] = {"ALLBOOK", "TITLE", "AUTHOR", "SUBJECT", "CATEGORY"};
        for (const char* list : lists)
            Dir.WriteList(list, std::string("Book ") + list + "\r\n", "BOOK.TXT\r\n");
    }
    void TearDown() override
    {
        if (!Socket.empty())
            Tmux("kill-server 2>/dev/null");
    }
    std::string Tmux(const std::string& arguments)
    {
        return CommandOutput("LANG=C.UTF-8 tmux -u -L " + Socket + " -f /dev/null " + arguments);
    }
    std::string Screen() { return Tmux("capture-pane -p -t s:w"); }
    bool WaitForScreen(const std::string& text)
    {
        auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (Screen().find(text) == std::string::npos) {
            if (Clock::now() > giveUp)
                return false;
            usleep(50 * 1000);
        }
        return true;
    }
    LibraryDir Dir;
    std::string Socket;
};

TEST_F(ShelverTmux, TheEditorAtEightyByTwentyFour)
{
    std::ofstream(Dir.Path + "/run.sh") << "cd '" << Dir.Path << "' && LECTERN_CONSOLE=tty "
                                        << SHELVER_BIN " /E; echo SHELVER-OVER $?; sleep 600\n";
    Tmux("new-session -d -x 80 -y 24 -s s -n w 'sh " + Dir.Path + "/run.sh'");
    ASSERT_TRUE(WaitForScreen("Book filename to edit (x to exit):")) << Screen();
    Tmux("send-keys -t s:w book Enter");
    ASSERT_TRUE(WaitForScreen("Title: Book TITLE")) << Screen();
    EXPECT_NE(Screen().find("Entry in ALLBOOK:"), std::string::npos) << Screen();
    EXPECT_EQ(Screen().find("Needs a terminal"), std::string::npos) << Screen();

    // Too small: the notice, and a letter typed there does not replace the entry.
    Tmux("resize-window -t s:w -x 70 -y 20");
    ASSERT_TRUE(WaitForScreen("Needs a terminal of 80x24 or more; this one is 70x20.")) << Screen();
    Tmux("send-keys -t s:w z");
    Tmux("resize-window -t s:w -x 80 -y 24");
    ASSERT_TRUE(WaitForScreen("Entry in ALLBOOK:")) << Screen();
    EXPECT_NE(Screen().find("Book ALLBOOK"), std::string::npos) << Screen();
    EXPECT_EQ(Screen().find('z'), std::string::npos) << Screen();
}

}   // namespace
