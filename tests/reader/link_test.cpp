/*
 * Checks how bytes pass between the session, the transmit and receive rings and the UART. The
 * LinkIo tests go through SendString, SendByte and ReceiveByte and compare what reaches the
 * screen, the record of sent bytes and the rings; the LinkRings tests call the ring functions
 * directly. The open port, the rings and the echo and keyboard flags are globals, so a test that
 * opens a port also closes it. With a UART that has nothing attached, sent bytes stay in the
 * transmit ring, where they can be counted.
 */
#include <gtest/gtest.h>
#include <string>
#include "platform/console/console.h"
#include "platform/machine/cpu.h"
#include "platform/machine/ports.h"
#include "platform/uart/uart.h"
#include "reader/link/link.h"
#include "reader/link/queues.h"
#include "reader/link/uart_driver.h"
#include "tests/reader/session_fixture.h"

namespace {

class LinkIo : public SessionTest {};

// A UART with nothing attached: every modem line is low, so without clear-to-send what
// is sent waits in the transmit ring.
constexpr uint16_t SilentUartBase = 0x3E8;

// PortBase is set after the port has been opened without a device, so the modem line checks that
// follow read the silent UART's registers.
void OpenSilentPort()
{
    ASSERT_TRUE(AddUart(SilentUartBase, 4, nullptr));
    OpenDeviceLessPort();
    PortBase = SilentUartBase;
}

// Closes the port while its UART is still present, the reverse of the order in OpenSilentPort.
void CloseSilentPort()
{
    ClosePortForTest();
    RemoveUart(SilentUartBase);
}

TEST_F(LinkIo, WithoutAPortOutputIsLocalOnlyAndNoInputArrives)
{
    WriteString("old text");
    // The clear-screen sequence acts on the local screen even without a port: the old text goes
    // and nothing is queued.
    SendString("\x1b[2J");
    EXPECT_EQ(ScreenRowText(1), "");
    EXPECT_EQ(TxCount.load(), 0);
    SendString("hello");
    EXPECT_EQ(ScreenRowText(1), "hello");
    EXPECT_EQ(TxCount.load(), 0);

    PushKeys("k");
    EXPECT_TRUE(ReceiveQueueEmpty());
    EXPECT_TRUE(TransmitHasRoom());
    EXPECT_FALSE(CarrierPresent());
    EXPECT_EQ(ReceiveByte(), 0);
    EXPECT_TRUE(KeyPressed());   // the key stays for PollSession
}

TEST_F(LinkIo, WithoutAPortTheLocalKeyboardCanStandInForTheLine)
{
    LocalKeyboardInput = true;
    // The explicit length of 3 keeps the embedded zero byte; made from the literal alone, the
    // string would end after 'a'.
    PushKeys(std::string("a\0\x48", 3));
    EXPECT_EQ(ReceiveByte(), 'a');
    EXPECT_EQ(ReceiveByte(), 0);   // an extended key: 0, then its scan code
    EXPECT_EQ(ReceiveByte(), 0x48);
    EXPECT_EQ(ReceiveByte(), 0);
    LocalKeyboardInput = false;
}

TEST_F(LinkIo, SendStringSendsAtMost255Bytes)
{
    SendString(std::string(300, 'z'));
    EXPECT_EQ(SentBytes.size(), 255u);
    SendString("");
    EXPECT_EQ(SentBytes.size(), 255u);
}

TEST_F(LinkIo, WithThePortOpenBytesAreQueuedInOrderAndTheHeadWraps)
{
    OpenSilentPort();
    // Slots run from 1 to 16 and TxHead is the next one to fill: from 15, the three bytes go to
    // 15, 16 and 1, and the head stops at 2.
    TxHead = 15;
    SendString("abc");
    EXPECT_EQ(TxCount.load(), 3);
    EXPECT_EQ(TransmitQueue[15], 'a');
    EXPECT_EQ(TransmitQueue[16], 'b');
    EXPECT_EQ(TransmitQueue[1], 'c');
    EXPECT_EQ(TxHead, 2);
    EXPECT_EQ(ScreenRowText(1), "abc");
    CloseSilentPort();
}

TEST_F(LinkIo, WithTheEchoOffOutputReachesOnlyTheCaller)
{
    OpenSilentPort();
    LocalEcho = false;
    SendString("secret");
    EXPECT_EQ(ScreenRowText(1), "");
    EXPECT_EQ(TxCount.load(), 6);
    CloseSilentPort();
}

TEST_F(LinkIo, ReceivedBytesComeOutInArrivalOrderAcrossTheWrap)
{
    OpenDeviceLessPort();
    // Starting one before the last slot, the four bytes fill slots size - 1, size, 1 and 2, so the
    // tail ends at 3.
    RxHead = RxTail = ReceiveQueueSize - 1;
    {
        InterruptGuard guard;
        QueueFromCaller("wxyz");
    }
    EXPECT_FALSE(ReceiveQueueEmpty());
    std::string got;
    while (!ReceiveQueueEmpty())
        got.push_back(char(ReceiveByte()));
    EXPECT_EQ(got, "wxyz");
    EXPECT_EQ(RxTail, 3);
    EXPECT_EQ(ReceiveByte(), 0);
    ClosePortForTest();
}

TEST_F(LinkIo, AFullTransmitRingThatNeverDrainsEndsAsALostCarrier)
{
    OpenSilentPort();
    SendString(std::string(16, 'q'));
    EXPECT_FALSE(TransmitHasRoom());
    // The 16 bytes above took every slot, so SendByte has to wait for room; with the carrier low
    // that wait ends the program with exit code 0.
    EXPECT_EQ(RunUntilHalt([] { SendByte('r'); }), 0);
    CloseSilentPort();
}

TEST_F(LinkIo, AByteReceivedAfterTheCarrierDroppedEndsTheSession)
{
    // A UART with nothing attached: every modem line is low.
    ASSERT_TRUE(AddUart(SilentUartBase, 4, nullptr));
    OpenDeviceLessPort();
    PortBase = SilentUartBase;
    EXPECT_FALSE(CarrierPresent());
    {
        InterruptGuard guard;
        QueueFromCaller("x");
    }
    EXPECT_EQ(RunUntilHalt([] { ReceiveByte(); }), 0);
    ClosePortForTest();
    RemoveUart(SilentUartBase);
}

TEST_F(LinkIo, WithoutClearToSendTheByteWaitsInTheRing)
{
    ASSERT_TRUE(AddUart(SilentUartBase, 4, nullptr));
    OpenDeviceLessPort();
    PortBase = SilentUartBase;
    SendByte('a');
    EXPECT_EQ(TxCount.load(), 1);
    EXPECT_EQ(InPort(SilentUartBase + UART_IER) & UART_IER_THRI, 0);
    ClosePortForTest();
    RemoveUart(SilentUartBase);
}

}   // namespace

