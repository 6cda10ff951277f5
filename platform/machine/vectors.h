// The interrupt vector table: 256 handler pointers. A handler is a plain function;
// chaining to the previous handler "as an interrupt" is calling the saved pointer.
#pragma once
#include <cstdint>

using InterruptHandler = void (*)();

InterruptHandler GetVector(uint8_t number);
void SetVector(uint8_t number, InterruptHandler handler);

// INT n from software: runs the handler on the calling thread under the interrupt lock.
void CallInterrupt(uint8_t number);

// The BIOS user timer tick, hooked by both programs, and the hardware vectors.
constexpr uint8_t TimerVector = 0x08;      // IRQ 0, the BIOS timer handler
constexpr uint8_t UserTickVector = 0x1C;   // called by the BIOS timer handler
constexpr uint8_t IrqVectorBase = 0x08;    // master 8259: IRQ n is vector 8 + n

// All 256 vectors back to the BIOS defaults, the tick count to 0 (the boot room).
void InstallBiosVectors();
