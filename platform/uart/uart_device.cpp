// The emulated 16550A (or 8250/16450): registers, FIFOs, interrupt identification, the
// character timer, and what its host line tells it.
#include <algorithm>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include "platform/machine/cpu.h"
#include "platform/machine/idle.h"
#include "platform/machine/interrupts.h"
#include "platform/machine/pic.h"
#include "platform/uart/uart_device.h"

Uart16550::Uart16550(int irq, std::unique_ptr<HostLine> line, UartModel model, UartTimer timer)
    : Irq(irq), Model(model), TimerKind(timer), OwnedLine(std::move(line)),
      LineHasRate(OwnedLine == nullptr || OwnedLine->HasRate())
{
    std::lock_guard lock(Mutex);
    Reset();
    if (OwnedLine)
        HostLines = OwnedLine->Lines();
    MsrLines = EffectiveLines();
    MsrDeltas = 0;
    ApplyControlToLine();
    Update();
    if (TimerKind == UartTimer::Host) {
        TimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        TimerStopFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (TimerFd >= 0 && TimerStopFd >= 0)
            TimerThread = std::thread([this] { TimerLoop(); });
    }
}

Uart16550::~Uart16550()
{
    StopLine();
    {
        std::lock_guard lock(Mutex);
        TimerStopping = true;
    }
    if (TimerStopFd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(TimerStopFd, &one, sizeof one);
        (void)ignored;
    }
    if (TimerThread.joinable())
        TimerThread.join();
    for (int fd : {TimerFd, TimerStopFd})
        if (fd >= 0)
            close(fd);
    std::lock_guard lock(Mutex);
    if (IrqLevel && Irq >= 0)
        SetIrqLine(Irq, false);
}

bool Uart16550::StartLine()
{
    if (!OwnedLine)
        return true;
    if (!OwnedLine->Start(this))
        return false;
    ModemLines lines = OwnedLine->Lines();
    std::lock_guard lock(Mutex);
    LineStarted = true;
    // What the line found when it started is where the lines begin, not a change.
    if (!(Mcr & UART_MCR_LOOP) && MsrDeltas == 0) {
        HostLines = lines;
        MsrLines = lines;
    }
    Update();
    return true;
}

void Uart16550::StopLine()
{
    bool started;
    {
        std::lock_guard lock(Mutex);
        (void)HandOverBlock();   // what was sent goes out before the line ends
        started = LineStarted;
        LineStarted = false;
    }
    // Without the mutex: the line's thread may be waiting for it inside a sink call.
    if (started)
        OwnedLine->Stop();
}

void Uart16550::Reset()
{
    Ier = 0;
    Lcr = UART_LCR_WLEN8;
    // The door takes the port over from the BBS with the call up: DTR and RTS on, as the
    // BBS left them. A modem (and our socket lines) hangs up when DTR falls, so a port
    // that came up with DTR off would have no way to drop a caller.
    Mcr = UART_MCR_DTR | UART_MCR_RTS;
    Scr = 0;
    Divisor = 12;            // 9600 bits/s, what the BIOS and MODE leave most often
    RateDivisor = Divisor;   // the host line keeps its own rate until the divisor changes
    DivisorChanged = false;
    FifoEnabled = false;   // FCR is 0 at reset: the part starts as a 16450
    TriggerLevel = 1;
    RxHead = 0;
    RxCount = 0;
    Overrun = false;
    ThrEmptyPending = false;   // IER is 0: nothing raised until THRI is enabled
    ThrFull = false;
    Thr = 0;
    TxBlockCount = 0;
    TxRefused = false;
    TimeoutPending = false;
    LastRxActivity = std::chrono::steady_clock::now();
    MsrDeltas = 0;
}

bool Uart16550::FifoMode() const { return Model == UartModel::Uart16550A && FifoEnabled; }

size_t Uart16550::RxCapacity() const { return FifoMode() ? FifoBytes : 1; }

