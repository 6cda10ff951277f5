// A host line read and written by the main program's sleep: what arrives while the main
// thread waits is taken on that thread, and output the socket refused goes out from there
// as room comes, with no wake-up of the line's own thread; while the program is busy the
// line's thread reads and writes, and neither loses, doubles or reorders a byte.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <initializer_list>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <gtest/gtest.h>
#include "platform/files/host_io.h"
#include "platform/lines/hostline_fd.h"
#include "platform/lines/telnet.h"
#include "platform/machine/idle.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Patience = std::chrono::seconds(20);   // only a broken line takes this long
const std::string NoCarrier = "\r\nNO CARRIER\r\n";

// What the line handed over, and on which thread; it tells the waiters as the UART does.
class ThreadSink : public LineSink {
  public:
    size_t ReceiveRoom() override { return Room.load(); }
    void Received(const uint8_t* bytes, size_t count) override
    {
        {
            std::lock_guard lock(Mutex);
            Text.append(reinterpret_cast<const char*>(bytes), count);
            Readers.push_back(pid_t(syscall(SYS_gettid)));
        }
        SignalEvent();
    }
    void ModemLinesChanged(ModemLines lines) override
    {
        {
            std::lock_guard lock(Mutex);
            Text += lines.Dcd ? "<DCD on>" : "<DCD off>";
            LinesTold.push_back(pid_t(syscall(SYS_gettid)));
        }
        SignalEvent();
    }
    void TransmitRoom() override
    {
        {
            std::lock_guard lock(Mutex);
            RoomTold.push_back(pid_t(syscall(SYS_gettid)));
        }
        RoomCalls.fetch_add(1);
        SignalEvent();
    }
    // The threads that told of room to send, and of a change of the modem lines.
    std::vector<pid_t> RoomThreads()
    {
        std::lock_guard lock(Mutex);
        return RoomTold;
    }
    std::vector<pid_t> LinesThreads()
    {
        std::lock_guard lock(Mutex);
        return LinesTold;
    }
    std::string Got()
    {
        std::lock_guard lock(Mutex);
        return Text;
    }
    std::vector<pid_t> ReadersSince(size_t from)
    {
        std::lock_guard lock(Mutex);
        return {Readers.begin() + long(std::min(from, Readers.size())), Readers.end()};
    }
    size_t Size()
    {
        std::lock_guard lock(Mutex);
        return Text.size();
    }
    void Reset()
    {
        std::lock_guard lock(Mutex);
        Text.clear();
        Readers.clear();
        RoomTold.clear();
        LinesTold.clear();
    }
    size_t ReadCount()
    {
        std::lock_guard lock(Mutex);
        return Readers.size();
    }
    std::atomic<int> RoomCalls{0};
    std::atomic<size_t> Room{4096};   // what the program leaves the line room for

  private:
    std::mutex Mutex;
    std::string Text;
    std::vector<pid_t> Readers;
    std::vector<pid_t> RoomTold;
    std::vector<pid_t> LinesTold;
};

std::string ProcTask(pid_t tid, const char* file)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text;
}

pid_t ThreadNamed(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        pid_t tid = pid_t(std::stol(task.path().filename().string()));
        if (ProcTask(tid, "comm") == name + "\n")
            return tid;
    }
    return -1;
}

