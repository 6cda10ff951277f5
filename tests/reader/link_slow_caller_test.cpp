// A whole door behind a caller who stops reading: its memory stays flat and it gives the
// processor up, because the host line's queue is bounded and the UART's transmitter
// stays busy until the far end takes bytes again.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <gtest/gtest.h>
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Far more than the line may hold: a door that queues it all grows by this much.
constexpr size_t MenuBytes = 32 * 1024 * 1024;
constexpr long GrowthAllowedKiB = 8 * 1024;
constexpr auto Patience = std::chrono::seconds(90);   // only a broken door takes this long
const std::string MenuRow = "A row of a display file that a caller asked for and never read.\r\n";

std::string MakeLibrary(const ScratchDir& scratch)
{
    if (!scratch.Made())
        return "";
    std::string dir = scratch.Path.string();
    fs::copy(SOURCE_DIR "/sample", dir, fs::copy_options::recursive);
    {
        std::ofstream out(dir + "/ANSI/BOOKMENU.ANS", std::ios::binary | std::ios::trunc);
        std::string block;
        while (block.size() + MenuRow.size() < 1024 * 1024)
            block += MenuRow;
        for (size_t written = 0; written < MenuBytes; written += block.size())
            out << block;
    }
    // One file under every name the door may choose, whatever the terminal it detects.
    for (const char* ext : {".ASC", ".RIP"}) {
        fs::remove(dir + "/ANSI/BOOKMENU" + ext);
        fs::create_hard_link(dir + "/ANSI/BOOKMENU.ANS", dir + "/ANSI/BOOKMENU" + ext);
    }
    std::ofstream drop(dir + "/DOOR.SYS", std::ios::binary | std::ios::trunc);
    for (const char* line :
         {"COM1:", "115200", "8", "1", "115200", "N", "Y", "Y",    "Y",  "Slow Caller",
          "Here",  "",       "",  "",  "",       "",  "",  "3600", "60", "GR"})
        drop << line << "\r\n";
    return dir;
}

// A field of /proc/PID/status in KiB (VmRSS), or -1.
long StatusKiB(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

// User and system time of the process so far, in clock ticks.
long CpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // After the name: state is field 3, utime 14, stime 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15)
            stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// Reads what the door sends until `marker` has come, answering its terminal query.
bool ReadUntil(int fd, const std::string& marker)
{
    std::string seen;
    bool answered = false;
    auto giveUp = Clock::now() + Patience;
    char buffer[4096];
    while (seen.find(marker) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (Clock::now() > giveUp)
            return false;
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        seen.append(buffer, size_t(n));
        if (!answered && seen.find("\x1b[6n") != std::string::npos) {
            (void)!write(fd, "\x1b[1;1R", 6);
            answered = true;
        }
    }
    return true;
}

TEST(SlowCaller, TheDoorsMemoryStaysFlatAndItIdlesBehindACallerWhoDoesNotRead)
{
    signal(SIGPIPE, SIG_IGN);
    ScratchDir scratch("slow-caller");
    std::string dir = MakeLibrary(scratch);
    ASSERT_FALSE(dir.empty());
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(sv[1], 3);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        for (int fd = 4; fd < 64; ++fd)
            close(fd);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        setenv("LECTERN_SERIAL", "3F8:4=fd:3", 1);
        setenv("LECTERN_CONSOLE", "stream", 1);
        setenv("LECTERN_SPEAKER", "none", 1);
        execl(LECTERN_BIN, LECTERN_BIN, "DOOR.SYS", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    int caller = sv[0];

    // The caller reads up to the first row of the menu, then stops reading.
    ASSERT_TRUE(ReadUntil(caller, MenuRow));
    long rssFirst = StatusKiB(pid, "VmRSS");
    long rssMost = rssFirst;
    ASSERT_GT(rssFirst, 0);

    // Watch until the door has stopped using the processor for a whole second: it waits
    // for the transmitter. A door that queued everything is idle only once it has.
    long hz = sysconf(_SC_CLK_TCK);
    bool idle = false;
    auto giveUp = Clock::now() + Patience;
    long cpuBefore = CpuTicks(pid);
    auto windowStart = Clock::now();
    while (!idle && Clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        long rss = StatusKiB(pid, "VmRSS");
        if (rss > rssMost)
            rssMost = rss;
        if (Clock::now() - windowStart < std::chrono::seconds(1))
            continue;
        long cpu = CpuTicks(pid);
        idle = cpu - cpuBefore <= hz / 50;   // at most 2% of a core over the window
        cpuBefore = cpu;
        windowStart = Clock::now();
    }
    EXPECT_TRUE(idle) << "the door kept the processor busy behind a caller who does not read";
    EXPECT_LT(rssMost - rssFirst, GrowthAllowedKiB)
        << "resident set grew from " << rssFirst << " KiB to " << rssMost << " KiB";

    // The caller hangs up: the door notices and ends.
    close(caller);
    int status = 0;
    auto endBy = Clock::now() + Patience;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > endBy) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the door did not end after the caller hung up";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}   // namespace