uint8_t Uart16550::Iir() const
{
    uint8_t fifoBits = FifoMode() ? UART_IIR_FIFO_ENABLED : 0;
    bool lineStatus = Overrun;
    if ((Ier & UART_IER_RLSI) && lineStatus)
        return fifoBits | UART_IIR_RLSI;
    if (Ier & UART_IER_RDI) {
        if (RxCount > 0 && (!FifoMode() || RxCount >= TriggerLevel))
            return fifoBits | UART_IIR_RDI;
        if (FifoMode() && TimeoutPending && RxCount > 0)
            return fifoBits | UART_IIR_RX_TIMEOUT;
    }
    if ((Ier & UART_IER_THRI) && ThrEmptyPending)
        return fifoBits | UART_IIR_THRI;
    if ((Ier & UART_IER_MSI) && (MsrDeltas & 0x0F))
        return fifoBits | UART_IIR_MSI;
    return fifoBits | UART_IIR_NO_INT;
}

void Uart16550::Update()
{
    if (ReceiveTimerArmed())
        WakeTimerFor(LastRxActivity + CharacterTimeoutLocked());
    bool pending = (Iir() & UART_IIR_NO_INT) == 0;
    // On a PC, OUT2 switches the UART's interrupt output onto the bus.
    bool level = pending && (Mcr & UART_MCR_OUT2);
    if (level == IrqLevel)
        return;
    IrqLevel = level;
    if (Irq >= 0)
        SetIrqLine(Irq, level);
}

ModemLines Uart16550::EffectiveLines() const
{
    if (!(Mcr & UART_MCR_LOOP))
        return HostLines;
    // Loop-back wires the outputs to the inputs inside the part, as the datasheet draws it.
    ModemLines looped;
    looped.Dsr = Mcr & UART_MCR_DTR;
    looped.Cts = Mcr & UART_MCR_RTS;
    looped.Ri = Mcr & UART_MCR_OUT1;
    looped.Dcd = Mcr & UART_MCR_OUT2;
    return looped;
}

void Uart16550::SetModemLines(ModemLines lines)
{
    if (lines.Cts != MsrLines.Cts)
        MsrDeltas |= UART_MSR_DCTS;
    if (lines.Dsr != MsrLines.Dsr)
        MsrDeltas |= UART_MSR_DDSR;
    if (MsrLines.Ri && !lines.Ri)
        MsrDeltas |= UART_MSR_TERI;   // trailing edge only
    if (lines.Dcd != MsrLines.Dcd)
        MsrDeltas |= UART_MSR_DDCD;
    MsrLines = lines;
}

void Uart16550::ApplyControlToLine()
{
    if (!OwnedLine)
        return;
    (void)HandOverBlock();   // bytes sent before a change of DTR go before it
    // In loop-back the part holds its modem outputs inactive.
    bool loop = Mcr & UART_MCR_LOOP;
    OwnedLine->SetControl(!loop && (Mcr & UART_MCR_DTR), !loop && (Mcr & UART_MCR_RTS));
}

size_t Uart16550::ReceiveRoom()
{
    std::lock_guard lock(Mutex);
    // In loop-back the serial input is cut off inside the part: the host's bytes wait.
    if (Mcr & UART_MCR_LOOP)
        return 0;
    return RxCapacity() - RxCount;
}

void Uart16550::NoteRxActivity()
{
    TimeoutPending = false;
    LastRxActivity = std::chrono::steady_clock::now();
}

// The character timeout runs only for a FIFO holding bytes that nobody has been told of:
// on a line without a rate they are announced at once, and the timer sleeps on.
bool Uart16550::ReceiveTimerArmed() const { return FifoMode() && RxCount > 0 && !TimeoutPending; }

void Uart16550::WakeTimerFor(std::chrono::steady_clock::time_point deadline)
{
    if (deadline < TimerArmedAt)
        ArmTimer(deadline);
}

// With the mutex held. The timer thread always looks at every deadline again when it
// wakes, so a deadline passed without it is no harm.
void Uart16550::ArmTimer(std::chrono::steady_clock::time_point deadline)
{
    if (TimerFd < 0 || deadline == TimerArmedAt)
        return;
    TimerArmedAt = deadline;
    itimerspec when{};
    if (deadline != std::chrono::steady_clock::time_point::max()) {
        // steady_clock is CLOCK_MONOTONIC; a time at or before 0 is "at once", not "never".
        int64_t ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch())
                .count();
        if (ns <= 0)
            ns = 1;
        when.it_value.tv_sec = time_t(ns / 1000000000);
        when.it_value.tv_nsec = long(ns % 1000000000);
    }
    timerfd_settime(TimerFd, TFD_TIMER_ABSTIME, &when, nullptr);
}