long VoluntarySwitches(pid_t tid)
{
    std::string status = ProcTask(tid, "status");
    size_t at = status.find("\nvoluntary_ctxt_switches:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + status.find(':', at) + 1);
}

// Whether the thread sits in one of `calls` now (the first field of its syscall file).
bool InCall(pid_t tid, std::initializer_list<long> calls)
{
    std::string call = ProcTask(tid, "syscall");
    std::string number = call.substr(0, call.find(' '));
    for (long each : calls)
        if (number == std::to_string(each))
            return true;
    return false;
}

bool InPoll(pid_t tid)
{
#ifdef SYS_poll
    return InCall(tid, {SYS_poll, SYS_ppoll});
#else
    return InCall(tid, {SYS_ppoll});
#endif
}

// The line's thread asleep for its next round, not on its way there.
bool InEpollWait(pid_t tid)
{
#ifdef SYS_epoll_wait
    return InCall(tid, {SYS_epoll_wait, SYS_epoll_pwait});
#else
    return InCall(tid, {SYS_epoll_pwait});
#endif
}

bool WaitUntil(const std::function<bool()>& condition)
{
    auto giveUp = Clock::now() + Patience;
    while (!condition()) {
        if (Clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void WriteAll(int fd, const std::string& data)
{
    ASSERT_EQ(::WriteAll(fd, data.data(), data.size()), 0) << std::strerror(errno);
}

size_t Unread(int fd)
{
    int count = 0;
    return ioctl(fd, FIONREAD, &count) == 0 ? size_t(count) : 0;
}

// A line on a socket pair with this test's thread as the main program's.
class MainReaderLine : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SetMainThread();
        MainTid = pid_t(syscall(SYS_gettid));
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Fds), 0);
        if (ProcTask(MainTid, "syscall").empty())
            GTEST_SKIP() << "no /proc/self/task/*/syscall to see where a thread waits";
    }
    void TearDown() override
    {
        if (Line)
            Line->Stop();
        for (int fd : Fds)
            if (fd >= 0)
                close(fd);
    }
    void Open(const char* options = "")
    {
        std::string error;
        Line = OpenHostLine("fd:" + std::to_string(Fds[0]) + options, error);
        ASSERT_NE(Line, nullptr) << error;
        ASSERT_TRUE(Line->Start(&Sink));
        ASSERT_TRUE(WaitUntil([&] { return (IoTid = ThreadNamed("line-io")) > 0; }));
    }
    // A fresh line and socket pair.
    void Reopen(const char* options)
    {
        Line.reset();
        for (int& fd : Fds) {
            close(fd);
            fd = -1;
        }
        Sink.Reset();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, Fds), 0);
        Open(options);
    }
    // The main program's wait, as every wait loop of the door is.
    bool WaitOnMain(const std::function<bool()>& condition)
    {
        auto giveUp = Clock::now() + Patience;
        while (!condition()) {
            if (Clock::now() >= giveUp)
                return false;
            WaitForEvent();
        }
        return true;
    }
    // Sends `text` from the far end once the main thread sleeps in its wait.
    std::thread SendWhenAsleep(std::string text)
    {
        return std::thread([this, text] {
            if (WaitUntil([&] { return InPoll(MainTid); }))
                WriteAll(Fds[1], text);
        });
    }

    int Fds[2] = {-1, -1};   // [0] the line's, [1] the far end
    pid_t MainTid = -1;
    pid_t IoTid = -1;
    ThreadSink Sink;
    std::unique_ptr<HostLine> Line;
};

TEST_F(MainReaderLine, KeysWhileTheMainThreadSleepsWakeItAloneAndAreTakenThere)
{
    Open();
    // The first key settles who reads; from then on the line's thread sleeps through keys.
    std::thread first = SendWhenAsleep("k");
    ASSERT_TRUE(WaitOnMain([&] { return Sink.Got() == "k"; }));
    first.join();
    size_t readsBefore = Sink.ReadCount();
    ASSERT_TRUE(WaitUntil([&] { return !ProcTask(IoTid, "syscall").starts_with("running"); }));
    long ioBefore = VoluntarySwitches(IoTid);
    std::string expected = "k";
    for (char key = 'a'; key <= 'z'; ++key) {
        expected += key;
        std::thread far = SendWhenAsleep(std::string(1, key));
        EXPECT_TRUE(WaitOnMain([&] { return Sink.Got() == expected; })) << Sink.Got();
        far.join();
    }
    for (pid_t reader : Sink.ReadersSince(readsBefore))
        EXPECT_EQ(reader, MainTid) << "a key that came while the main thread slept";
    EXPECT_EQ(VoluntarySwitches(IoTid), ioBefore) << "the line's thread woke for keys";
}

