// Throughput of the UART and host line path: bytes/s from THR writes to a socket peer,
// and from a socket peer through the 16-byte FIFO to RBR reads, each beside the same
// bytes moved through the same kind of socket by plain 4 KB writes and reads.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "platform/uart/uart_device.h"

using Clock = std::chrono::steady_clock;

static double Seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

static std::unique_ptr<Uart16550> MakeUart(int fd)
{
    std::string error;
    auto line = OpenHostLine("fd:" + std::to_string(fd), error);
    if (!line) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return nullptr;
    }
    auto uart =
        std::make_unique<Uart16550>(-1, std::move(line), UartModel::Uart16550A, UartTimer::Manual);
    uart->Out(UART_FCR, 0xC1);
    uart->StartLine();
    return uart;
}

// The same bytes through a socket pair, 4 KB a call each way, a reader thread draining.
static double RawSocketRate(size_t total)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    std::thread peer([&] {
        std::vector<uint8_t> buffer(1 << 16);
        size_t got = 0;
        while (got < total) {
            ssize_t n = read(fds[1], buffer.data(), buffer.size());
            if (n <= 0)
                break;
            got += size_t(n);
        }
    });
    std::vector<uint8_t> block(4096, 'x');
    auto start = Clock::now();
    for (size_t sent = 0; sent < total;) {
        ssize_t n = write(fds[0], block.data(), std::min(block.size(), total - sent));
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    peer.join();
    double seconds = Seconds(start);
    close(fds[0]);
    close(fds[1]);
    return double(total) / seconds;
}

int main()
{
    const size_t total = 32 << 20;
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    auto uart = MakeUart(fds[0]);
    if (!uart)
        return 1;

    size_t received = 0;
    std::thread peer([&] {
        std::vector<uint8_t> buffer(1 << 16);
        while (received < total) {
            ssize_t n = read(fds[1], buffer.data(), buffer.size());
            if (n <= 0)
                break;
            received += size_t(n);
        }
    });
    auto start = Clock::now();
    for (size_t i = 0; i < total; ++i) {
        // As a polled driver: THR is busy while the host line's queue is full.
        while (!(uart->In(UART_LSR) & UART_LSR_THRE))
            std::this_thread::yield();
        uart->Out(UART_TX, uint8_t(i));
    }
    uart->FlushTransmitter();   // the last partial block, as an idling program hands it over
    peer.join();
    double sendSeconds = Seconds(start);
    double rawTransmit = RawSocketRate(total);
    std::printf("BENCH uart_transmit: %.1f MB/s | baseline 4 KB writes into a socket: %.1f MB/s | "
                "ratio %.3fx\n",
                received / sendSeconds / 1e6, rawTransmit / 1e6,
                received / sendSeconds / rawTransmit);

    const size_t inbound = 8 << 20;
    std::thread writer([&] {
        std::vector<uint8_t> buffer(1 << 16, 'x');
        size_t sent = 0;
        while (sent < inbound) {
            ssize_t n = write(fds[1], buffer.data(), std::min(buffer.size(), inbound - sent));
            if (n <= 0)
                break;
            sent += size_t(n);
        }
    });
    start = Clock::now();
    size_t got = 0;
    while (got < inbound) {
        if (uart->In(UART_LSR) & UART_LSR_DR) {
            uart->In(UART_RX);
            ++got;
        } else {
            std::this_thread::yield();
        }
    }
    double receiveSeconds = Seconds(start);
    writer.join();
    double rawReceive = RawSocketRate(inbound);
    std::printf("BENCH uart_receive: %.1f MB/s | baseline 4 KB reads from a socket: %.1f MB/s | "
                "ratio %.3fx\n",
                got / receiveSeconds / 1e6, rawReceive / 1e6, got / receiveSeconds / rawReceive);
    uart->StopLine();
    close(fds[0]);
    close(fds[1]);
    return 0;
}