bool Uart16550::HandOverBlock()
{
    if (TxBlockCount == 0)
        return true;
    if (TxRefused)
        return false;   // asked once already: the line calls TransmitRoom when it has room
    if (OwnedLine && !OwnedLine->Send(TxBlock, TxBlockCount)) {
        TxRefused = true;
        return false;
    }
    TxBlockCount = 0;
    if (!ReceiveTimerArmed())
        ArmTimer(std::chrono::steady_clock::time_point::max());   // nothing left to time
    return true;
}

// Bytes written to THR leave at once into the block. When the line refuses a full block,
// the byte that found it so stays in THR and nothing after it is taken. Returns how many
// were taken, that one included.
size_t Uart16550::TransmitLocked(const uint8_t* bytes, size_t count)
{
    size_t taken = 0;
    while (taken < count && !ThrFull) {
        if (TxBlockCount == TransmitBlockBytes && !HandOverBlock()) {
            ThrFull = true;
            Thr = bytes[taken++];
            break;
        }
        if (TxBlockCount == 0) {
            TxBlockSince = std::chrono::steady_clock::now();
            WakeTimerFor(TxBlockSince + TransmitFlushDelay);
        }
        size_t run = std::min(count - taken, TransmitBlockBytes - TxBlockCount);
        std::memcpy(TxBlock + TxBlockCount, bytes + taken, run);
        TxBlockCount += run;
        taken += run;
        if (TxBlockCount == TransmitBlockBytes)
            (void)HandOverBlock();
    }
    return taken;
}

size_t Uart16550::WriteThr(const uint8_t* bytes, size_t count)
{
    if (ThrFull || count == 0)
        return 0;
    ThrEmptyPending = false;   // writing THR acknowledges a THR-empty interrupt
    size_t taken = count;
    if (Mcr & UART_MCR_LOOP) {
        NoteRxActivity();
        for (size_t i = 0; i < count; ++i)
            PushReceived(bytes[i]);
    } else if (OwnedLine) {
        taken = TransmitLocked(bytes, count);
    }
    // Without a line the bytes go nowhere. What left at once leaves the holding register
    // empty again, and it says so.
    ThrEmptyPending = !ThrFull;
    return taken;
}

void Uart16550::FlushTransmitter()
{
    std::lock_guard lock(Mutex);
    (void)HandOverBlock();
}

int Uart16550::LendLine()
{
    if (!OwnedLine)
        return -1;
    {
        std::lock_guard lock(Mutex);
        (void)HandOverBlock();
    }
    // Without the mutex, as StopLine: the line's thread may be waiting for it.
    return OwnedLine->PauseForChild();
}

void Uart16550::ResumeLine()
{
    if (OwnedLine)
        OwnedLine->ResumeAfterChild();
}

bool Uart16550::TransmitterHolds()
{
    std::lock_guard lock(Mutex);
    return TxBlockCount > 0 || ThrFull;
}

void Uart16550::PushReceived(uint8_t byte)
{
    if (RxCount == RxCapacity()) {
        Overrun = true;
        // The 8250 overwrites its holding register; the 16550's FIFO keeps what it has
        // and loses the byte in the shift register.
        if (!FifoMode())
            Rx[RxHead] = byte;
        return;
    }
    Rx[(RxHead + RxCount) % FifoBytes] = byte;
    ++RxCount;
}

uint8_t Uart16550::PopReceived()
{
    if (RxCount == 0)
        return Rx[RxHead];   // the last byte again, as a real part returns
    uint8_t byte = Rx[RxHead];
    --RxCount;
    if (RxCount > 0)
        RxHead = (RxHead + 1) % FifoBytes;
    NoteRxActivity();
    return byte;
}

void Uart16550::FlushReceiver()
{
    RxHead = 0;
    RxCount = 0;
    TimeoutPending = false;
}