// The same input whether the main thread sleeps or is busy: the line's thread takes it
// while nobody waits, and a sequence one reader began the other ends.
TEST_F(MainReaderLine, InputWhileBusyIsTakenAndACodeCutBetweenTheReadersDecodesWhole)
{
    struct Case {
        const char* Options;
        std::string Busy;     // sent while the main thread does not wait
        std::string Asleep;   // sent while it sleeps
        std::string Gets;     // what the UART gets for both
    };
    const Case cases[] = {
        {"", "ab", "cd", "abcd"},
        {",telnet", "a\xFF", "\xFF\r\n", "a\xFF\r"},
        {",utf8", "x\xC3", "\xA9", "x\x82"},   // U+00E9 is CP437 0x82
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options);
        Reopen(c.Options);
        WriteAll(Fds[1], c.Busy);
        // Nobody waits: the line's own thread must read it.
        ASSERT_TRUE(WaitUntil([&] { return Unread(Fds[0]) == 0; }));
        std::thread far = SendWhenAsleep(c.Asleep);
        EXPECT_TRUE(WaitOnMain([&] { return Sink.Got().size() >= c.Gets.size(); }));
        far.join();
        EXPECT_EQ(Sink.Got(), c.Gets);
        // And busy again afterwards: the line's thread reads once more.
        WriteAll(Fds[1], "z");
        EXPECT_TRUE(WaitUntil([&] { return Sink.Got() == c.Gets + "z"; })) << Sink.Got();
    }
}

// A caller who types without pause while the program goes between waiting and working:
// every byte once, in order, whoever read it.
TEST_F(MainReaderLine, AStreamAcrossManyHandOversArrivesWhole)
{
    Open();
    std::string stream;
    for (int i = 0; i < 200000; ++i)
        stream += char('A' + i % 26);
    std::thread far([&] {
        for (size_t at = 0; at < stream.size(); at += 997)
            WriteAll(Fds[1], stream.substr(at, 997));
    });
    auto giveUp = Clock::now() + Patience;
    size_t round = 0;
    while (Sink.Size() < stream.size() && Clock::now() < giveUp) {
        if (++round % 2 == 0)
            WaitForEvent();
        else
            std::this_thread::yield();   // busy, not waiting: the line's thread reads
    }
    far.join();
    EXPECT_TRUE(Sink.Got() == stream) << Sink.Got().size() << " of " << stream.size();
}

TEST_F(MainReaderLine, CarrierLossWhileTheMainThreadWaitsEndsTheCall)
{
    Open();
    std::thread far([&] {
        if (!WaitUntil([&] { return InPoll(MainTid); }))
            return;
        WriteAll(Fds[1], "bye");
        close(Fds[1]);
        Fds[1] = -1;
    });
    EXPECT_TRUE(WaitOnMain([&] { return Sink.Got() == "bye<DCD off>" + NoCarrier; })) << Sink.Got();
    far.join();
    EXPECT_FALSE(Line->Lines().Dcd);
    EXPECT_TRUE(static_cast<FdLine*>(Line.get())->IsDown());
}

// The time a thread has run, from the scheduler's own count.
long long RunNs(pid_t tid)
{
    std::string stat = ProcTask(tid, "schedstat");
    return stat.empty() ? -1 : std::stoll(stat);
}

