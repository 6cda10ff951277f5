// Console throughput through the tty backend against raw writes to the same kind of
// pseudo-terminal, and the latency from a key typed on the terminal to ReadKey against a
// plain read of the key from the terminal; one BENCH line each.
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>
#include "platform/console/console.h"
#include "platform/boot/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// A pseudo-terminal pair with an optional thread that empties its master side. Stop and Read are
// atomic because the drain thread and the measuring thread both use them. A Pty opened with a
// drain has to go through ClosePty, since destroying a std::thread that is still joinable ends the
// program.
struct Pty {
    int Master = -1;
    int Slave = -1;
    std::atomic<bool> Stop{false};
    std::atomic<uint64_t> Read{0};
    std::thread Drain;
};

void OpenPty(Pty& pty, bool drain)
{
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    openpty(&pty.Master, &pty.Slave, nullptr, nullptr, &size);
    termios raw{};
    tcgetattr(pty.Slave, &raw);
    // Raw mode turns off echo, line buffering and newline translation, so bytes pass unchanged and
    // a read returns after a single key. Without it a key with no newline after it would stay in
    // the terminal's line buffer.
    cfmakeraw(&raw);
    tcsetattr(pty.Slave, TCSANOW, &raw);
    if (!drain)
        return;
    // Output that nobody reads fills the terminal's buffer and blocks the writer, so this thread
    // reads it away and counts it. Stop is looked at only between reads; a read already waiting
    // ends when the last slave descriptor is closed.
    pty.Drain = std::thread([&pty] {
        char buffer[65536];
        while (!pty.Stop) {
            ssize_t got = read(pty.Master, buffer, sizeof buffer);
            if (got <= 0)
                return;
            pty.Read += static_cast<uint64_t>(got);
        }
    });
}

// Closing the slave makes a waiting read on the master fail, so the thread can be joined; the
// master stays open until then. Copies of the slave on stdin or stdout must be replaced before the
// call, or that read could go on waiting and the join would hang.
void ClosePty(Pty& pty)
{
    pty.Stop = true;
    close(pty.Slave);
    if (pty.Drain.joinable())
        pty.Drain.join();
    close(pty.Master);
}

std::string BookText(size_t bytes)
{
    static const char* words[] = {"the",  "reader", "turned",  "a",    "page",
                                  "and",  "found",  "nothing", "but",  "\x84sthetic",
                                  "snow", "on",     "old",     "roads"};
    std::string text;
    size_t column = 0;
    for (size_t i = 0; text.size() < bytes; ++i) {
        // Steps through the 14 words in a mixed but repeatable order: i = 0, 1, 2, 3 gives the
        // indexes 0, 7, 0, 8, so the text starts "the nothing the but".
        std::string word = words[(i * 7 + i / 3) % (sizeof words / sizeof words[0])];
        // The space after the word counts too, so a line takes at most 72 of the terminal's 80
        // columns before its CR LF.
        if (column + word.size() + 1 > 72) {
            text += "\r\n";
            column = 0;
        }
        text += word + " ";
        column += word.size() + 1;
    }
    // The last word can overshoot the size asked for; the cut makes the length exact, even in the
    // middle of a word.
    text.resize(bytes);
    return text;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}   // namespace