void Uart16550::Received(const uint8_t* bytes, size_t count)
{
    // The line's thread runs the handler itself when the interrupt lock is free: the bytes
    // reach the driver's ring without a hand-over to the interrupt thread, and the FIFO
    // has room again at once. Taken before the device's lock, as the lock order wants.
    InterruptTryGuard cpu;
    {
        std::lock_guard lock(Mutex);
        // A line that raced a switch into loop-back finds the input cut off.
        if (Mcr & UART_MCR_LOOP)
            return;
        bool wasEmpty = RxCount == 0;
        if (count > 0)
            NoteRxActivity();
        for (size_t i = 0; i < count; ++i)
            PushReceived(bytes[i]);
        // A line without a rate hands over at once all it has: a key that comes to an
        // empty FIFO is not followed by anything the timeout would wait for.
        if (!LineHasRate && wasEmpty && RxCount > 0)
            TimeoutPending = true;
        Update();
    }
    if (cpu.Held() && Irq >= 0)
        (void)DeliverInterruptOf(Irq);
    SignalEvent();
}

void Uart16550::TransmitRoom()
{
    // As Received: the thread that found the room (the main program's asleep, or the
    // line's) runs the handler that fills the transmitter again, when the lock is free.
    InterruptTryGuard cpu;
    {
        std::lock_guard lock(Mutex);
        TxRefused = false;
        if (!HandOverBlock() || !ThrFull)
            return;   // full again: the next TransmitRoom tries once more
        ThrFull = false;
        uint8_t waiting = Thr;
        (void)TransmitLocked(&waiting, 1);
        ThrEmptyPending = true;
        Update();
    }
    if (cpu.Held() && Irq >= 0)
        (void)DeliverInterruptOf(Irq);
    SignalEvent();
}

void Uart16550::ModemLinesChanged(ModemLines lines)
{
    {
        std::lock_guard lock(Mutex);
        HostLines = lines;
        if (!(Mcr & UART_MCR_LOOP))
            SetModemLines(lines);
        Update();
    }
    SignalEvent();
}

uint8_t Uart16550::In(uint16_t offset)
{
    std::lock_guard lock(Mutex);
    bool dlab = Lcr & UART_LCR_DLAB;
    bool roomBefore = ReceiveHasRoom();
    uint8_t value = 0xFF;
    switch (offset & 7) {
    case UART_RX:
        if (dlab) {
            value = uint8_t(Divisor & 0xFF);
            break;
        }
        value = PopReceived();
        break;
    case UART_IER: value = dlab ? uint8_t(Divisor >> 8) : Ier; break;
    case UART_IIR:
        value = Iir();
        if ((value & 0x0F) == UART_IIR_THRI)
            ThrEmptyPending = false;   // reading IIR acknowledges a THR-empty interrupt
        break;
    case UART_LCR: value = Lcr; break;
    case UART_MCR: value = Mcr; break;
    case UART_LSR:
        // A byte leaves at once, unless the host line is full: then it waits in THR.
        value = ThrFull ? 0 : UART_LSR_THRE | UART_LSR_TEMT;
        if (RxCount > 0)
            value |= UART_LSR_DR;
        if (Overrun)
            value |= UART_LSR_OE;
        Overrun = false;   // reading LSR clears the error bits
        break;
    case UART_MSR:
        value = MsrDeltas;
        if (MsrLines.Cts)
            value |= UART_MSR_CTS;
        if (MsrLines.Dsr)
            value |= UART_MSR_DSR;
        if (MsrLines.Ri)
            value |= UART_MSR_RI;
        if (MsrLines.Dcd)
            value |= UART_MSR_DCD;
        MsrDeltas = 0;   // reading MSR clears the delta bits
        break;
    case UART_SCR: value = Scr; break;
    }
    Update();
    if (!roomBefore && ReceiveHasRoom() && OwnedLine)
        OwnedLine->Poke();
    return value;
}

// RBR read while LSR says data ready, as a handler's loop reads it: one hold of the
// mutex and one look at the clock for the run.
size_t Uart16550::InBurst(uint16_t offset, uint8_t* bytes, size_t count)
{
    if ((offset & 7) != UART_RX)
        return PortDevice::InBurst(offset, bytes, count);
    std::lock_guard lock(Mutex);
    if (Lcr & UART_LCR_DLAB) {
        std::fill(bytes, bytes + count, uint8_t(Divisor & 0xFF));
        return count;
    }
    bool roomBefore = ReceiveHasRoom();
    size_t taken = 0;
    for (; taken < count && RxCount > 0; ++taken) {
        bytes[taken] = Rx[RxHead];
        --RxCount;
        if (RxCount > 0)
            RxHead = (RxHead + 1) % FifoBytes;
    }
    if (taken > 0)
        NoteRxActivity();
    Update();
    if (!roomBefore && ReceiveHasRoom() && OwnedLine)
        OwnedLine->Poke();
    return taken;
}