// Input the program has no room for leaves the line in the set for nothing: a hang-up
// meanwhile is heard by the line's thread once, not over and over, and what the caller
// sent before it still arrives ahead of the end of the call. (The line's thread may have
// taken "xyz" on a plan made before the room went.)
TEST_F(MainReaderLine, AHangUpWhileNobodyMayReadIsHeardOnceAndEndsTheCallLater)
{
    Open();
    std::thread first = SendWhenAsleep("k");
    ASSERT_TRUE(WaitOnMain([&] { return Sink.Got() == "k"; }));
    first.join();
    Sink.Room.store(0);
    WriteAll(Fds[1], "xyz");
    close(Fds[1]);
    Fds[1] = -1;
    // The hang-up reached the line's set; give a thread that heard it over and over a while
    // to show it.
    ASSERT_TRUE(WaitUntil([&] { return InEpollWait(IoTid); }));
    long long before = RunNs(IoTid);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(RunNs(IoTid) - before, 30'000'000) << "the line's thread spun on the hang-up";
    EXPECT_FALSE(static_cast<FdLine*>(Line.get())->IsDown());

    Sink.Room.store(4096);
    EXPECT_TRUE(WaitOnMain([&] { return Sink.Got() == "kxyz<DCD off>" + NoCarrier; }))
        << Sink.Got();
}

