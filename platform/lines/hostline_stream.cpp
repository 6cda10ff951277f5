// Host lines that stand in for a modem with a call up: standard input and output, an
// inherited descriptor (fd:N), and a TCP connection made at start-up (tcp:HOST:PORT).
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include "platform/lines/hostline_fd.h"

namespace {

enum class StreamKind { Stdio, Fd, Tcp };

bool IsSocketFd(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

void NoDelay(int fd)
{
    // Keys are answered byte by byte; Nagle's delay would hold the echo back. Fails
    // harmlessly on a Unix socket.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

class StreamLine final : public FdLine {
  public:
    StreamLine(int inFd, int outFd, StreamKind kind, const EndpointOptions& options)
        : FdLine(inFd, outFd, FdLineOptions{options.Telnet, true, options.Utf8}), Kind(kind)
    {
    }
    ~StreamLine() override
    {
        Stop();
        FinishHost();
    }

  protected:
    void HangUpHost() override
    {
        for (int fd : {InFd, OutFd}) {
            if (IsSocketFd(fd)) {
                shutdown(fd, SHUT_RDWR);
                continue;
            }
            if (Kind == StreamKind::Tcp)
                continue;
            // A pipe or tty end is closed by putting /dev/null in its place: the far end
            // sees the hang-up, and the descriptor number cannot be reused by a file the
            // program opens later (which stray output would then land in).
            int null = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null < 0)
                continue;
            dup2(null, fd);
            close(null);
        }
    }
    void CloseHost() override
    {
        if (Kind == StreamKind::Tcp)
            close(InFd);
    }

  private:
    const StreamKind Kind;
};

bool ParseDecimal(std::string_view text, long max, long& value)
{
    if (text.empty() || text.size() > 10)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= max;
}

std::unique_ptr<HostLine> OpenFdLine(std::string_view number, const EndpointOptions& options,
                                     std::string& error)
{
    long fd;
    if (!ParseDecimal(number, INT_MAX, fd)) {
        error = "endpoint \"fd:" + std::string(number) + "\": N must be a descriptor number";
        return nullptr;
    }
    if (fcntl(int(fd), F_GETFL) < 0) {
        error = "endpoint \"fd:" + std::string(number) + "\": " + std::strerror(errno);
        return nullptr;
    }
    if (IsSocketFd(int(fd)))
        NoDelay(int(fd));
    return std::make_unique<StreamLine>(int(fd), int(fd), StreamKind::Fd, options);
}

std::unique_ptr<HostLine> OpenTcpLine(std::string_view address, const EndpointOptions& options,
                                      std::string& error)
{
    std::string where = "endpoint \"tcp:" + std::string(address) + "\": ";
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos) {
        error = where + "expected tcp:HOST:PORT";
        return nullptr;
    }
    std::string host(address.substr(0, colon));
    std::string_view portText = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    long port;
    if (host.empty() || !ParseDecimal(portText, 65535, port) || port == 0) {
        error = where + "expected tcp:HOST:PORT with a port from 1 to 65535";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), std::string(portText).c_str(), &hints, &found);
    if (rc != 0) {
        error = where + gai_strerror(rc);
        return nullptr;
    }
    int fd = -1;
    int lastError = 0;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0)
            break;
        lastError = errno;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) {
        error = where + "cannot connect: " + std::strerror(lastError);
        return nullptr;
    }
    NoDelay(fd);
    return std::make_unique<StreamLine>(fd, fd, StreamKind::Tcp, options);
}

}   // namespace

std::unique_ptr<HostLine> OpenStreamLine(std::string_view kind, const EndpointOptions& options,
                                         std::string& error)
{
    if (kind == "stdio") {
        for (int fd : {0, 1}) {
            if (fcntl(fd, F_GETFL) < 0) {
                error = "endpoint \"stdio\": standard " + std::string(fd ? "output" : "input") +
                        " is not open";
                return nullptr;
            }
        }
        // A connection that a super-server hands over as standard input and output
        // (systemd's StandardInput=socket, inetd, socat) is a TCP socket as fd:N's is.
        for (int fd : {0, 1})
            if (IsSocketFd(fd))
                NoDelay(fd);
        // The child program of PauseForChild gets fd 0 for both directions: a socket or
        // tty that a BBS hands over as standard input is open both ways.
        return std::make_unique<StreamLine>(0, 1, StreamKind::Stdio, options);
    }
    if (kind.substr(0, 3) == "fd:")
        return OpenFdLine(kind.substr(3), options, error);
    if (kind.substr(0, 4) == "tcp:")
        return OpenTcpLine(kind.substr(4), options, error);
    error = "endpoint \"" + std::string(kind) +
            "\": unknown kind (a device path, stdio, fd:N or tcp:HOST:PORT)";
    return nullptr;
}
