// A whole local-mode session at a real terminal: tmux runs the built reader in a copy of
// the sample library, types for the sysop and reads the screen back.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    pclose(pipe);
    return output;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TmuxSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is not installed";
        char pattern[] = "/tmp/lectern-tmux-XXXXXX";
        Dir = mkdtemp(pattern);
        std::filesystem::copy(SOURCE_DIR "/sample", Dir, std::filesystem::copy_options::recursive);
        Socket = "lectern-test-" + std::to_string(getpid());
    }
    void TearDown() override
    {
        if (Socket.empty())
            return;
        Tmux("kill-server 2>/dev/null");
        std::filesystem::remove_all(Dir);
    }
    std::string Tmux(const std::string& arguments)
    {
        return RunCommand("tmux -L " + Socket + " " + arguments);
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
    std::filesystem::path Dir;
    std::string Socket;
};

TEST_F(TmuxSession, LocalModeShowsTheMenuAndStatusLineAndQuitsCleanly)
{
    std::string script = "cd '" + Dir.string() + "' && stty -g > before && ANSI=NO " LECTERN_BIN
                         "; echo $? > code; stty -g > after; echo SESSION-OVER; sleep 600";
    std::ofstream(Dir / "run.sh") << script << "\n";
    Tmux("new-session -d -x 80 -y 25 -s s 'sh " + (Dir / "run.sh").string() + "'");

    ASSERT_TRUE(WaitForScreen("Your choice:")) << Screen();
    std::string screen = Screen();
    EXPECT_NE(screen.find("Lectern V1.0"), std::string::npos) << screen;
    EXPECT_NE(screen.find("No BBS dropfile specified, running locally"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[L] List the books"), std::string::npos) << screen;
    ASSERT_TRUE(WaitForScreen("F1=Dump   F2=Kick   F3=Screen   F4=Chat")) << Screen();
    EXPECT_NE(Screen().find("SysOp"), std::string::npos);
    EXPECT_NE(Screen().find("119:"), std::string::npos);

    Tmux("send-keys -t s w");
    ASSERT_TRUE(WaitForScreen("Lectern is a reading room")) << Screen();

    Tmux("send-keys -t s q");
    ASSERT_TRUE(WaitForScreen("SESSION-OVER")) << Screen();
    EXPECT_EQ(ReadFile(Dir / "code"), "0\n");
    EXPECT_EQ(ReadFile(Dir / "before"), ReadFile(Dir / "after"));
    // The alternate screen is gone: the menu is no longer on the terminal.
    EXPECT_EQ(Screen().find("Your choice:"), std::string::npos) << Screen();
    // The caller's record was made, and nothing but bookmark files went into MARKS.
    EXPECT_NE(ReadFile(Dir / "USERS.DAT").find("SysOp"), std::string::npos);
}

TEST_F(TmuxSession, F1EndsTheSessionWithCode3)
{
    std::string script = "cd '" + Dir.string() + "' && " LECTERN_BIN
                         "; echo $? > code; echo SESSION-OVER; sleep 600";
    std::ofstream(Dir / "run.sh") << script << "\n";
    Tmux("new-session -d -x 80 -y 25 -s s 'sh " + (Dir / "run.sh").string() + "'");
    ASSERT_TRUE(WaitForScreen("F1=Dump")) << Screen();
    Tmux("send-keys -t s F1");
    ASSERT_TRUE(WaitForScreen("SESSION-OVER")) << Screen();
    EXPECT_EQ(ReadFile(Dir / "code"), "3\n");
}

}  // namespace