bool Uart16550::ReceiveHasRoom() const
{
    return (Mcr & UART_MCR_LOOP) == 0 && RxCount < RxCapacity();
}

void Uart16550::Out(uint16_t offset, uint8_t value)
{
    std::lock_guard lock(Mutex);
    bool roomBefore = ReceiveHasRoom();
    OutLocked(offset, value);
    Update();
    if (!roomBefore && ReceiveHasRoom() && OwnedLine)
        OwnedLine->Poke();
}

// The same writes as one Out each, under one hold of the mutex: for THR, each byte only
// while the holding register is empty, as a driver that reads LSR before every byte.
size_t Uart16550::OutBurst(uint16_t offset, const uint8_t* bytes, size_t count)
{
    std::lock_guard lock(Mutex);
    bool roomBefore = ReceiveHasRoom();
    size_t taken = 0;
    if ((offset & 7) == UART_TX && !(Lcr & UART_LCR_DLAB)) {
        taken = WriteThr(bytes, count);
    } else {
        for (; taken < count; ++taken)
            OutLocked(offset, bytes[taken]);
    }
    // The interrupt line follows the last write: between THR writes it would only have
    // fallen and risen again within the same instant.
    Update();
    if (!roomBefore && ReceiveHasRoom() && OwnedLine)
        OwnedLine->Poke();
    return taken;
}

void Uart16550::OutLocked(uint16_t offset, uint8_t value)
{
    bool dlab = Lcr & UART_LCR_DLAB;
    switch (offset & 7) {
    case UART_TX:
        if (dlab) {
            Divisor = uint16_t((Divisor & 0xFF00) | value);
            DivisorChanged = true;
            break;
        }
        if (ThrFull) {
            ThrEmptyPending = false;   // writing THR acknowledges a THR-empty interrupt
            Thr = value;               // over a full holding register: the byte there is lost
            break;
        }
        (void)WriteThr(&value, 1);
        break;
    case UART_IER:
        if (dlab) {
            Divisor = uint16_t((Divisor & 0x00FF) | (value << 8));
            DivisorChanged = true;
            break;
        }
        Ier = value & 0x0F;
        // With THR empty, enabling (or re-enabling) THRI raises it at once; DOS drivers
        // rely on that to start a transmission.
        ThrEmptyPending = (Ier & UART_IER_THRI) != 0 && !ThrFull;
        break;
    case UART_FCR:
        if (Model != UartModel::Uart16550A)
            break;   // an 8250/16450 has no FIFO control register
        if ((value & UART_FCR_ENABLE_FIFO) != FifoEnabled) {
            FifoEnabled = value & UART_FCR_ENABLE_FIFO;
            FlushReceiver();   // changing the FIFO mode empties the FIFOs
        }
        if (!FifoEnabled)
            break;   // the other bits are programmed only together with bit 0
        if (value & UART_FCR_CLEAR_RCVR)
            FlushReceiver();
        if ((value & UART_FCR_CLEAR_XMIT) && ThrFull) {
            ThrFull = false;   // the waiting byte is dropped and THR is empty again
            ThrEmptyPending = true;
        }
        switch (value & UART_FCR_TRIGGER_MASK) {
        case 0x00: TriggerLevel = 1; break;
        case 0x40: TriggerLevel = 4; break;
        case 0x80: TriggerLevel = 8; break;
        default: TriggerLevel = 14; break;
        }
        break;
    case UART_LCR: {
        bool dlabWasOn = dlab;
        Lcr = value;
        // The line learns the new rate once DLAB is off again, not halfway through the
        // two divisor bytes.
        if (dlabWasOn && !(Lcr & UART_LCR_DLAB) && DivisorChanged) {
            DivisorChanged = false;
            if (Divisor != RateDivisor && Divisor != 0 && OwnedLine) {
                (void)HandOverBlock();   // what was sent goes at the old rate
                RateDivisor = Divisor;
                OwnedLine->SetRate(UartClockHz / Divisor);
            }
        }
        WakeTimerFor(std::chrono::steady_clock::time_point::min());   // the timeout changed
        break;
    }
    case UART_MCR: {
        uint8_t old = Mcr;
        Mcr = value & 0x1F;
        SetModemLines(EffectiveLines());
        if ((old ^ Mcr) & (UART_MCR_DTR | UART_MCR_RTS | UART_MCR_LOOP))
            ApplyControlToLine();
        break;
    }
    case UART_LSR:
    case UART_MSR: break;   // read-only (factory test registers on the real part)
    case UART_SCR: Scr = value; break;
    }
}