// The line's thread writes what the socket refused while the main thread reads the keys
// that come meanwhile.
TEST_F(MainReaderLine, ARefusedWriteCompletesWhileTheMainThreadReads)
{
    int small = 4096;
    ASSERT_EQ(setsockopt(Fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    Open();
    std::string out;
    for (int i = 0; i < 300000; ++i)
        out += char('a' + i % 23);
    std::string farGot;
    std::string keys(200, 'K');
    std::thread far([&] {
        char buffer[1024];
        size_t typed = 0;
        while (farGot.size() < out.size()) {
            if (typed < keys.size())
                WriteAll(Fds[1], keys.substr(typed++, 1));
            ssize_t n = read(Fds[1], buffer, sizeof buffer);
            if (n <= 0)
                return;
            farGot.append(buffer, size_t(n));
        }
        WriteAll(Fds[1], keys.substr(typed));
    });
    size_t sent = 0;
    auto giveUp = Clock::now() + Patience;
    while ((sent < out.size() || Sink.Got().size() < keys.size()) && Clock::now() < giveUp) {
        int room = Sink.RoomCalls.load();
        size_t piece = std::min<size_t>(512, out.size() - sent);
        if (piece > 0 && Line->Send(reinterpret_cast<const uint8_t*>(out.data() + sent), piece)) {
            sent += piece;
            continue;
        }
        while (piece > 0 && Sink.RoomCalls.load() == room && Clock::now() < giveUp)
            WaitForEvent();
        if (piece == 0)
            WaitForEvent();
    }
    far.join();
    EXPECT_EQ(sent, out.size());
    EXPECT_TRUE(farGot == out) << farGot.size() << " of " << out.size();
    EXPECT_EQ(Sink.Got(), keys);
}

// Output the socket refused: small socket buffers both ways, so that the line's own queue
// and the kernel's hold little and the refusals come often.
class MainWriterLine : public MainReaderLine {
  protected:
    void SetUp() override
    {
        MainReaderLine::SetUp();
        if (IsSkipped())
            return;
        int small = 4096;
        ASSERT_EQ(setsockopt(Fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        ASSERT_EQ(setsockopt(Fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
    }
    bool Send(const std::string& bytes)
    {
        return Line->Send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    // Sends pieces of `out` from `sent` on until the line refuses one.
    void SendUntilRefused(const std::string& out, size_t& sent)
    {
        auto giveUp = Clock::now() + Patience;
        while (sent < out.size() && Clock::now() < giveUp) {
            std::string piece = out.substr(sent, 1024);
            if (!Send(piece))
                return;
            sent += piece.size();
        }
        FAIL() << "the line never refused: " << sent << " bytes taken";
    }
    // What the far end has waiting now, and not what the line writes meanwhile.
    std::string ReadAvailable()
    {
        std::string got(Unread(Fds[1]), '\0');
        size_t at = 0;
        while (at < got.size()) {
            ssize_t n = recv(Fds[1], got.data() + at, got.size() - at, MSG_DONTWAIT);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        got.resize(at);
        return got;
    }
};

std::string Pattern(size_t size)
{
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text += char('a' + i % 23);
    return text;
}

// The far end takes what the socket holds only while the main thread sleeps, and not again
// until that sleep has ended: each time, the room it makes can wake the main thread alone.
// That thread writes what waits, hears of the room itself and sends on, and the line's
// own thread sleeps through it all.
TEST_F(MainWriterLine, RefusedOutputIsWrittenByTheMainThreadsSleepAlone)
{
    Open();
    ASSERT_TRUE(WaitUntil([&] { return InEpollWait(IoTid); }));
    long ioBefore = VoluntarySwitches(IoTid);
    const std::string out = Pattern(400000);
    std::atomic<int> mainWakes{0};
    std::atomic<size_t> farSize{0};
    std::string farGot;
    std::thread far([&] {
        int seen = -1;
        while (farGot.size() < out.size()) {
            // Once the socket holds the rest, nothing more is written to race the reads.
            bool ready = WaitUntil([&] {
                return farGot.size() + Unread(Fds[1]) >= out.size() ||
                       (mainWakes.load() != seen && InPoll(MainTid));
            });
            if (!ready)
                break;
            seen = mainWakes.load();
            farGot += ReadAvailable();
        }
        farSize.store(farGot.size());
        SignalEvent();   // the main thread looks at farSize again
    });
    size_t sent = 0;
    auto giveUp = Clock::now() + Patience;
    while ((sent < out.size() || farSize.load() < out.size()) && Clock::now() < giveUp) {
        std::string piece = out.substr(sent, 1024);
        if (!piece.empty() && Send(piece)) {
            sent += piece.size();
            continue;
        }
        WaitForEvent();
        mainWakes.fetch_add(1);
    }
    far.join();
    EXPECT_EQ(sent, out.size());
    EXPECT_TRUE(farGot == out) << farGot.size() << " of " << out.size();
    std::vector<pid_t> room = Sink.RoomThreads();
    EXPECT_FALSE(room.empty()) << "the line never refused";
    EXPECT_EQ(std::count(room.begin(), room.end(), MainTid), long(room.size()))
        << "room to send told on another thread";
    EXPECT_EQ(VoluntarySwitches(IoTid), ioBefore) << "the line's thread woke to write";
}

// The program sends a stream in pieces and, at each refusal, either sleeps (the main
// thread writes) or stays busy (the line's thread must write, or nothing tells of room),
// while the far end reads in small bites: every byte once, in order, 0xFF doubled.
TEST_F(MainWriterLine, AStreamWrittenAcrossManyHandOversArrivesWholeWithTelnetEncoding)
{
    Open(",telnet");
    std::string stream;
    for (int i = 0; i < 300000; ++i)
        stream += i % 7 == 3 ? '\xFF' : char('A' + i % 26);
    std::vector<uint8_t> greeting;
    TelnetGreeting(greeting);
    std::string expected(greeting.begin(), greeting.end());
    for (char c : stream)
        expected += c == '\xFF' ? std::string("\xFF\xFF") : std::string(1, c);
    std::string farGot;
    std::atomic<bool> allSent{false};
    std::atomic<bool> refused{false};
    std::thread far([&] {
        // A bite only while the program waits for room, so that the line keeps refusing.
        char buffer[700];
        auto giveUp = Clock::now() + Patience;
        while (farGot.size() < expected.size() && Clock::now() < giveUp) {
            ssize_t n = -1;
            if (refused.load() || allSent.load())
                n = recv(Fds[1], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                farGot.append(buffer, size_t(n));
            else
                std::this_thread::yield();
        }
    });
    size_t sent = 0;
    int refusals = 0;
    auto giveUp = Clock::now() + Patience;
    while (sent < stream.size() && Clock::now() < giveUp) {
        int room = Sink.RoomCalls.load();
        std::string piece = stream.substr(sent, 1 + (sent * 31) % 3000);
        if (Send(piece)) {
            sent += piece.size();
            continue;
        }
        bool asleep = ++refusals % 2 == 0;
        refused.store(true);
        while (Sink.RoomCalls.load() == room && Clock::now() < giveUp) {
            if (asleep)
                WaitForEvent();
            else
                std::this_thread::yield();
        }
        refused.store(false);
    }
    allSent.store(true);
    far.join();   // the tail goes out from the line's thread: the main thread is busy
    EXPECT_GT(refusals, 4) << "too few hand-overs to show anything";
    EXPECT_EQ(sent, stream.size());
    EXPECT_TRUE(farGot == expected) << farGot.size() << " of " << expected.size();
}

// The far end stops reading for good and then takes what the socket held: the room that
// makes wakes the main thread, whose write finds the far end gone. The call ends there,
// once: carrier falls, NO CARRIER, and nothing more.
TEST_F(MainWriterLine, AFarEndGoneFoundByTheMainThreadsWriteEndsTheCallOnce)
{
    Open();
    const std::string out = Pattern(200000);
    size_t sent = 0;
    SendUntilRefused(out, sent);
    std::thread far([&] {
        if (!WaitUntil([&] { return InPoll(MainTid); }))
            return;
        shutdown(Fds[1], SHUT_RD);
        (void)ReadAvailable();
    });
    EXPECT_TRUE(WaitOnMain([&] { return Sink.Got() == "<DCD off>" + NoCarrier; })) << Sink.Got();
    far.join();
    EXPECT_TRUE(static_cast<FdLine*>(Line.get())->IsDown());
    EXPECT_EQ(Sink.LinesThreads(), std::vector<pid_t>{MainTid}) << "told on another thread";
    // Output after the call goes nowhere, and the line's thread finds nothing more to end.
    EXPECT_TRUE(Send("after"));
    Line->Stop();
    EXPECT_EQ(Sink.Got(), "<DCD off>" + NoCarrier);
}

// A child wants the line while output the socket refused waits, some of it left half
// written by the main thread's sleep: all of it reaches the far end before the child has
// the line, nothing is written while the child has it, and what is sent meanwhile follows.
TEST_F(MainWriterLine, APauseForAChildWithOutputWaitingDrainsItFirst)
{
    Open();
    const std::string out = Pattern(300000);
    size_t sent = 0;
    SendUntilRefused(out, sent);
    std::string farGot;
    // One write by the main thread's sleep, and the line filled again behind it. The
    // nudges only bound the wait of a line that never tells of room.
    int room = Sink.RoomCalls.load();
    std::atomic<bool> told{false};
    std::thread drain([&] {
        EXPECT_TRUE(WaitUntil([&] { return InPoll(MainTid); }));
        farGot += ReadAvailable();
        while (!told.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            SignalEvent();
        }
    });
    EXPECT_TRUE(WaitOnMain([&] { return Sink.RoomCalls.load() != room; }));
    told.store(true);
    drain.join();
    SendUntilRefused(out, sent);
    const std::string accepted = out.substr(0, sent);

    std::thread far([&] {
        (void)WaitUntil([&] { return (farGot += ReadAvailable()).size() >= accepted.size(); });
    });
    EXPECT_EQ(Line->PauseForChild(), Fds[0]);
    far.join();
    EXPECT_TRUE(farGot == accepted) << farGot.size() << " of " << accepted.size();
    EXPECT_TRUE(Send("tail"));
    EXPECT_EQ(Unread(Fds[1]), 0u) << "written while the child has the line";
    WriteAll(Fds[0], "child");
    EXPECT_EQ(ReadAvailable(), "child");
    Line->ResumeAfterChild();
    std::string tail;
    EXPECT_TRUE(WaitUntil([&] { return (tail += ReadAvailable()).size() >= 4; }));
    EXPECT_EQ(tail, "tail");
}

}   // namespace
