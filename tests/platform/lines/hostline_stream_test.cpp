// Host lines end to end: an emulated UART read and written as the driver would, the far
// end played over a socket pair, pipes (stdio, in a child process), a pseudo-terminal
// and a TCP connection.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>
#include "platform/files/host_io.h"
#include "platform/lines/hostline_fd.h"
#include "platform/lines/serial_rate.h"
#include "platform/uart/uart_device.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr auto Patience = std::chrono::seconds(20);   // only a broken line takes this long
const std::string NoCarrier = "\r\nNO CARRIER\r\n";

Bytes RandomWithRunsOfFF(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes data;
    while (data.size() < size) {
        if (random() % 16 == 0)
            data.insert(data.end(), random() % 9 + 1, 0xFF);
        else
            data.push_back(uint8_t(random()));
    }
    data.resize(size);
    return data;
}

// Reads from the UART as the driver does: RBR while LSR says data ready.
Bytes ReadFromUart(Uart16550& uart, size_t wanted)
{
    Bytes got;
    auto giveUp = Clock::now() + Patience;
    while (got.size() < wanted && Clock::now() < giveUp) {
        if (uart.In(UART_LSR) & UART_LSR_DR) {
            got.push_back(uart.In(UART_RX));
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return got;
}

// Writes a byte as a polled driver does: when THR is empty, which it is not while the
// host line is full.
void TransmitWhenEmpty(Uart16550& uart, uint8_t b)
{
    auto giveUp = Clock::now() + Patience;
    while (!(uart.In(UART_LSR) & UART_LSR_THRE) && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    uart.Out(UART_TX, b);
}

void WriteAll(int fd, const Bytes& data)
{
    ASSERT_EQ(::WriteAll(fd, data.data(), data.size()), 0) << std::strerror(errno);
}

// Reads until `wanted` bytes arrived, end of file, or patience runs out.
Bytes ReadUpTo(int fd, size_t wanted)
{
    Bytes got;
    auto giveUp = Clock::now() + Patience;
    uint8_t buffer[8192];
    while (got.size() < wanted && Clock::now() < giveUp) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, wanted - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

std::unique_ptr<HostLine> Open(const std::string& endpoint)
{
    std::string error;
    auto line = OpenHostLine(endpoint, error);
    EXPECT_NE(line, nullptr) << endpoint << ": " << error;
    return line;
}

// What the sink saw, in order: data bytes and modem line reports.
class RecordingSink : public LineSink {
  public:
    size_t ReceiveRoom() override { return 4096; }
    void Received(const uint8_t* bytes, size_t count) override
    {
        std::lock_guard lock(Mutex);
        for (size_t i = 0; i < count; ++i)
            Events.push_back(std::string(1, char(bytes[i])));
    }
    void ModemLinesChanged(ModemLines lines) override
    {
        std::lock_guard lock(Mutex);
        Events.push_back(lines.Dcd ? "<DCD on>" : "<DCD off>");
    }
    void TransmitRoom() override { ++RoomCalls; }
    std::string Text()
    {
        std::lock_guard lock(Mutex);
        std::string all;
        for (const auto& e : Events)
            all += e;
        return all;
    }
    bool WaitFor(const std::string& text)
    {
        auto giveUp = Clock::now() + Patience;
        while (Text() != text && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Text() == text;
    }
    std::mutex Mutex;
    std::vector<std::string> Events;
    std::atomic<int> RoomCalls{0};
};

class SocketPairLine : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Fds), 0); }
    void TearDown() override
    {
        for (int fd : Fds)
            if (fd >= 0)
                close(fd);
    }
    std::string Endpoint(const char* options = "") const
    {
        return "fd:" + std::to_string(Fds[0]) + options;
    }
    int Fds[2] = {-1, -1};   // [0] the line's, [1] the far end
};

// 64 KiB both ways at once, through a 16-byte FIFO read byte by byte.
void ExchangeBothWays(int farEnd, HostLine* rawLine, bool telnet)
{
    std::unique_ptr<HostLine> owned(rawLine);
    Uart16550 uart(-1, std::move(owned), UartModel::Uart16550A, UartTimer::Manual);
    uart.Out(UART_FCR, 0xC1);
    ASSERT_TRUE(uart.StartLine());

    const Bytes toCaller = RandomWithRunsOfFF(65536, 1);
    const Bytes fromCaller = RandomWithRunsOfFF(65536, 2);
    Bytes wireIn;   // what a telnet client puts on the wire for fromCaller
    if (telnet) {
        const uint8_t negotiation[] = {255, 253, 1, 255, 250, 24, 0, 'X', 255, 240, 255, 241};
        for (size_t i = 0; i < fromCaller.size(); ++i) {
            if (i % 1000 == 0)
                wireIn.insert(wireIn.end(), negotiation, negotiation + sizeof negotiation);
            wireIn.push_back(fromCaller[i]);
            if (fromCaller[i] == 0xFF)
                wireIn.push_back(0xFF);
            if (fromCaller[i] == '\r')
                wireIn.push_back(0);
        }
    } else {
        wireIn = fromCaller;
    }
    Bytes wireOut;   // what the far end should read
    if (telnet) {
        TelnetGreeting(wireOut);
        TelnetEncode(toCaller.data(), toCaller.size(), wireOut);
    } else {
        wireOut = toCaller;
    }

    Bytes farEndGot;
    std::thread farReader([&] { farEndGot = ReadUpTo(farEnd, wireOut.size()); });
    std::thread farWriter([&] { WriteAll(farEnd, wireIn); });
    for (uint8_t b : toCaller)
        TransmitWhenEmpty(uart, b);
    uart.FlushTransmitter();
    Bytes uartGot = ReadFromUart(uart, fromCaller.size());
    farWriter.join();
    farReader.join();
    EXPECT_TRUE(uartGot == fromCaller)
        << "received " << uartGot.size() << " of " << fromCaller.size() << " bytes, or changed";
    EXPECT_TRUE(farEndGot == wireOut) << "the far end got " << farEndGot.size() << " of "
                                      << wireOut.size() << " bytes, or changed";
    uart.StopLine();
}

TEST_F(SocketPairLine, SixtyFourKilobytesBothWaysUnchanged)
{
    ExchangeBothWays(Fds[1], Open(Endpoint()).release(), false);
}

TEST_F(SocketPairLine, SixtyFourKilobytesBothWaysThroughTelnet)
{
    ExchangeBothWays(Fds[1], Open(Endpoint(",telnet")).release(), true);
}

TEST_F(SocketPairLine, CarrierIsOnWhileConnected)
{
    auto line = Open(Endpoint());
    ModemLines lines = line->Lines();
    EXPECT_TRUE(lines.Dcd);
    EXPECT_TRUE(lines.Cts);
    EXPECT_TRUE(lines.Dsr);
    EXPECT_FALSE(lines.Ri);
}

TEST_F(SocketPairLine, FarEndHangsUpThenCarrierFallsThenNoCarrier)
{
    auto line = Open(Endpoint());
    RecordingSink sink;
    ASSERT_TRUE(line->Start(&sink));
    WriteAll(Fds[1], {'h', 'i'});
    ASSERT_TRUE(sink.WaitFor("hi"));
    close(Fds[1]);
    Fds[1] = -1;
    EXPECT_TRUE(sink.WaitFor("hi<DCD off>" + NoCarrier));
    EXPECT_FALSE(line->Lines().Dcd);
    EXPECT_TRUE(line->Lines().Cts) << "the modem still takes commands";
    EXPECT_TRUE(static_cast<FdLine*>(line.get())->IsDown());
    const uint8_t more[] = {'x'};
    line->Send(more, 1);   // goes nowhere, and nothing breaks
    line->Stop();
    EXPECT_EQ(sink.Text(), "hi<DCD off>" + NoCarrier) << "the line stays down";
}

TEST_F(SocketPairLine, AFarEndThatStopsReadingFillsABoundedQueueThenRoomIsReported)
{
    // A small socket buffer, so what the kernel holds does not hide the line's own bound.
    int small = 4096;
    ASSERT_EQ(setsockopt(Fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    int kernelBytes = 0;
    socklen_t size = sizeof kernelBytes;
    ASSERT_EQ(getsockopt(Fds[0], SOL_SOCKET, SO_SNDBUF, &kernelBytes, &size), 0);

    auto line = Open(Endpoint());
    RecordingSink sink;
    ASSERT_TRUE(line->Start(&sink));
    // Send a byte at a time, as the UART does, until the line refuses; a line without a
    // bound would take all sixteen megabytes.
    constexpr size_t Limit = 16 * 1024 * 1024;
    Bytes accepted;
    for (size_t i = 0; i < Limit; ++i) {
        uint8_t b = uint8_t(i * 13);
        if (!line->Send(&b, 1))
            break;
        accepted.push_back(b);
    }
    // Two queues (the one being written, the one filling), a gathered batch, the kernel's.
    size_t bound = 2 * FdLine::OutQueueLimit + 4096 + size_t(kernelBytes) * 2;
    EXPECT_LT(accepted.size(), bound)
        << "the queue kept growing behind a far end that reads nothing";

    // Once the far end reads, the line says it has room, and nothing was lost or reordered.
    Bytes got = ReadUpTo(Fds[1], accepted.size());
    EXPECT_TRUE(got == accepted) << got.size() << " of " << accepted.size();
    auto giveUp = Clock::now() + Patience;
    while (sink.RoomCalls.load() == 0 && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(sink.RoomCalls.load(), 1);
    uint8_t next = 0x5A;
    EXPECT_TRUE(line->Send(&next, 1));
    EXPECT_EQ(ReadUpTo(Fds[1], 1), (Bytes{next}));
    line->Stop();
}

TEST_F(SocketPairLine, AnIdleSocketLineWritesAtOnceAndWhatItCannotWaitsInOrder)
{
    int small = 4096;
    ASSERT_EQ(setsockopt(Fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    auto line = Open(Endpoint());
    RecordingSink sink;
    ASSERT_TRUE(line->Start(&sink));
    // Nothing queued and nothing being written: the bytes are on the socket when Send
    // returns, with no wait for the line's own thread.
    const Bytes first = {'h', 'i'};
    ASSERT_TRUE(line->Send(first.data(), first.size()));
    uint8_t got[8];
    EXPECT_EQ(recv(Fds[1], got, sizeof got, MSG_DONTWAIT), 2);

    // More than the socket takes: the rest waits for the thread, and what is sent after
    // it goes behind it.
    const Bytes big = RandomWithRunsOfFF(20000, 3);
    const Bytes tail = {'e', 'n', 'd'};
    ASSERT_TRUE(line->Send(big.data(), big.size()));
    ASSERT_TRUE(line->Send(tail.data(), tail.size()));
    Bytes all = big;
    all.insert(all.end(), tail.begin(), tail.end());
    Bytes read = ReadUpTo(Fds[1], all.size());
    EXPECT_TRUE(read == all) << read.size() << " of " << all.size() << " bytes, or reordered";
    line->Stop();
}

TEST_F(SocketPairLine, DtrLowHangsTheSocketUp)
{
    auto line = Open(Endpoint());
    RecordingSink sink;
    ASSERT_TRUE(line->Start(&sink));
    line->SetControl(false, true);
    EXPECT_TRUE(sink.WaitFor("<DCD off>" + NoCarrier));
    // The far end sees the call end: end of file.
    EXPECT_TRUE(ReadUpTo(Fds[1], 1).empty());
    line->SetControl(true, true);
    const uint8_t more[] = {'x'};
    line->Send(more, 1);
    line->Stop();
    EXPECT_EQ(sink.Text(), "<DCD off>" + NoCarrier) << "raising DTR again does not redial";
}

TEST_F(SocketPairLine, NoCarrierWaitsForRoomInTheUart)
{
    Uart16550 uart(-1, Open(Endpoint()), UartModel::Uart16450, UartTimer::Manual);
    ASSERT_TRUE(uart.StartLine());
    close(Fds[1]);
    Fds[1] = -1;
    Bytes got = ReadFromUart(uart, NoCarrier.size());
    EXPECT_EQ(std::string(got.begin(), got.end()), NoCarrier);
    EXPECT_FALSE(uart.In(UART_LSR) & UART_LSR_OE) << "nothing overran the one-byte receiver";
    EXPECT_EQ(uart.In(UART_MSR) & (UART_MSR_DCD | UART_MSR_DDCD), UART_MSR_DDCD);
}

TEST_F(SocketPairLine, WriteToAClosedPeerHangsUpWithoutSignal)
{
    auto line = Open(Endpoint());
    RecordingSink sink;
    ASSERT_TRUE(line->Start(&sink));
    shutdown(Fds[1], SHUT_RD);   // the far end stops reading but the socket lives
    close(Fds[1]);
    Fds[1] = -1;
    Bytes big(200000, 'a');
    line->Send(big.data(), big.size());
    EXPECT_TRUE(sink.WaitFor("<DCD off>" + NoCarrier));
}

TEST_F(SocketPairLine, PauseLendsTheLineToAChildAndResumeTakesItBack)
{
    Uart16550 uart(-1, Open(Endpoint()), UartModel::Uart16550A, UartTimer::Manual);
    uart.Out(UART_FCR, 0xC1);
    ASSERT_TRUE(uart.StartLine());
    HostLine* line = uart.Line();
    Bytes before(1000, 'b');
    Bytes drained;
    std::thread caller([&] { drained = ReadUpTo(Fds[1], before.size()); });
    for (uint8_t b : before)
        TransmitWhenEmpty(uart, b);
    int childFd = uart.LendLine();
    ASSERT_EQ(childFd, Fds[0]);
    caller.join();
    // What was sent before the child started has reached the far end.
    EXPECT_EQ(drained.size(), before.size());
    // The child has the line to itself, both ways.
    WriteAll(Fds[1], {'r', 'z'});
    EXPECT_EQ(ReadUpTo(childFd, 2), (Bytes{'r', 'z'}));
    WriteAll(childFd, {'o', 'k'});
    EXPECT_EQ(ReadUpTo(Fds[1], 2), (Bytes{'o', 'k'}));
    // Bytes that arrive after the child ends wait in the kernel for the UART.
    WriteAll(Fds[1], {'x', 'y', 'z'});
    line->ResumeAfterChild();
    EXPECT_EQ(ReadFromUart(uart, 3), (Bytes{'x', 'y', 'z'}));
    uart.StopLine();
}

TEST_F(SocketPairLine, AFarEndThatReadsNothingDoesNotHoldAChildBackForever)
{
    auto line = Open(Endpoint());
    RecordingSink sink;
    ASSERT_TRUE(line->Start(&sink));
    Bytes big(4 << 20, 'q');   // more than any socket buffer takes
    line->Send(big.data(), big.size());
    EXPECT_EQ(line->PauseForChild(), Fds[0]);
    line->ResumeAfterChild();
    line->Stop();
}

TEST_F(SocketPairLine, StopSendsWhatIsStillQueued)
{
    Bytes data = RandomWithRunsOfFF(100000, 3);
    Bytes got;
    std::thread reader([&] { got = ReadUpTo(Fds[1], data.size()); });
    {
        auto line = Open(Endpoint());
        RecordingSink sink;
        ASSERT_TRUE(line->Start(&sink));
        line->Send(data.data(), data.size());
        line->Stop();
    }
    reader.join();
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size();
}

TEST(StdioLine, PipesEchoedByAChildThenHangUpOnEndOfInput)
{
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    const Bytes data = RandomWithRunsOfFF(65536, 4);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child is a door on stdio that echoes the caller, until the carrier falls.
        signal(SIGPIPE, SIG_DFL);
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            close(fd);
        std::string error;
        auto line = OpenHostLine("stdio", error);
        if (!line)
            _exit(10);
        Uart16550 uart(-1, std::move(line), UartModel::Uart16550A, UartTimer::Manual);
        uart.Out(UART_FCR, 0xC1);
        if (!uart.StartLine())
            _exit(11);
        auto giveUp = Clock::now() + Patience;
        while (uart.In(UART_MSR) & UART_MSR_DCD) {
            if (Clock::now() > giveUp)
                _exit(12);
            if (!(uart.In(UART_LSR) & UART_LSR_DR)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            TransmitWhenEmpty(uart, uart.In(UART_RX));
            uart.FlushTransmitter();   // no program idles here to flush it
        }
        Bytes after = ReadFromUart(uart, NoCarrier.size());
        if (std::string(after.begin(), after.end()) != NoCarrier)
            _exit(13);
        uart.StopLine();
        _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    Bytes echoed;
    std::thread reader([&] { echoed = ReadUpTo(fromChild[0], data.size()); });
    WriteAll(toChild[1], data);
    reader.join();
    EXPECT_TRUE(echoed == data) << echoed.size() << " of " << data.size();
    close(toChild[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(fromChild[0]);
}

TEST(StdioLine, AReaderGoneFromStandardOutputIsAHangUpNotADeath)
{
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);   // the line must cope even where nobody ignored it
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            close(fd);
        std::string error;
        auto line = OpenHostLine("stdio", error);
        if (!line)
            _exit(10);
        RecordingSink sink;
        line->Start(&sink);
        Bytes big(300000, 'a');
        line->Send(big.data(), big.size());
        _exit(sink.WaitFor("<DCD off>" + NoCarrier) ? 0 : 13);
    }
    close(toChild[0]);
    close(fromChild[1]);
    close(fromChild[0]);   // nobody reads the door's output any more
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(toChild[1]);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PtyLine, APseudoTerminalWithoutModemLinesWorksAsALine)
{
    int master, slave;
    char name[256];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios original;
    ASSERT_EQ(tcgetattr(slave, &original), 0);
    {
        auto line = Open(name);
        ASSERT_NE(line, nullptr);
        Uart16550 uart(-1, std::move(line), UartModel::Uart16550A, UartTimer::Manual);
        uart.Out(UART_FCR, 0xC1);
        ASSERT_TRUE(uart.StartLine());
        EXPECT_EQ(uart.In(UART_MSR) & 0xB0, 0xB0) << "DCD, DSR, CTS on without modem lines";
        uart.Out(UART_LCR, 0x83);   // 19200: the pseudo-terminal takes any rate
        uart.Out(UART_DLL, 6);
        uart.Out(UART_DLM, 0);
        uart.Out(UART_LCR, 0x03);

        const Bytes toCaller = RandomWithRunsOfFF(65536, 5);
        const Bytes fromCaller = RandomWithRunsOfFF(65536, 6);
        Bytes farGot;
        std::thread farReader([&] { farGot = ReadUpTo(master, toCaller.size()); });
        std::thread farWriter([&] { WriteAll(master, fromCaller); });
        for (uint8_t b : toCaller)
            TransmitWhenEmpty(uart, b);
        uart.FlushTransmitter();
        Bytes got = ReadFromUart(uart, fromCaller.size());
        farWriter.join();
        farReader.join();
        EXPECT_TRUE(got == fromCaller) << got.size() << " of " << fromCaller.size();
        EXPECT_TRUE(farGot == toCaller) << farGot.size() << " of " << toCaller.size();
        termios raw;
        ASSERT_EQ(tcgetattr(slave, &raw), 0);
        EXPECT_FALSE(raw.c_lflag & ICANON);
        EXPECT_TRUE(raw.c_cflag & CLOCAL);
        uint32_t rate = 0;
        ASSERT_TRUE(GetSerialRate(slave, rate));
        EXPECT_EQ(rate, 19200u);
        uart.StopLine();
    }
    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, original.c_lflag) << "the old settings are back";
    EXPECT_EQ(after.c_iflag, original.c_iflag);
    EXPECT_EQ(after.c_oflag, original.c_oflag);
    close(master);
    close(slave);
}

// Keys are answered one at a time: a line on a TCP connection it did not open itself
// (the far end of an accept, handed over as stdio or fd:N) must not hold an answer back
// for Nagle's wait on the caller's acknowledgement.
TEST(TcpLine, AnInheritedConnectionSendsWithoutNaglesDelay)
{
    for (const char* kind : {"stdio", "fd:"}) {
        SCOPED_TRACE(kind);
        int listener = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        socklen_t length = sizeof address;
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        int caller = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        int accepted = accept(listener, nullptr, nullptr);
        ASSERT_GE(accepted, 0);
        // In a child: stdio takes the process's own standard input and output.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string endpoint = kind;
            int fds[2] = {accepted, accepted};
            if (endpoint == "stdio") {
                dup2(accepted, 0);
                dup2(accepted, 1);
                fds[0] = 0;
                fds[1] = 1;
            } else {
                endpoint += std::to_string(accepted);
            }
            std::string error;
            auto line = OpenHostLine(endpoint, error);
            if (!line)
                _exit(10);
            for (int fd : fds) {
                int on = 0;
                socklen_t size = sizeof on;
                if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) != 0 || on != 1)
                    _exit(11);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10: not opened; 11: TCP_NODELAY not set";
        for (int fd : {accepted, caller, listener})
            close(fd);
    }
}

TEST(TcpLine, ConnectsToAListeningSocket)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string endpoint = "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    auto line = Open(endpoint);
    ASSERT_NE(line, nullptr);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    RecordingSink sink;
    ASSERT_TRUE(line->Start(&sink));
    const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    line->Send(hello, sizeof hello);
    EXPECT_EQ(ReadUpTo(peer, 5), (Bytes{'h', 'e', 'l', 'l', 'o'}));
    WriteAll(peer, {'o', 'k'});
    EXPECT_TRUE(sink.WaitFor("ok"));
    close(peer);
    EXPECT_TRUE(sink.WaitFor("ok<DCD off>" + NoCarrier));
    line->Stop();
    close(listener);

    std::string error;
    EXPECT_EQ(OpenHostLine(endpoint, error), nullptr) << "nobody listens any more";
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
}

}   // namespace
