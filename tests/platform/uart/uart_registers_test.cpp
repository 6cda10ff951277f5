// The emulated UART's register file, driven directly as the port bus would, with a
// recording host line. Scripts are tables of register accesses and line events.
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>
#include "platform/uart/uart_device.h"
#include "tests/platform/uart/uart_fake_line.h"

namespace {

// Checks the emulated UART by calling its register and line methods directly and comparing what a
// program and the host line would see. Tables of steps go through RunScript, which builds a new
// UART for each script; the other tests drive one by hand and also look at what a FakeLine
// recorded. The UART owns the FakeLine and the tests keep a plain pointer to it, valid only while
// that UART lives. Most tests use the manual timer, so a timeout happens only when asked for;
// those on the host timer poll against a deadline.
enum class Op {
    Write,     // Out(offset, value)
    Read,      // In(offset) == value
    Irq,       // IrqAsserted() == value
    Receive,   // the host line delivers byte `value`
    Lines,     // the host line reports modem lines, MSR bit layout in `value`
    Expire,    // the character timer runs out
};

// Offset counts only for Write and Read; the helpers below put 0 there for the other kinds. What
// Value means depends on Kind.
struct Step {
    Op Kind;
    uint8_t Offset;
    uint8_t Value;
};

Step W(uint8_t offset, uint8_t value) { return {Op::Write, offset, value}; }
Step R(uint8_t offset, uint8_t value) { return {Op::Read, offset, value}; }
Step Irq(bool level) { return {Op::Irq, 0, uint8_t(level)}; }
Step Rx(uint8_t byte) { return {Op::Receive, 0, byte}; }
// Takes only the level bits, the high half of MSR: 0xB0 is DCD, DSR and CTS up with RI down. The
// delta bits in the low half are the UART's to work out.
Step Msr(uint8_t lines) { return {Op::Lines, 0, lines}; }
Step Expire() { return {Op::Expire, 0, 0}; }

// Name appears in failure traces and also becomes the test's name, so two scripts must not have
// names that differ only in punctuation.
struct Script {
    const char* Name;
    UartModel Model;
    std::vector<Step> Steps;
};

ModemLines FromMsrBits(uint8_t bits)
{
    // The values are positional: DCD, CTS, DSR, RI, which is not the order of the bits. 0x10 gives
    // CTS alone.
    return ModemLines{(bits & UART_MSR_DCD) != 0, (bits & UART_MSR_CTS) != 0,
                      (bits & UART_MSR_DSR) != 0, (bits & UART_MSR_RI) != 0};
}

// Plays one script on a UART of its own. A failed expectation does not stop the run, so later
// steps may fail only because an earlier one did: look at the lowest step number first. It has to
// return void, because ASSERT_TRUE leaves it with a plain return.
void RunScript(const Script& script)
{
    auto owned = std::make_unique<FakeLine>();
    // Taken before the move below, which leaves `owned` empty.
    FakeLine* line = owned.get();
    Uart16550 uart(-1, std::move(owned), script.Model, UartTimer::Manual);
    // Starting the line is what gives FakeLine its Sink, which the Receive and Lines steps go
    // through.
    ASSERT_TRUE(uart.StartLine());
    for (size_t i = 0; i < script.Steps.size(); ++i) {
        const Step& step = script.Steps[i];
        SCOPED_TRACE(std::string(script.Name) + ", step " + std::to_string(i));
        switch (step.Kind) {
        case Op::Write: uart.Out(step.Offset, step.Value); break;
        case Op::Read: {
            // Exactly one read per step, since reading has effects: IIR acknowledges THR empty,
            // LSR clears the overrun bit, MSR clears the deltas and RX takes a byte.
            uint8_t got = uart.In(step.Offset);
            // Cast to int so that a mismatch prints as numbers and not as characters.
            EXPECT_EQ(int(got), int(step.Value)) << "register " << int(step.Offset);
            break;
        }
        case Op::Irq: EXPECT_EQ(uart.IrqAsserted(), step.Value != 0); break;
        // Offer cuts the byte off when there is no room, so a full receiver fails here instead of
        // overrunning. The scripts that need an overrun write to THR in loop-back instead. In
        // loop-back the room is 0, so a Receive step there fails too.
        case Op::Receive: EXPECT_EQ(line->Offer({step.Value}), 1u) << "the UART had no room"; break;
        case Op::Lines: line->Sink->ModemLinesChanged(FromMsrBits(step.Value)); break;
        case Op::Expire: uart.ExpireCharacterTimer(); break;
        }
    }
    uart.StopLine();
}

// Offsets are shared between registers. W(RX, x) is a write to THR, or to the low divisor byte
// while DLAB is set; IER is the high divisor byte then. IIR and FCR are the read and write sides
// of one offset.
constexpr uint8_t RX = UART_RX, IER = UART_IER, IIR = UART_IIR, FCR = UART_FCR, LCR = UART_LCR,
                  MCR = UART_MCR, LSR = UART_LSR, MSR = UART_MSR, SCR = UART_SCR;
constexpr UartModel A = UartModel::Uart16550A;
// Unlike the 16550A, this model ignores FIFO control and its receiver holds a single byte.
constexpr UartModel B = UartModel::Uart16450;

// `times` must not be negative: the cast to size_t would turn it into a huge count.
std::vector<Step> Repeat(Step step, int times) { return std::vector<Step>(size_t(times), step); }

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The table is a local static, built on the first call, so its size is there when the tests are
// instantiated, whatever the order of static initialisation. Tests refer to scripts by index. As
// no state passes from one script to the next, entries can be added or moved freely.
const std::vector<Script>& Scripts()
{
    // To follow the tables: IIR reads 0x01 with nothing pending, 0x06 for line status, 0x04 for
    // data, 0x0C for the character timeout, 0x02 for THR empty and 0x00 for modem status, plus
    // 0xC0 while the FIFOs are on. Irq stays false until OUT2 (MCR 0x08) is set, even when IIR
    // shows a cause. In loop-back, RTS, DTR, OUT1 and OUT2 feed CTS, DSR, RI and DCD: MCR 0x1A
    // raises CTS and DCD, giving 0x90, and their deltas add 0x09, so the first MSR read is 0x99
    // and the second 0x90.
    static const std::vector<Script> scripts = {
        {"values after reset",
         A,
         {R(IER, 0x00), R(IIR, 0x01), R(LCR, 0x03), R(MCR, 0x03), R(LSR, 0x60), R(MSR, 0x00),
          R(SCR, 0x00), Irq(false)}},
        {"IER reads back its low four bits",
         A,
         {W(IER, 0xFF), R(IER, 0x0F), W(IER, 0xF0), R(IER, 0x00)}},
        {"scratch register keeps a byte",
         A,
         {W(SCR, 0x5A), R(SCR, 0x5A), W(SCR, 0xA5), R(SCR, 0xA5)}},
        {"DLAB selects the divisor latch and leaves IER alone",
         A,
         {W(IER, 0x05), W(LCR, 0x83), W(RX, 0x34), W(IER, 0x12), R(RX, 0x34), R(IER, 0x12),
          R(LCR, 0x83), W(LCR, 0x03), R(IER, 0x05), R(LCR, 0x03)}},
        {"THR empty is raised when IER bit 1 is set and acknowledged by reading IIR",
         A,
         {R(IIR, 0x01), W(IER, 0x02), R(IIR, 0x02), R(IIR, 0x01), W(IER, 0x02), R(IIR, 0x02),
          R(IIR, 0x01)}},
        {"a THR write empties at once and raises THR empty again",
         A,
         {W(IER, 0x02), R(IIR, 0x02), R(IIR, 0x01), W(RX, 'A'), R(IIR, 0x02), R(LSR, 0x60)}},
        {"clearing IER bit 1 withdraws THR empty",
         A,
         {W(IER, 0x02), W(IER, 0x00), R(IIR, 0x01), W(IER, 0x01), R(IIR, 0x01)}},
        {"IIR priority walk: line status, data, THR empty, modem status",
         B,
         {W(MCR, 0x18),             // loop-back, OUT2 -> DCD: a modem delta
          W(RX, 'x'), W(RX, 'y'),   // the second byte overruns the first
          W(IER, 0x0F), Irq(true), R(IIR, 0x06), R(LSR, 0x63),   // reading LSR clears OE
          R(IIR, 0x04), R(RX, 'y'),                              // the 8250 keeps the newest byte
          R(IIR, 0x02),                 // reading IIR acknowledged THR empty
          R(IIR, 0x00), R(MSR, 0x88),   // DCD and DDCD
          R(IIR, 0x01), Irq(false)}},
        {"line status interrupt needs IER bit 2",
         B,
         {W(MCR, 0x10), W(RX, 1), W(RX, 2), W(IER, 0x01), R(IIR, 0x04), R(LSR, 0x63),
          R(LSR, 0x61)}},
        {"FIFO control 0xC1 and 0xC0 show in IIR bits 6-7",
         A,
         {R(IIR, 0x01), W(FCR, 0xC1), R(IIR, 0xC1), W(FCR, 0xC0), R(IIR, 0x01), W(FCR, 0xC1),
          R(IIR, 0xC1)}},
        {"the open sequence from FIFOs on: keep bits 6-7, then invert them",
         A,
         {W(FCR, 0x81), R(IIR, 0xC1), W(FCR, 0xC0), R(IIR, 0x01), W(FCR, 0xC1), R(IIR, 0xC1)}},
        {"the open sequence from FIFOs off",
         A,
         {R(IIR, 0x01), W(FCR, 0x00), R(IIR, 0x01), W(FCR, 0xC1), R(IIR, 0xC1)}},
        {"a 16450 ignores FIFO control",
         B,
         {W(FCR, 0xC1), R(IIR, 0x01), W(IER, 0x02), R(IIR, 0x02)}},
        {"one byte behind a trigger of 14 waits for the character timeout",
         A,
         {W(FCR, 0xC1), W(MCR, 0x18), W(IER, 0x01), R(MSR, 0x88), W(RX, 'k'), R(IIR, 0xC1),
          Irq(false), Expire(), R(IIR, 0xCC), Irq(true), R(RX, 'k'), R(IIR, 0xC1), Irq(false),
          Expire(), R(IIR, 0xC1)}},
        {"a new byte withdraws the character timeout",
         A,
         {W(FCR, 0xC1), W(IER, 0x01), Rx('a'), Expire(), R(IIR, 0xCC), Rx('b'), R(IIR, 0xC1),
          Expire(), R(IIR, 0xCC), R(RX, 'a'), R(IIR, 0xC1), R(RX, 'b'), R(LSR, 0x60)}},
        {"the character timeout needs IER bit 0",
         A,
         {W(FCR, 0xC1), Rx('a'), Expire(), R(IIR, 0xC1), W(IER, 0x01), R(IIR, 0xCC)}},
        {"fourteen bytes reach the trigger", A,
         Join({{W(FCR, 0xC1), W(IER, 0x01)},
               Repeat(Rx('z'), 13),
               {R(IIR, 0xC1), Rx('z'), R(IIR, 0xC4), R(RX, 'z'), R(IIR, 0xC1)}})},
        {"the FIFO keeps 16 bytes and loses the 17th", A,
         Join({{W(FCR, 0xC1), W(MCR, 0x10)},
               {W(RX, 1), W(RX, 2), W(RX, 3), W(RX, 4), W(RX, 5), W(RX, 6), W(RX, 7), W(RX, 8),
                W(RX, 9), W(RX, 10), W(RX, 11), W(RX, 12), W(RX, 13), W(RX, 14), W(RX, 15),
                W(RX, 16), W(RX, 17)},
               {R(LSR, 0x63), R(LSR, 0x61)},
               {R(RX, 1), R(RX, 2), R(RX, 3), R(RX, 4), R(RX, 5), R(RX, 6), R(RX, 7), R(RX, 8),
                R(RX, 9), R(RX, 10), R(RX, 11), R(RX, 12), R(RX, 13), R(RX, 14), R(RX, 15),
                R(RX, 16)},
               {R(LSR, 0x60)}})},
        {"toggling FIFO enable flushes the receiver",
         A,
         {W(FCR, 0xC1), Rx(1), Rx(2), R(LSR, 0x61), W(FCR, 0x00), R(LSR, 0x60), Rx(3), W(FCR, 0xC1),
          R(LSR, 0x60)}},
        {"FCR bit 1 clears the receiver, trigger kept",
         A,
         {W(FCR, 0x81), W(IER, 0x01), Rx(1), Rx(2), W(FCR, 0x83), R(LSR, 0x60), Rx(1), Rx(2), Rx(3),
          Rx(4), Rx(5), Rx(6), Rx(7), R(IIR, 0xC1), Rx(8), R(IIR, 0xC4)}},
        {"reading an empty receiver changes nothing",
         A,
         {R(RX, 0), R(LSR, 0x60), Rx('q'), R(RX, 'q'), R(RX, 'q'), R(LSR, 0x60), Rx('r'),
          R(LSR, 0x61), R(RX, 'r')}},
        {"MSR delta bits are cleared on read",
         A,
         {Msr(0x10), R(MSR, 0x11), R(MSR, 0x10), Msr(0xF0),
          R(MSR, 0xFA),   // DSR and DCD changed; RI rose: no TERI
          R(MSR, 0xF0), Msr(0x00), R(MSR, 0x0F), R(MSR, 0x00)}},
        {"loop-back: MCR 0x1A reads MSR 0x9x",
         A,
         {W(MCR, 0x1A), R(MSR, 0x99), R(MSR, 0x90), W(MCR, 0x1F), R(MSR, 0xF2), W(MCR, 0x10),
          R(MSR, 0x0F), R(MSR, 0x00)}},
        {"loop-back hides the host's modem lines and gives them back after",
         A,
         {Msr(0xB0), R(MSR, 0xBB), W(MCR, 0x10), R(MSR, 0x0B), W(MCR, 0x03), R(MSR, 0xBB)}},
        {"loop-back: transmitted bytes come back to the receiver",
         A,
         {W(MCR, 0x10), W(RX, 0x55), R(LSR, 0x61), R(RX, 0x55), R(LSR, 0x60)}},
        {"OUT2 gates the IRQ line",
         A,
         {W(IER, 0x02), Irq(false), W(MCR, 0x0B), Irq(true), W(MCR, 0x03), Irq(false), W(MCR, 0x0B),
          Irq(true), R(IIR, 0x02), Irq(false)}},
        {"a modem status change interrupts",
         A,
         {W(MCR, 0x0B), W(IER, 0x08), Irq(false), Msr(0x10), Irq(true), R(IIR, 0x00), R(MSR, 0x11),
          R(IIR, 0x01), Irq(false)}},
        {"a byte from the line raises received data",
         A,
         {W(MCR, 0x0B), W(IER, 0x01), Rx('x'), R(LSR, 0x61), Irq(true), R(IIR, 0x04), R(RX, 'x'),
          R(IIR, 0x01), Irq(false)}},
        {"a 16450 holds one byte and overruns on the second",
         B,
         {W(MCR, 0x10), W(RX, 'a'), W(RX, 'b'), R(LSR, 0x63), R(RX, 'b'), R(LSR, 0x60)}},
    };
    return scripts;
}

// The parameter is an index into Scripts().
class UartScript : public ::testing::TestWithParam<size_t> {};

TEST_P(UartScript, Runs) { RunScript(Scripts()[GetParam()]); }

// Range leaves out its upper end, so this covers index 0 to size - 1. Both ends must have the same
// type, hence size_t(0).
INSTANTIATE_TEST_SUITE_P(Registers, UartScript, ::testing::Range(size_t(0), Scripts().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so other characters become underscores: "OUT2 gates
                             // the IRQ line" turns into OUT2_gates_the_IRQ_line. The cast to
                             // unsigned char is needed because isalnum is undefined for negative
                             // values.
                             std::string name = Scripts()[info.param].Name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

// Bits 6-7 of Fcr choose the level and bit 0 turns the FIFOs on; without bit 0 there would be no
// trigger to test.
struct TriggerCase {
    uint8_t Fcr;
    int Level;
};

class UartTrigger : public ::testing::TestWithParam<TriggerCase> {};

// Fills the FIFO to one byte below the trigger, then adds one. At level 14 the loop writes 13
// bytes and IIR shows 0xC1; the next write makes 14 and IIR shows 0xC4. At level 1 the loop writes
// nothing and the first check sees an empty FIFO.
TEST_P(UartTrigger, ReceivedDataAtTheTriggerLevel)
{
    // The line is never started: the bytes come in through loop-back. With the manual timer no
    // character timeout can turn the first IIR value into 0xCC.
    Uart16550 uart(-1, std::make_unique<FakeLine>(), A, UartTimer::Manual);
    uart.Out(FCR, GetParam().Fcr);
    uart.Out(MCR, 0x10);
    uart.Out(IER, 0x01);
    for (int i = 1; i < GetParam().Level; ++i)
        uart.Out(UART_TX, uint8_t(i));
    EXPECT_EQ(uart.In(IIR), 0xC1) << "below the trigger";
    uart.Out(UART_TX, 0);
    EXPECT_EQ(uart.In(IIR), 0xC4) << "at the trigger";
}

INSTANTIATE_TEST_SUITE_P(Levels, UartTrigger,
                         ::testing::Values(TriggerCase{0x01, 1}, TriggerCase{0x41, 4},
                                           TriggerCase{0x81, 8}, TriggerCase{0xC1, 14}));

// A started 16550A with a recording line. Tests on this fixture read the line's fields without
// taking its Mutex, so they count on nothing calling the line from another thread; a test that
// uses the host timer has to lock.
class UartWithLine : public ::testing::Test {
  protected:
    void SetUp() override
    {
        auto owned = std::make_unique<FakeLine>();
        Line = owned.get();
        Uart = std::make_unique<Uart16550>(-1, std::move(owned), A, UartTimer::Manual);
        // A fatal failure here makes GoogleTest skip the test body, so tests can use Line->Sink
        // without checking it.
        ASSERT_TRUE(Uart->StartLine());
    }
    FakeLine* Line = nullptr;
    std::unique_ptr<Uart16550> Uart;
};

TEST_F(UartWithLine, TransmittedBytesReachTheLineInOrderButNotInLoopBack)
{
    for (uint8_t b : {0x00, 0x41, 0xFF, 0x0D})
        Uart->Out(UART_TX, b);
    // Loop-back with DTR and RTS still set in MCR. The next byte must go to the receiver, while
    // the four written before must still reach the line.
    Uart->Out(MCR, 0x13);
    Uart->Out(UART_TX, 0x99);
    Uart->FlushTransmitter();
    EXPECT_EQ(Line->Sent, (std::vector<uint8_t>{0x00, 0x41, 0xFF, 0x0D}));
}

// Taken from the class so that the tests follow a change of block size. The cases below need it to
// be larger than 5, or "a few bytes" would already be a full block.
constexpr size_t Block = Uart16550::TransmitBlockBytes;

// Gives 1, 8, 15, 22 and so on, modulo 256. As 7 is odd, no value repeats within 256 bytes, so a
// lost, doubled or swapped byte shows in a comparison.
std::vector<uint8_t> Pattern(size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(i * 7 + 1);
    return bytes;
}

// With Block + 3 bytes written, the first Block go to the line without a flush and 3 are held, so
// Sent has Block bytes until the flush brings it to Block + 3.
TEST_F(UartWithLine, TransmittedBytesGoToTheLineAsABlock)
{
    struct Case {
        const char* what;
        size_t written;
        bool flush;
        size_t sent;   // what the line has had
    } cases[] = {
        {"a few bytes wait for the flush", 5, false, 0},
        {"the flush hands them over", 5, true, 5},
        {"a full block goes by itself", Block, false, Block},
        {"and what follows waits again", Block + 3, false, Block},
        {"until it is flushed", Block + 3, true, Block + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one UART and line. Clearing the record here and flushing at the end of
        // the loop let each case start with nothing held.
        Line->Sent.clear();
        std::vector<uint8_t> bytes = Pattern(c.written);
        for (uint8_t b : bytes)
            Uart->Out(UART_TX, b);
        // A written byte moves on from THR into the block at once, so a program polling LSR is
        // never held up while the line takes data.
        EXPECT_TRUE(Uart->In(LSR) & UART_LSR_THRE) << "THR is empty after every byte";
        // Checked before the flush: bytes are held exactly when the count is not a multiple of
        // Block, so 5 leaves some and Block leaves none.
        EXPECT_EQ(Uart->TransmitterHolds(), c.written % Block != 0);
        if (c.flush)
            Uart->FlushTransmitter();
        EXPECT_EQ(Line->Sent, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(c.sent)));
        Uart->FlushTransmitter();
        EXPECT_EQ(Line->Sent, bytes) << "nothing lost or reordered";
    }
}

TEST_F(UartWithLine, BytesSentBeforeDtrChangesReachTheLineBeforeIt)
{
    Uart->Out(UART_TX, 'g');
    // There is no FlushTransmitter in this test: the MCR write itself has to hand the held byte
    // over. DTR is on after reset, so this is a real change.
    Uart->Out(MCR, 0x02);   // DTR off: the line hangs up after what was sent
    EXPECT_EQ(Line->Sent, (std::vector<uint8_t>{'g'}));
    EXPECT_FALSE(Line->Dtr);
}

// The transmitter has two stages, the block and THR. With the line refusing, Block bytes fill the
// block and THR still reads empty; only byte Block + 1 stays in THR and clears THRE. Once there is
// room, the block goes and the waiting byte moves into the emptied block.
TEST_F(UartWithLine, AFullLineKeepsTheByteInThrUntilItHasRoom)
{
    Uart->Out(IER, UART_IER_THRI);
    EXPECT_EQ(Uart->In(IIR), 0x02) << "THR empty at first";
    Line->Full = true;
    std::vector<uint8_t> bytes = Pattern(Block + 1);
    for (size_t i = 0; i < Block; ++i)
        Uart->Out(UART_TX, bytes[i]);
    // The IIR read before the loop acknowledged THR empty, so this 0x02 was raised anew by the
    // writes. Reading it acknowledges it again, which leaves the next check to show whether the
    // waiting byte raises anything.
    EXPECT_EQ(Uart->In(IIR), 0x02) << "the block is full, but THR is empty still";
    Uart->Out(UART_TX, bytes[Block]);
    EXPECT_EQ(Uart->In(LSR) & (UART_LSR_THRE | UART_LSR_TEMT), 0) << "the byte waits in THR";
    EXPECT_EQ(Uart->In(IIR), 0x01) << "no THR-empty interrupt while it waits";
    // With THR empty, the same write would raise the interrupt again even though the bit is
    // already set.
    Uart->Out(IER, UART_IER_THRI);   // re-enabling THRI raises nothing while THR is full
    EXPECT_EQ(Uart->In(IIR), 0x01);
    EXPECT_FALSE(Uart->IrqAsserted());

    Uart->TransmitRoom();   // still full: a spurious call changes nothing
    EXPECT_EQ(Uart->In(LSR) & UART_LSR_THRE, 0);

    Line->Full = false;
    Uart->TransmitRoom();
    EXPECT_EQ(Line->Sent.size(), Block) << "the block went";
    // TEMT is set although the last byte is still held in the new block: bytes held for the line
    // do not count as being in the transmitter. The flush below sends that byte.
    EXPECT_EQ(Uart->In(LSR) & (UART_LSR_THRE | UART_LSR_TEMT), UART_LSR_THRE | UART_LSR_TEMT);
    EXPECT_EQ(Uart->In(IIR), 0x02) << "THR empty again, and it says so";
    Uart->FlushTransmitter();
    EXPECT_EQ(Line->Sent, bytes);
}

// Here the host timer can call Send from a thread other than the test's, so the line's fields are
// read and written under its Mutex. The lock must be released before calling into the UART: Send
// takes the same Mutex, and a call that reaches it on this thread would deadlock.
TEST(UartTransmitTimer, AFullLineIsAskedOnceUntilItReportsRoom)
{
    auto owned = std::make_unique<FakeLine>();
    FakeLine* line = owned.get();
    Uart16550 uart(-1, std::move(owned), A, UartTimer::Host);
    ASSERT_TRUE(uart.StartLine());
    {
        std::lock_guard lock(line->Mutex);
        line->Full = true;
    }
    uart.Out(UART_TX, 'a');
    // The timer hands the block over after its delay; refused, it waits for the line.
    auto refused = [&] {
        // Counts every Send call, but the line is full throughout the wait, so each one counted
        // was refused.
        std::lock_guard lock(line->Mutex);
        return line->SendCalls;
    };
    // A generous limit for a slow machine; the loop normally ends as soon as the first refusal is
    // counted.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (refused() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(refused(), 1);
    uart.FlushTransmitter();   // the program idling asks nobody either
    // Many flush delays later the line has still been asked only once.
    std::this_thread::sleep_for(20 * Uart16550::TransmitFlushDelay);
    EXPECT_EQ(refused(), 1) << "the timer kept offering the block to a full line";
    {
        std::lock_guard lock(line->Mutex);
        line->Full = false;
    }
    // Reporting room must offer the refused block again by itself, with no flush. The lock comes
    // only after this call, since the call leads to Send; being declared after `uart`, it is also
    // released before the UART is destroyed.
    uart.TransmitRoom();
    std::lock_guard lock(line->Mutex);
    EXPECT_EQ(line->Sent, (std::vector<uint8_t>{'a'}));
}

// In every case the line refuses a full block and 'x' waits in THR behind it. The block itself
// must survive whatever is done to THR, so the line is expected to get the block and then the
// case's tail.
TEST_F(UartWithLine, WhatHappensToAByteWaitingInThr)
{
    struct Case {
        const char* what;
        uint8_t fcrAfter;            // 0: none written
        uint8_t second;              // 0: no second byte written
        std::vector<uint8_t> tail;   // what the line has after the full block
    } cases[] = {
        {"it goes once the line has room", 0, 0, {'x'}},
        {"a byte written over it replaces it, as on the real part", 0, 'y', {'y'}},
        {"clearing the transmitter drops it", 0x05, 0, {}},
    };
    const std::vector<uint8_t> block = Pattern(Block);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line->Sent.clear();
        // Turns the FIFOs on, so that the later 0x05 keeps them enabled and adds only the
        // transmitter clear, bit 2.
        Uart->Out(FCR, 0x01);
        // Must come before the block is written, or the block would leave by itself and 'x' would
        // not have to wait.
        Line->Full = true;
        for (uint8_t b : block)
            Uart->Out(UART_TX, b);
        Uart->Out(UART_TX, 'x');
        if (c.second != 0)
            Uart->Out(UART_TX, c.second);
        if (c.fcrAfter != 0) {
            Uart->Out(FCR, c.fcrAfter);
            // Dropping the byte makes THR empty although the refused block is still held.
            EXPECT_NE(Uart->In(LSR) & UART_LSR_THRE, 0);
        }
        Line->Full = false;
        // Sends the block and moves the THR byte, if there is one, into the next block. The flush
        // after it sends that byte, which also leaves nothing over for the next case.
        Uart->TransmitRoom();
        Uart->FlushTransmitter();
        std::vector<uint8_t> expected = block;
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(Line->Sent, expected);
    }
}

// A burst of writes to one register against the same writes one by one, each THR write
// only after LSR says THR is empty: the two UARTs must end up alike in every way.
struct BurstCase {
    const char* What;
    UartModel Model;
    std::vector<std::pair<uint8_t, uint8_t>> Setup;   // register writes before the burst
    size_t Prefill;                                   // bytes written to THR before the burst
    bool LineFull;                                    // the line refuses blocks
    uint8_t Offset;
    size_t Count;
    size_t Taken;   // what the burst must take
};

// One of two UARTs brought to the same state from the same case, so that any later difference
// comes from how the bytes were written.
struct BurstTwin {
    FakeLine* Line = nullptr;
    std::unique_ptr<Uart16550> Uart;

    explicit BurstTwin(const BurstCase& c)
    {
        auto owned = std::make_unique<FakeLine>();
        Line = owned.get();
        Uart = std::make_unique<Uart16550>(-1, std::move(owned), c.Model, UartTimer::Manual);
        // EXPECT and not ASSERT, because a constructor cannot contain the return that ASSERT
        // makes.
        EXPECT_TRUE(Uart->StartLine());
        for (auto [offset, value] : c.Setup)
            Uart->Out(offset, value);
        // Set after the setup writes but before the prefill, so that the prefilled bytes meet a
        // line that refuses. Prefilling Block + 1 bytes leaves one in THR.
        Line->Full = c.LineFull;
        for (uint8_t b : Pattern(c.Prefill))
            Uart->Out(UART_TX, b);
    }

    // What a program and the line can see afterwards; reading changes the part alike in both.
    std::vector<int> Seen()
    {
        // The order matters and braces guarantee left to right: IrqAsserted is read before IIR,
        // which may acknowledge the cause of the interrupt, and reading LSR clears the overrun
        // bit.
        std::vector<int> seen = {Uart->IrqAsserted(), Uart->In(IIR), Uart->In(LSR), Uart->In(SCR)};
        // One read more than the 16 bytes the FIFO holds, so what an empty receiver returns is
        // compared as well.
        for (int i = 0; i < 17; ++i)
            seen.push_back(Uart->In(RX));
        seen.push_back(Uart->In(LSR));
        uint8_t lcr = Uart->In(LCR);
        // DLAB brings the divisor latch into view; the old LCR value goes back afterwards.
        Uart->Out(LCR, lcr | UART_LCR_DLAB);
        seen.push_back(Uart->In(UART_DLL));
        seen.push_back(Uart->In(UART_DLM));
        Uart->Out(LCR, lcr);
        // Last, because it changes the transmitter: opens the line and sends what is still held.
        // Sent varies in length, so it goes at the end of the list.
        Line->Full = false;
        Uart->TransmitRoom();
        Uart->FlushTransmitter();
        seen.insert(seen.end(), Line->Sent.begin(), Line->Sent.end());
        return seen;
    }
};

// Where the line refuses blocks, Taken is what fits. With Block - 3 bytes held, 3 more fill the
// block and a fourth stays in THR, so OutBurst takes 4 of 10. With Block + 1 written before, THR
// is occupied and it takes 0.
TEST(UartBurst, DoesWhatTheSameWritesOneByOneDo)
{
    // 0x13 is loop-back with DTR and RTS left on.
    const uint8_t fifo = 0x01, loop = 0x13, thri = UART_IER_THRI;
    const BurstCase cases[] = {
        {"THR: bytes leave at once", A, {{IER, thri}}, 0, false, UART_TX, 100, 100},
        {"THR across a full block",
         A,
         {{FCR, fifo}, {IER, thri}},
         Block - 5,
         false,
         UART_TX,
         20,
         20},
        {"THR: a refused block stops it", A, {{IER, thri}}, Block - 3, true, UART_TX, 10, 4},
        {"THR already holding a byte", A, {}, Block + 1, true, UART_TX, 10, 0},
        {"THR of a 16450", B, {{IER, thri}}, 0, false, UART_TX, 40, 40},
        {"loop-back: into the receive FIFO, then overrun",
         A,
         {{FCR, fifo}, {MCR, loop}},
         0,
         false,
         UART_TX,
         20,
         20},
        {"loop-back on a 16450", B, {{MCR, loop}}, 0, false, UART_TX, 3, 3},
        {"DLAB: the divisor latch", A, {{LCR, 0x83}}, 0, false, UART_TX, 3, 3},
        {"the scratch register", A, {}, 0, false, SCR, 5, 5},
        {"IER", A, {}, 0, false, IER, 2, 2},
    };
    for (const BurstCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<uint8_t> bytes = Pattern(c.Count);
        BurstTwin burst(c);
        EXPECT_EQ(burst.Uart->OutBurst(c.Offset, bytes.data(), bytes.size()), c.Taken);

        BurstTwin single(c);
        // With DLAB set, offset 0 is the divisor latch and THRE says nothing about it, so those
        // writes are not checked against LSR.
        bool toThr = c.Offset == UART_TX && !(single.Uart->In(LCR) & UART_LCR_DLAB);
        for (size_t i = 0; i < c.Taken; ++i) {
            if (toThr) {
                // This LSR read also clears the overrun bit, which the burst twin does not do. The
                // results still agree because the last byte of each loop-back case overruns again:
                // 20 bytes into 16 places, and 3 into one.
                ASSERT_NE(single.Uart->In(LSR) & UART_LSR_THRE, 0) << "byte " << i;
            }
            single.Uart->Out(c.Offset, bytes[i]);
        }
        if (toThr && c.Taken < c.Count) {
            EXPECT_EQ(single.Uart->In(LSR) & UART_LSR_THRE, 0) << "it stopped where THR was full";
        }
        EXPECT_EQ(burst.Seen(), single.Seen());
    }
}

// 0x1B has DTR and RTS set along with loop-back, yet the line sees both down. The 0x0A after it
// leaves loop-back and RTS comes up again.
TEST_F(UartWithLine, DtrAndRtsFollowMcrAndFallInLoopBack)
{
    EXPECT_TRUE(Line->Dtr);   // the port comes up as the BBS left it, call up
    EXPECT_TRUE(Line->Rts);
    struct {
        uint8_t Mcr;
        bool Dtr, Rts;
    } const cases[] = {
        {0x00, false, false}, {0x01, true, false},  {0x02, false, true},
        {0x0B, true, true},   {0x1B, false, false}, {0x0A, false, true},
    };
    for (const auto& c : cases) {
        Uart->Out(MCR, c.Mcr);
        EXPECT_EQ(Line->Dtr, c.Dtr) << "MCR " << int(c.Mcr);
        EXPECT_EQ(Line->Rts, c.Rts) << "MCR " << int(c.Mcr);
    }
}

// The rate is 115200 divided by the latch, so 6 gives 19200. Reporting only when DLAB is cleared
// keeps half-written divisors from the line: between the two writes that change 6 to 256 the latch
// holds 0, which has no rate.
TEST_F(UartWithLine, TheLineLearnsTheRateWhenDlabIsCleared)
{
    Uart->Out(LCR, 0x83);
    Uart->Out(UART_DLL, 0x06);
    Uart->Out(UART_DLM, 0x00);
    EXPECT_TRUE(Line->Rates.empty()) << "no rate while DLAB is still on";
    Uart->Out(LCR, 0x03);
    Uart->Out(LCR, 0x83);   // set and cleared again without a change: nothing new
    Uart->Out(LCR, 0x03);
    Uart->Out(LCR, 0x83);
    Uart->Out(UART_DLL, 0x00);
    Uart->Out(UART_DLM, 0x01);   // 256: 450 bits/s
    Uart->Out(LCR, 0x03);
    EXPECT_EQ(Line->Rates, (std::vector<uint32_t>{19200, 450}));
}

// Three bytes in the FIFO leave 13 places. Loop-back brings the room to 0 without dropping those
// bytes, so 13 is back when it ends.
TEST_F(UartWithLine, ReceiveRoomFollowsTheFifoModeAndLoopBack)
{
    EXPECT_EQ(Uart->ReceiveRoom(), 1u);   // FIFOs off at reset
    Uart->Out(FCR, 0xC1);
    EXPECT_EQ(Uart->ReceiveRoom(), 16u);
    Line->Offer({1, 2, 3});
    EXPECT_EQ(Uart->ReceiveRoom(), 13u);
    Uart->Out(MCR, 0x13);
    EXPECT_EQ(Uart->ReceiveRoom(), 0u) << "loop-back cuts the serial input off";
    Uart->Out(MCR, 0x03);
    EXPECT_EQ(Uart->ReceiveRoom(), 13u);
}

// A poke comes only when a full receiver gets room, not on every read. The first read takes the
// FIFO from 16 to 15 and pokes; the second, to 14, does not. Two more bytes fill it again, so
// clearing it pokes once more.
TEST_F(UartWithLine, TheLineIsPokedWhenAFullReceiverGetsRoom)
{
    Uart->Out(FCR, 0xC1);
    std::vector<uint8_t> sixteen(16, 'x');
    EXPECT_EQ(Line->Offer(sixteen), 16u);
    EXPECT_EQ(Line->Offer({'y'}), 0u) << "a full FIFO offers no room";
    // Start-up and the register writes so far may have poked the line already, so the checks count
    // from here.
    int before = Line->Pokes;
    Uart->In(LSR);
    EXPECT_EQ(Line->Pokes, before) << "no room appeared";
    Uart->In(RX);
    EXPECT_EQ(Line->Pokes, before + 1);
    Uart->In(RX);
    EXPECT_EQ(Line->Pokes, before + 1) << "there was room already";
    EXPECT_EQ(Line->Offer({'y', 'z'}), 2u);
    Uart->Out(FCR, 0xC3);   // clearing a full FIFO is room too
    EXPECT_EQ(Line->Pokes, before + 2);
}

// The timeout is 4 x bits per character x divisor / 115200 seconds, with start, parity and stop
// bits counted. Divisor 48 with 8N1 gives 4 x 10 x 48 / 115200, or 16666 microseconds.
TEST(UartTiming, CharacterTimeoutIsFourCharactersAndAtLeastTheMinimum)
{
    using std::chrono::microseconds;
    struct {
        uint16_t Divisor;
        uint8_t Lcr;
        microseconds Expected;
    } const cases[] = {
        {1, 0x03, microseconds(347)},                // 115200 8N1
        {1, 0x00, Uart16550::MinCharacterTimeout},   // 5N1 at 115200: 243 us, the minimum
        {48, 0x03, microseconds(16666)},             // 2400 8N1: 10 bits
        {48, 0x1A, microseconds(16666)},             // 7E1: 10 bits
        {48, 0x07, microseconds(18333)},             // 8N2: 11 bits
        {48, 0x0F, microseconds(20000)},             // 8O2: 12 bits
        {384, 0x03, microseconds(133333)},           // 300 bits/s
    };
    for (const auto& c : cases) {
        Uart16550 uart(-1, nullptr, A, UartTimer::Manual);
        // DLAB must be on for the two divisor writes; the case's LCR value then sets the character
        // format and turns it off again.
        uart.Out(LCR, 0x80);
        uart.Out(UART_DLL, uint8_t(c.Divisor));
        uart.Out(UART_DLM, uint8_t(c.Divisor >> 8));
        uart.Out(LCR, c.Lcr);
        // The cast drops fractions: 347.2 becomes 347, so the expected values are rounded down
        // too.
        auto got = std::chrono::duration_cast<microseconds>(uart.CharacterTimeout());
        EXPECT_EQ(got.count(), c.Expected.count())
            << "divisor " << c.Divisor << " LCR " << int(c.Lcr);
    }
}

// One looped-back byte is far below the trigger of 14 and only the received data interrupt is
// enabled, so the character timeout alone can assert the IRQ. The 0x08 in MCR is OUT2, without
// which the wait would run to its deadline.
TEST(UartTiming, TheHostTimerRaisesTheCharacterTimeout)
{
    Uart16550 uart(-1, nullptr, A, UartTimer::Host);
    uart.Out(FCR, 0xC1);
    uart.Out(MCR, 0x18);
    uart.Out(IER, 0x01);
    uart.Out(UART_TX, 'k');
    // Waits for the event, however slow the machine; only a missing timeout fails.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!uart.IrqAsserted() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(uart.IrqAsserted());
    EXPECT_EQ(uart.In(IIR), 0xCC);
    EXPECT_EQ(uart.In(RX), 'k');
    // Reading the only byte withdrew the timeout; the FIFO bits stay.
    EXPECT_EQ(uart.In(IIR), 0xC1);
}

// A null line is allowed: StartLine succeeds, and a transmitted byte is dropped while THRE and
// TEMT stay set, so a program polling LSR does not hang.
TEST(UartNoLine, ModemLinesAreLowAndTransmitGoesNowhere)
{
    Uart16550 uart(-1, nullptr, A, UartTimer::Manual);
    EXPECT_TRUE(uart.StartLine());
    EXPECT_EQ(uart.In(MSR), 0x00);
    uart.Out(UART_TX, 'a');
    EXPECT_EQ(uart.In(LSR), 0x60);
}

}   // namespace