TEST(LinkRings, EveryAdvanceWrapsFromTheLastSlotToTheFirst)
{
    struct Case {
        const char* what;
        uint16_t slot;
        uint16_t size;
        uint16_t next;
    } cases[] = {
        {"first slot of the receive ring", 1, ReceiveQueueSize, 2},
        {"last slot of the receive ring", ReceiveQueueSize, ReceiveQueueSize, 1},
        {"one before the transmit ring's end", TransmitQueueSize - 1, TransmitQueueSize,
         TransmitQueueSize},
        {"last slot of the transmit ring", TransmitQueueSize, TransmitQueueSize, 1},
        {"a position past the end (never slot 0)", TransmitQueueSize + 3, TransmitQueueSize, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextSlot(c.slot, c.size), c.next) << c.what;
}

TEST(LinkRings, AFullReceiveRingRefusesTheByteAndKeepsWhatItHas)
{
    ClearReceiveRing();
    for (uint16_t i = 0; i < ReceiveQueueSize; ++i)
        ASSERT_TRUE(PutReceived(uint8_t(i)));
    EXPECT_FALSE(PutReceived(0xEE));
    EXPECT_EQ(RxCount.load(), ReceiveQueueSize);
    EXPECT_EQ(TakeReceived(), 0);
    // Taking one byte freed one slot, so 0x77 now fits and has to come out last, after the values
    // from 1 on.
    EXPECT_TRUE(PutReceived(0x77));
    for (uint16_t i = 1; i < ReceiveQueueSize; ++i)
        ASSERT_EQ(TakeReceived(), uint8_t(i));
    EXPECT_EQ(TakeReceived(), 0x77);
    EXPECT_EQ(RxCount.load(), 0);
    ClearReceiveRing();
}