bool Uart16550::IrqAsserted()
{
    std::lock_guard lock(Mutex);
    return IrqLevel;
}

std::chrono::nanoseconds Uart16550::CharacterTimeoutLocked() const
{
    // A socket or a pipe is as fast as the host: its characters take no time of their
    // own, and only the floor against scheduling noise is left.
    if (!LineHasRate)
        return MinCharacterTimeout;
    // Start bit, 5-8 data bits, parity, stop bits (1.5 with 5 data bits counts as 2).
    uint64_t bits = 1 + 5 + (Lcr & 0x03) + ((Lcr & 0x08) ? 1 : 0) + ((Lcr & 0x04) ? 2 : 1);
    uint64_t divisor = Divisor == 0 ? 65536 : Divisor;
    auto timeout = std::chrono::nanoseconds(4 * bits * divisor * 1000000000ULL / UartClockHz);
    if (timeout < MinCharacterTimeout)
        return MinCharacterTimeout;
    return timeout;
}

std::chrono::nanoseconds Uart16550::CharacterTimeout()
{
    std::lock_guard lock(Mutex);
    return CharacterTimeoutLocked();
}

void Uart16550::ExpireCharacterTimer()
{
    {
        std::lock_guard lock(Mutex);
        if (!FifoMode() || RxCount == 0)
            return;
        TimeoutPending = true;
        Update();
    }
    SignalEvent();
}

// Two deadlines: the character timeout of a FIFO holding fewer bytes than its trigger,
// and the latest moment for a block of transmitted bytes a busy program has not flushed.
// The program's bytes never wake it: they move its timerfd (WakeTimerFor), and a block
// handed over in time clears it again.
void Uart16550::TimerLoop()
{
    pthread_setname_np(pthread_self(), "uart-timer");   // for the sysop's ps and top
    std::unique_lock lock(Mutex);
    using SteadyClock = std::chrono::steady_clock;
    while (!TimerStopping) {
        bool rxArmed = ReceiveTimerArmed();
        bool txArmed = TxBlockCount > 0 && !TxRefused;
        if (!rxArmed && !txArmed) {
            ArmTimer(SteadyClock::time_point::max());
            TimerSleep(lock);
            continue;
        }
        auto now = SteadyClock::now();
        auto rxDeadline = LastRxActivity + CharacterTimeoutLocked();
        auto txDeadline = TxBlockSince + TransmitFlushDelay;
        if (txArmed && now >= txDeadline) {
            (void)HandOverBlock();
            continue;
        }
        if (rxArmed && now >= rxDeadline) {
            TimeoutPending = true;
            Update();
            lock.unlock();
            SignalEvent();
            lock.lock();
            continue;
        }
        auto deadline = !rxArmed   ? txDeadline
                        : !txArmed ? rxDeadline
                                   : std::min(rxDeadline, txDeadline);
        ArmTimer(deadline);
        TimerSleep(lock);
    }
}

void Uart16550::TimerSleep(std::unique_lock<std::mutex>& lock)
{
    lock.unlock();
    pollfd fds[2] = {{TimerFd, POLLIN, 0}, {TimerStopFd, POLLIN, 0}};
    if (poll(fds, 2, -1) > 0 && (fds[0].revents & POLLIN)) {
        uint64_t expirations;
        ssize_t ignored = read(TimerFd, &expirations, sizeof expirations);
        (void)ignored;
    }
    lock.lock();
    // A timer that went off is set no more; one set again meanwhile is seen in the next
    // round, which sets it anew either way.
    TimerArmedAt = std::chrono::steady_clock::time_point::min();
}
