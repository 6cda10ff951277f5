// A machine and a scratch library per test of the book reader, with the caller's
// output captured and keys fed from the sysop's keyboard or the caller's line.
#pragma once
#include "platform/console/console.h"
#include "platform/machine/cpu.h"
#include "platform/files/lineindex.h"
#include "platform/machine/vectors.h"
#include "reader/books/book.h"
#include "reader/link/queues.h"
#include "reader/link/send_capture.h"
#include "reader/session/clock.h"
#include "reader/session/state.h"
#include "tests/library/library_fixture.h"
#include "tests/support/caller_bytes.h"
#include "tests/support/machine_fixture.h"
#include <string>
#include <vector>

// The bytes sent to the caller since the capture was last cleared.
inline std::string& SentBytes()
{
    static std::string sent;
    return sent;
}

// The capture also plays the far end of the line while a test has a "port" open:
// every byte is taken off the transmit ring as soon as it is put there.
inline void CaptureByte(uint8_t b)
{
    SentBytes().push_back(char(b));
    if (PortOpen)
        TxCount.store(0, std::memory_order_relaxed);
}

inline void StartCapture()
{
    SentBytes().clear();
    SetSendCapture(CaptureByte);
}

inline void StopCapture()
{
    SetSendCapture(nullptr);
    PortOpen = false;
    PortBase = 0;
    ClearReceiveRing();
    ClearTransmitRing();
}

// Puts bytes into the receive ring as if the caller had typed them. The port base has
// no UART behind it, so its modem status reads 0xFF: the carrier is there.
inline void CallerTypes(const std::string& bytes)
{
    PortBase = 0x3F8;
    PortOpen = true;
    QueueFromCaller(bytes);
}

class BooksTest : public MachineTest {
  protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        ListDir = "BOOKS";
        TextDir = "TEXT";
        MarkDir = "MARKS";
        CallerHasAnsi = false;
        CallerHasAvatar = false;
        CallerHasRip = false;
        ComPort = 0;
        LastKey = 0;
        LocalScreenOn = true;
        LocalEcho = true;
        LocalKeyboardInput = false;
        UserName = "SysOp";
        UserNumber = 0;
        InstanceNumber = 0x1A2B;
        TimeLeftTicks = 1092 * 60;   // an hour: no test should end by the clock
        for (BookmarkSlot& slot : BookmarkTable)
            slot = BookmarkSlot{};
        // The library's directories, as the maintenance tool makes them.
        for (const char* dir : {"BOOKS", "TEXT", "MARKS"})
            std::filesystem::create_directory(dir);
        // The session's clock, as start-up hooks it: the pauses wait on its stopwatch.
        SetVector(UserTickVector, TimerTick);
        // A list rewritten by a test keeps its size and, within the file system's clock
        // grain, its time: a test starts with no line index from an earlier one.
        ForgetLineIndexes();
        StartCapture();
    }
    void TearDown() override
    {
        StopCapture();
        MachineTest::TearDown();
    }

    // Local keys, as the sysop types them (they reach the reader upper-cased).
    static void Keys(const std::string& keys) { PushKeys(keys); }
    static std::string Sent() { return SentBytes(); }
    static void ClearSent() { SentBytes().clear(); }

    ScratchDir Scratch{"books-test", ScratchDir::Enter::Yes};
};

// A list pair in BOOKS: texts and file names, one a line.
inline void PutList(const std::string& name, const std::vector<std::string>& texts,
                    const std::vector<std::string>& files)
{
    PutFile("BOOKS/" + name + ".LST", CrLfLines(texts));
    PutFile("BOOKS/" + name + ".FNS", CrLfLines(files));
}

// A book in TEXT of lines "Line 1" to "Line n".
inline void PutNumberedBook(const std::string& name, int lines)
{
    std::string bytes;
    for (int i = 1; i <= lines; ++i)
        bytes += "Line " + std::to_string(i) + "\r\n";
    PutFile("TEXT/" + name, bytes);
}

// How often `needle` occurs in `haystack`.
inline size_t Occurrences(const std::string& haystack, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++count;
    return count;
}