int main()
{
    const std::string text = BookText(4 << 20);
    const int savedIn = dup(STDIN_FILENO);
    const int savedOut = dup(STDOUT_FILENO);
    // Results go to a duplicate of the original stdout, because descriptor 1 is the
    // pseudo-terminal while the console runs.
    FILE* report = fdopen(savedOut, "w");

    // Raw: the text written as it is, in 4 KB writes.
    double rawRate = 0;
    {
        Pty pty;
        OpenPty(pty, true);
        auto start = Clock::now();
        // 4 MiB makes 1024 blocks of 4096 bytes; after a short write the inner loop goes on from
        // the first byte not yet taken.
        for (size_t at = 0; at < text.size(); at += 4096) {
            size_t n = std::min<size_t>(4096, text.size() - at);
            for (size_t done = 0; done < n;) {
                ssize_t w = write(pty.Slave, text.data() + at + done, n - done);
                if (w > 0)
                    done += static_cast<size_t>(w);
            }
        }
        double seconds = Seconds(Clock::now() - start);
        rawRate = static_cast<double>(text.size()) / seconds;
        ClosePty(pty);
    }

    // Through the console: every byte by WriteChar, frames drawn by the renderer.
    double consoleRate = 0;
    uint64_t terminalBytes = 0;
    std::vector<double> latenciesUs;
    {
        Pty pty;
        OpenPty(pty, true);
        dup2(pty.Slave, STDIN_FILENO);
        dup2(pty.Slave, STDOUT_FILENO);
        MachineStartForTest(ClockMode::Real);
        ConsoleStart(ConsoleBackend::Tty);
        auto start = Clock::now();
        for (char c : text)
            WriteChar(static_cast<uint8_t>(c));
        // Flushed before the clock is read, so the time of the flush counts against the console's
        // rate.
        ConsoleFlush();
        double seconds = Seconds(Clock::now() - start);
        consoleRate = static_cast<double>(text.size()) / seconds;
        // What the drain thread has read up to this moment; output written by the stop below is
        // not in it.
        terminalBytes = pty.Read;
        ConsoleStop();
        MachineStop();
        // Puts the real stdin and stdout back before ClosePty, which needs the slave's last copies
        // gone for its join to return.
        dup2(savedIn, STDIN_FILENO);
        dup2(savedOut, STDOUT_FILENO);
        ClosePty(pty);
    }

    // Key latency: a key written into the terminal until ReadKey returns it.
    {
        Pty pty;
        OpenPty(pty, false);
        dup2(pty.Slave, STDIN_FILENO);
        dup2(pty.Slave, STDOUT_FILENO);
        MachineStartForTest(ClockMode::Real);
        ConsoleStart(ConsoleBackend::Tty);
        std::atomic<bool> stop{false};
        // The console draws to this terminal as well, so its output has to be read away while the
        // keys are timed. Keys travel the other way, from master to slave, and this thread does
        // not take them.
        std::thread drain([&] {
            char buffer[4096];
            while (!stop && read(pty.Master, buffer, sizeof buffer) > 0) {
            }
        });
        for (int i = 0; i < 300; ++i) {
            char key = static_cast<char>('a' + i % 26);
            auto start = Clock::now();
            if (write(pty.Master, &key, 1) != 1)
                break;
            uint8_t got = ReadKey();
            latenciesUs.push_back(Seconds(Clock::now() - start) * 1e6);
            if (got != static_cast<uint8_t>(key))
                std::fprintf(report, "wrong key\n");
            // The pause lies outside the timed span and spaces the keys, so each is sent only
            // after the one before was returned.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ConsoleStop();
        MachineStop();
        dup2(savedIn, STDIN_FILENO);
        dup2(savedOut, STDOUT_FILENO);
        stop = true;
        close(pty.Slave);
        close(pty.Master);
        drain.join();
    }
    // Sorted so that quantiles are plain indexes: with 300 keys the median is entry 150, the 90%
    // figure entry 270 and the maximum entry 299.
    std::sort(latenciesUs.begin(), latenciesUs.end());

    // The baseline of the latency: the same keys read straight from the terminal.
    std::vector<double> rawUs;
    {
        Pty pty;
        OpenPty(pty, false);
        for (int i = 0; i < 300; ++i) {
            char key = static_cast<char>('a' + i % 26);
            auto start = Clock::now();
            char got = 0;
            // One thread can do both ends here: the terminal is raw, so the key is readable at
            // once and no echo piles up on the master.
            if (write(pty.Master, &key, 1) != 1 || read(pty.Slave, &got, 1) != 1)
                break;
            rawUs.push_back(Seconds(Clock::now() - start) * 1e6);
        }
        close(pty.Slave);
        close(pty.Master);
    }
    std::sort(rawUs.begin(), rawUs.end());

    std::fprintf(report, "text: %zu bytes\n", text.size());
    std::fprintf(report, "raw writes to the pty:      %8.1f MB/s\n", rawRate / 1e6);
    std::fprintf(report, "WriteChar, tty backend:     %8.1f MB/s (%.1f x raw; %llu bytes drawn)\n",
                 consoleRate / 1e6, consoleRate / rawRate,
                 static_cast<unsigned long long>(terminalBytes));
    if (!latenciesUs.empty())
        std::fprintf(report,
                     "key to ReadKey: median %.0f us, 90%% %.0f us, max %.0f us (%zu keys)\n",
                     latenciesUs[latenciesUs.size() / 2], latenciesUs[latenciesUs.size() * 9 / 10],
                     latenciesUs.back(), latenciesUs.size());
    std::fprintf(report,
                 "BENCH console_tty_writechar: %.1f MB/s | baseline 4 KB writes to a pty: %.1f "
                 "MB/s | ratio %.2fx\n",
                 consoleRate / 1e6, rawRate / 1e6, consoleRate / rawRate);
    // A failed write breaks the loops above early, so either list may be empty and has no median
    // then.
    if (!latenciesUs.empty() && !rawUs.empty()) {
        double median = latenciesUs[latenciesUs.size() / 2];
        double rawMedian = rawUs[rawUs.size() / 2];
        std::fprintf(report,
                     "BENCH console_tty_key_to_readkey_median: %.0f us | baseline a read of the "
                     "key from the pty: %.0f us | ratio %.2fx\n",
                     median, rawMedian, rawMedian > 0 ? median / rawMedian : 0.0);
    }
    std::fclose(report);
    return 0;
}
