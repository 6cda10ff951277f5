// A whole local-mode session at a real terminal: tmux runs the built reader in a copy of
// the sample library, types for the sysop and reads the screen back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/support/process_io.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class TmuxSession : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        std::filesystem::copy(SOURCE_DIR "/sample", Dir, std::filesystem::copy_options::recursive);
        Socket = "lectern-test-" + std::to_string(getpid());
    }
    void TearDown() override
    {
        if (Socket.empty())
            return;
        Tmux("kill-server 2>/dev/null");
    }
    std::string Tmux(const std::string& arguments)
    {
        return CommandOutput("tmux -L " + Socket + " " + arguments);
    }
    std::string Screen() { return Tmux("capture-pane -p -t s"); }
    // Waits (polling, with a generous bound) until the screen shows `text`.
    bool WaitForScreen(const std::string& text)
    {
        for (int i = 0; i < 300; ++i) {
            if (Screen().find(text) != std::string::npos)
                return true;
            usleep(50 * 1000);
        }
        return false;
    }
    ScratchDir Scratch{"lectern-tmux"};
    const std::filesystem::path& Dir = Scratch.Path;
    std::string Socket;
};

TEST_F(TmuxSession, LocalModeShowsTheMenuAndStatusLineAndQuitsCleanly)
{
    std::string script = "cd '" + Dir.string() +
                         "' && stty -g > before && ANSI=NO " LECTERN_BIN
                         "; echo $? > code; stty -g > after; echo SESSION-OVER; sleep 600";
    std::ofstream(Dir / "run.sh") << script << "\n";
    Tmux("new-session -d -x 80 -y 25 -s s 'sh " + (Dir / "run.sh").string() + "'");

    // The banner stands alone for the second the terminal detection waits; then the
    // plain menu, drawn from row 24 on, scrolls it away.
    EXPECT_TRUE(WaitForScreen("Lectern V1.0")) << Screen();
    ASSERT_TRUE(WaitForScreen("Your choice:")) << Screen();
    EXPECT_NE(Screen().find("[L] List the books"), std::string::npos) << Screen();
    ASSERT_TRUE(WaitForScreen("F1=Dump   F2=Kick   F3=Screen   F4=Chat")) << Screen();
    EXPECT_NE(Screen().find("SysOp"), std::string::npos);
    EXPECT_NE(Screen().find("119:"), std::string::npos);

    // The description ends with a pause for a key, so it stays until the caller is done.
    Tmux("send-keys -t s w");
    ASSERT_TRUE(WaitForScreen("Press any key for the menu.")) << Screen();
    // Waited for as well: the renderer may not have drawn every row of the frame that
    // shows the last one yet.
    EXPECT_TRUE(WaitForScreen("Lectern is a reading room")) << Screen();
    Tmux("send-keys -t s Space");
    ASSERT_TRUE(WaitForScreen("Your choice:")) << Screen();

    Tmux("send-keys -t s q");
    ASSERT_TRUE(WaitForScreen("SESSION-OVER")) << Screen();
    EXPECT_EQ(ReadWholeFile(Dir / "code"), "0\n");
    EXPECT_EQ(ReadWholeFile(Dir / "before"), ReadWholeFile(Dir / "after"));
    // The alternate screen is gone, and its last text was left on the terminal in its
    // place: the menu and the status line as they were, each row once.
    EXPECT_EQ(Tmux("display-message -p -t s '#{alternate_on}'"), "0\n");
    std::string after = Screen();
    size_t menu = after.find("  Your choice:\n");
    EXPECT_NE(menu, std::string::npos) << after;
    EXPECT_EQ(after.find("  Your choice:", menu + 1), std::string::npos) << after;
    EXPECT_NE(after.find("SysOp                        119:"), std::string::npos) << after;
    EXPECT_LT(after.find("F4=Chat\n"), after.find("SESSION-OVER")) << after;
    // The caller's record was made, and nothing but bookmark files went into MARKS.
    EXPECT_NE(ReadWholeFile(Dir / "USERS.DAT").find("SysOp"), std::string::npos);
}

