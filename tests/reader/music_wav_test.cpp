// ANSI music end to end: a menu with a tune, shown by the reader in local mode with the
// speaker playing into a WAV file, measured with sox.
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
#include "tests/support/process_io.h"
#include "tests/support/scratch_dir.h"

namespace {

// The number after `label` in sox's stat report, or -1.
double StatValue(const std::string& report, const std::string& label)
{
    size_t at = report.find(label);
    if (at == std::string::npos)
        return -1;
    at = report.find(':', at);
    return at == std::string::npos ? -1 : std::atof(report.c_str() + at + 1);
}

TEST(MusicWav, AMenuTunePlaysA440HzQuarterNote)
{
    if (std::system("command -v sox >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    ScratchDir scratch("lectern-music");
    ASSERT_TRUE(scratch.Made());
    const std::filesystem::path& dir = scratch.Path;
    std::filesystem::copy(SOURCE_DIR "/sample", dir, std::filesystem::copy_options::recursive);
    std::ofstream(dir / "ANSI" / "BOOKMENU.ANS", std::ios::binary)
        << "\x1b[MO2A\x0eTune played\r\n";
    std::filesystem::path wav = dir / "tune.wav";

    int keys[2];
    int screen[2];
    ASSERT_EQ(pipe(keys), 0);
    ASSERT_EQ(pipe(screen), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(keys[0], 0);
        dup2(screen[1], 1);
        close(keys[1]);
        close(screen[0]);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        setenv("LECTERN_CONSOLE", "stream", 1);
        setenv("LECTERN_SPEAKER", ("wav:" + wav.string()).c_str(), 1);
        unsetenv("ANSI");
        execl(LECTERN_BIN, LECTERN_BIN, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(keys[0]);
    close(screen[1]);
    // The menu's text comes after its tune; the key typed ahead of the menu would be
    // dropped, so Q goes only once the menu is there.
    std::string shown;
    char buffer[4096];
    while (shown.find("Tune played") == std::string::npos) {
        ssize_t got = read(screen[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        shown.append(buffer, size_t(got));
    }
    EXPECT_NE(shown.find("Tune played"), std::string::npos) << shown;
    ASSERT_EQ(write(keys[1], "Q", 1), 1);
    while (read(screen[0], buffer, sizeof buffer) > 0) {
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(keys[1]);
    close(screen[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A square wave: sox's rough frequency reads its fundamental once the harmonics
    // (the third is at 1320 Hz) are filtered off.
    std::string report = CommandOutput("sox '" + wav.string() + "' -n sinc -1000 stat 2>&1");
    EXPECT_NEAR(StatValue(report, "Length (seconds)"), 0.256, 0.001) << report;
    EXPECT_NEAR(StatValue(report, "Rough   frequency"), 440, 5) << report;
}

}   // namespace
