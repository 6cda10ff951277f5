// A real telnet client through scripts/try-caller: the call reaches the main menu, the
// caller quits, the door ends the call with exit code 0 and the client sees it close.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <gtest/gtest.h>
#include "tests/reader/dropfile_fixture.h"

namespace {

bool HaveProgram(const char* name)
{
    std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

int FreePort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    close(fd);
    return ntohs(address.sin_port);
}

bool Answers(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Reads from `fd` into `text` until `want` is in it or the far end closes. The limit
// only keeps a broken run from hanging the suite.
bool ReadUntil(int fd, std::string& text, const std::string& want)
{
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    while (want.empty() || text.find(want) == std::string::npos) {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return want.empty();
        text.append(buffer, size_t(n));
    }
    return true;
}

TEST(TryCaller, TelnetReachesTheMainMenuAndQuits)
{
    if (!HaveProgram("telnet") || !HaveProgram("socat"))
        GTEST_SKIP() << "needs telnet and socat";
    ScratchDir state("try-caller", ScratchDir::Enter::Yes);
    ASSERT_TRUE(state.Made());
    int port = FreePort();
    ASSERT_GT(port, 0);

    pid_t answerer = fork();
    if (answerer == 0) {
        setsid();   // its own group, so that the test can end socat and every call
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("CALLER_PORT", std::to_string(port).c_str(), 1);
        setenv("CALLER_DIR", state.Path.c_str(), 1);
        setenv("LECTERN", LECTERN_BIN, 1);
        execl(SOURCE_DIR "/scripts/try-caller", "try-caller", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 300 && !Answers(port); ++i)
        usleep(20000);
    ASSERT_TRUE(Answers(port));
    // That probe was a call of its own; it has hung up already.

    int toClient[2];
    int fromClient[2];
    ASSERT_EQ(pipe(toClient), 0);
    ASSERT_EQ(pipe(fromClient), 0);
    pid_t client = fork();
    if (client == 0) {
        dup2(toClient[0], 0);
        dup2(fromClient[1], 1);
        dup2(fromClient[1], 2);
        close(toClient[1]);
        close(fromClient[0]);
        execlp("telnet", "telnet", "127.0.0.1", std::to_string(port).c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toClient[0]);
    close(fromClient[1]);

    std::string seen;
    EXPECT_TRUE(ReadUntil(fromClient[0], seen, "Your choice:")) << seen;
    ASSERT_EQ(write(toClient[1], "Q", 1), 1);
    EXPECT_TRUE(ReadUntil(fromClient[0], seen, "Connection closed by foreign host")) << seen;
    close(toClient[1]);
    int status = 0;
    waitpid(client, &status, 0);
    close(fromClient[0]);

    kill(-answerer, SIGTERM);
    waitpid(answerer, &status, 0);

    // The call's log holds what the sysop's screen showed and the door's exit code.
    std::string logs;
    FILE* list = popen(("cat '" + state.Path.string() + "'/logs/*.log").c_str(), "r");
    ASSERT_NE(list, nullptr);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, list)) > 0)
        logs.append(buffer, n);
    pclose(list);
    EXPECT_NE(logs.find("Telnet Caller"), std::string::npos) << logs;
    EXPECT_NE(logs.find("LECTERN ended with exit code 0"), std::string::npos) << logs;
}

}   // namespace