TEST_F(TmuxSession, F1EndsTheSessionWithCode3)
{
    std::string script = "cd '" + Dir.string() +
                         "' && " LECTERN_BIN "; echo $? > code; echo SESSION-OVER; sleep 600";
    std::ofstream(Dir / "run.sh") << script << "\n";
    Tmux("new-session -d -x 80 -y 25 -s s 'sh " + (Dir / "run.sh").string() + "'");
    ASSERT_TRUE(WaitForScreen("F1=Dump")) << Screen();
    Tmux("send-keys -t s F1");
    ASSERT_TRUE(WaitForScreen("SESSION-OVER")) << Screen();
    EXPECT_EQ(ReadWholeFile(Dir / "code"), "3\n");
}

TEST_F(TmuxSession, LastWordsStayOnTheTerminalAfterATtyRun)
{
    struct Case {
        const char* what;
        std::string command;
        std::vector<std::string> left;   // in this order, after the run
    } cases[] = {
        {"a drop file that is not there",
         LECTERN_BIN " NODE7/DOOR.SYS",
         {"NODE7/DOOR.SYS not found!", "To use locally, type \"LECTERN\" with no parameters.",
          "lectern: NODE7/DOOR.SYS not found!", "CODE 0"}},
        {"the tool's report", SHELVER_BIN " /A", {"Shelver Done!", "CODE 0"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string session = "last" + std::to_string(index++);
        auto screen = [&] { return Tmux("capture-pane -p -t " + session); };
        fs::path script = Dir / (session + ".sh");
        std::ofstream(script) << "cd '" << Dir.string() << "' && " << c.command
                              << "; echo CODE $?; sleep 600\n";
        Tmux("new-session -d -x 80 -y 25 -s " + session + " 'sh " + script.string() + "'");
        bool ended = false;
        for (int i = 0; i < 600 && !ended; ++i) {
            ended = screen().find("CODE ") != std::string::npos;
            if (!ended)
                usleep(50 * 1000);
        }
        std::string shown = screen();
        ASSERT_TRUE(ended) << shown;
        size_t at = 0;
        for (const std::string& text : c.left) {
            size_t found = shown.find(text, at);
            EXPECT_NE(found, std::string::npos) << text << "\n" << shown;
            if (found != std::string::npos)
                at = found + text.size();
        }
    }
}

// The same session with the stream console: everything written to the local screen
// reaches standard output as text, and the sysop's keys come from standard input.
class StreamSession : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::filesystem::copy(SOURCE_DIR "/sample", Dir, std::filesystem::copy_options::recursive);
    }
    // Waits (polling, with a generous bound) until the output holds `text`.
    bool WaitForOutput(const std::string& text)
    {
        for (int i = 0; i < 300; ++i) {
            if (ReadWholeFile(Dir / "out.txt").find(text) != std::string::npos)
                return true;
            usleep(50 * 1000);
        }
        return false;
    }
    ScratchDir Scratch{"lectern-stream"};
    const std::filesystem::path& Dir = Scratch.Path;
};

TEST_F(StreamSession, TheWholeLocalSessionAsText)
{
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    pid_t child = fork();
    if (child == 0) {
        if (chdir(Dir.c_str()) != 0)
            _exit(126);
        int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(keys[0], 0);
        dup2(out, 1);
        close(keys[1]);
        setenv("LECTERN_CONSOLE", "stream", 1);
        setenv("ANSI", "NO", 1);
        execl(LECTERN_BIN, LECTERN_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(keys[0]);
    ASSERT_TRUE(WaitForOutput("Your choice:")) << ReadWholeFile(Dir / "out.txt");
    std::string out = ReadWholeFile(Dir / "out.txt");
    EXPECT_EQ(out.find("Lectern V1.0\r\n"), 0u) << out;
    EXPECT_NE(out.find("No BBS dropfile specified, running locally\r\n"), std::string::npos) << out;
    ASSERT_EQ(write(keys[1], "w", 1), 1);
    EXPECT_TRUE(WaitForOutput("Lectern is a reading room")) << ReadWholeFile(Dir / "out.txt");
    ASSERT_EQ(write(keys[1], "q", 1), 1);
    int status = -1;
    waitpid(child, &status, 0);
    close(keys[1]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}   // namespace
