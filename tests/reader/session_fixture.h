// Test support for the session modules: a fresh machine, a blank `none` console, the
// session and link state at their start values, and every byte sent to the caller
// captured.
#pragma once
#include <string>
#include "platform/console/console.h"
#include "reader/link/queues.h"
#include "reader/link/send_capture.h"
#include "reader/session/startup.h"
#include "reader/session/state.h"
#include "reader/terminal/ansi.h"
#include "tests/support/caller_bytes.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/scratch_dir.h"

inline std::string SentBytes;

inline void CaptureSent(uint8_t b) { SentBytes.push_back(char(b)); }

class SessionTest : public MachineTest {
  protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        ConsoleStart(ConsoleBackend::None);
        AnsiReset();
        SetSessionStartValues();
        PortOpen = false;
        LocalEcho = true;
        UserName = "Test Caller";
        SentBytes.clear();
        SetSendCapture(CaptureSent);
    }
    void TearDown() override
    {
        SetSendCapture(nullptr);
        MachineTest::TearDown();
    }
};

// A port whose base has no device behind it: its modem and line status read 0xFF, so
// carrier and clear-to-send are up and THR looks empty: a byte sent goes straight to
// THR, into nothing, and the transmit ring fills only behind bytes already queued.
// Bytes "from the caller" are put straight into the receive ring.
constexpr uint16_t DeviceLessBase = 0x2E8;

inline void OpenDeviceLessPort()
{
    PortOpen = true;
    PortBase = DeviceLessBase;
    ComPort = 4;
    ClearReceiveRing();
    ClearTransmitRing();
}

// A far end that takes everything at once: as a tick handler it empties the transmit
// ring, so a sender waiting for room goes on at the next tick.
inline void DrainTransmitRing()
{
    while (TxCount.load() != 0)
        (void)TakeTransmit();
}

inline void ClosePortForTest()
{
    PortOpen = false;
    ComPort = 0;
    ClearReceiveRing();   // nothing left over for the next test
    ClearTransmitRing();
}
