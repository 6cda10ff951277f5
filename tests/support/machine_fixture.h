// Test support: an emulated machine per test, and Halt turned into a return to the test.
#pragma once
#include <functional>
#include <gtest/gtest.h>
#include "platform/machine/clock.h"

// Thrown by the halt hook after the exit chain has run.
struct HaltCalled {
    int Code;
};

// Runs `body`; returns the exit code when it called Halt, or -1 when it returned.
int RunUntilHalt(const std::function<void()>& body);

// A fresh machine (`none` console, no UARTs, the clock in `mode`) for each test, with
// the halt hook installed.
class MachineTest : public ::testing::Test {
  protected:
    explicit MachineTest(ClockMode mode = ClockMode::Fast) : Mode(mode) {}
    void SetUp() override;
    void TearDown() override;
    ClockMode Mode;
};
