// The emulated UART's register file and interrupt logic, apart from the port-bus glue
// in uart.cpp (AddUart), so tests and fuzzers can drive one directly.
//
// Threads: the main program and the interrupt thread call In/Out (with the interrupt
// lock held or not); the host line's thread calls the LineSink methods; a timer thread
// raises the character timeout. One mutex guards the registers. Lock order: interrupt
// lock -> UART mutex -> PIC; the host line is called with the UART mutex held and never
// calls back into the UART from those calls.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include "platform/lines/hostline.h"
#include "platform/machine/ports.h"
#include "platform/uart/uart.h"

// Host: a timer thread raises the character timeout in host time. Manual: only
// ExpireCharacterTimer does (deterministic, for tests and fuzzing).
enum class UartTimer { Host, Manual };

class Uart16550 final : public PortDevice, public LineSink {
  public:
    static constexpr size_t FifoBytes = 16;
    // At least this long, whatever the divisor says: below it host scheduling noise
    // would cut a burst of received bytes into many interrupts. Kept below four
    // characters at 115200 bit/s, so that a caller's key reaches the door as fast as on
    // the real part.
    static constexpr std::chrono::microseconds MinCharacterTimeout{250};
    // What THR hands the host line at once: a write(2) per byte would cost the far end a
    // wake-up each and the door most of its time, and a display file in writes of a few
    // kilobytes still pays more for the writes than for its bytes; as much as the line
    // queues. When the block goes is HandOverBlock's.
    static constexpr size_t TransmitBlockBytes = 32768;
    static constexpr std::chrono::microseconds TransmitFlushDelay{2000};

    // `irq` -1 drives no IRQ line (tests watch IrqAsserted instead).
    Uart16550(int irq, std::unique_ptr<HostLine> line, UartModel model,
              UartTimer timer = UartTimer::Host);
    ~Uart16550() override;
    Uart16550(const Uart16550&) = delete;
    Uart16550& operator=(const Uart16550&) = delete;

    // Starts the host line (its thread calls back into this UART from then on).
    bool StartLine();
    // Stops the host line; its thread has ended when this returns.
    void StopLine();
    HostLine* Line() const { return OwnedLine.get(); }

    uint8_t In(uint16_t offset) override;
    void Out(uint16_t offset, uint8_t value) override;
    size_t OutBurst(uint16_t offset, const uint8_t* bytes, size_t count) override;
    size_t InBurst(uint16_t offset, uint8_t* bytes, size_t count) override;

    size_t ReceiveRoom() override;
    void Received(const uint8_t* bytes, size_t count) override;
    void ModemLinesChanged(ModemLines lines) override;
    void TransmitRoom() override;

    // The level this UART drives on its IRQ line (OUT2 and an interrupt pending).
    bool IrqAsserted();
    // Four character times at the current divisor and line control (at least the minimum).
    std::chrono::nanoseconds CharacterTimeout();
    // Manual timer: acts as if the character timer ran out now.
    void ExpireCharacterTimer();
    // The program waits: what THR has gathered goes to the host line now (if it takes it).
    void FlushTransmitter();
    // Lends the host line to a child program once what THR has gathered went to it;
    // the line's descriptor for the child, or -1. ResumeLine takes it back.
    int LendLine();
    void ResumeLine();
    // Whether THR holds bytes the host line has not had yet.
    bool TransmitterHolds();

  private:
    void Reset();
    void Update();   // recomputes IIR, the IRQ line and the timer's next deadline
    bool ReceiveTimerArmed() const;
    void OutLocked(uint16_t offset, uint8_t value);
    bool ReceiveHasRoom() const;   // the host line may hand over a byte
    uint8_t Iir() const;
    bool FifoMode() const;
    size_t RxCapacity() const;
    // The caller notes the activity (NoteRxActivity) once for a run of pushes.
    void PushReceived(uint8_t byte);
    uint8_t PopReceived();
    void FlushReceiver();
    void NoteRxActivity();
    ModemLines EffectiveLines() const;
    void SetModemLines(ModemLines lines);
    void ApplyControlToLine();
    void TimerLoop();
    // The one rule for when THR's block leaves the device for the host line: when it is
    // full, when the program waits (FlushTransmitter), before a modem-control or rate
    // change reaches the line, when the line stops or is lent, and at the latest
    // TransmitFlushDelay after its first byte (the timer). Every hand-over is a call of
    // this; false when the line refused the block (it calls TransmitRoom later).
    bool HandOverBlock();
    // A write of `count` bytes to THR (DLAB off), the register path's one byte and a
    // burst alike; returns how many THR took. Over a full holding register it takes none.
    size_t WriteThr(const uint8_t* bytes, size_t count);
    void WakeTimerFor(std::chrono::steady_clock::time_point deadline);
    void ArmTimer(std::chrono::steady_clock::time_point deadline);
    void TimerSleep(std::unique_lock<std::mutex>& lock);
    size_t TransmitLocked(const uint8_t* bytes, size_t count);
    std::chrono::nanoseconds CharacterTimeoutLocked() const;

    std::mutex Mutex;
    std::thread TimerThread;
    bool TimerStopping = false;
    bool LineStarted = false;

    const int Irq;
    const UartModel Model;
    const UartTimer TimerKind;
    std::unique_ptr<HostLine> OwnedLine;

    // Registers and internal state; Reset() gives every value.
    uint8_t Ier = 0;
    uint8_t Lcr = 0;
    uint8_t Mcr = 0;
    uint8_t Scr = 0;
    uint16_t Divisor = 0;
    uint16_t RateDivisor = 0;   // the divisor the host line was last told about
    bool DivisorChanged = false;
    bool FifoEnabled = false;
    uint8_t TriggerLevel = 1;
    uint8_t Rx[FifoBytes] = {};
    size_t RxHead = 0;   // next byte to read
    size_t RxCount = 0;
    bool Overrun = false;   // LSR OE, until LSR is read
    bool ThrEmptyPending = false;
    bool ThrFull = false;   // the block is full and the line refused it: THR holds a byte
    uint8_t Thr = 0;
    uint8_t TxBlock[TransmitBlockBytes] = {};
    size_t TxBlockCount = 0;
    bool TxRefused = false;   // the line refused the block; it calls TransmitRoom later
    std::chrono::steady_clock::time_point TxBlockSince{};   // when its first byte came
    // The timer thread sleeps in poll(2) on a timerfd set to TimerArmedAt (max: none).
    // Any thread moves the deadline under the mutex with no wake-up of that thread, so a
    // block handed over before its deadline costs the timer thread nothing; it is set
    // only for a deadline earlier than the one it has.
    int TimerFd = -1;
    int TimerStopFd = -1;   // an eventfd: the thread is to end
    std::chrono::steady_clock::time_point TimerArmedAt =
        std::chrono::steady_clock::time_point::max();
    const bool LineHasRate;
    bool TimeoutPending = false;
    std::chrono::steady_clock::time_point LastRxActivity{};
    ModemLines HostLines;   // as the host line last reported them
    ModemLines MsrLines;    // what MSR bits 4-7 show (host lines or loop-back)
    uint8_t MsrDeltas = 0;
    bool IrqLevel = false;
};
