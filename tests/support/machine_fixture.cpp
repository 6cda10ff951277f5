/*
 * A halt becomes an exception thrown from the halt hook and caught in RunUntilHalt, while SetUp
 * and TearDown start and stop the machine around each test.
 */
#include "tests/support/machine_fixture.h"
#include "platform/machine/exitchain.h"
#include "platform/boot/machine.h"

static void ThrowHalt(int code) { throw HaltCalled{code}; }

int RunUntilHalt(const std::function<void()>& body)
{
    try {
        body();
    } catch (const HaltCalled& halt) {
        return halt.Code;
    }
    return -1;
}

void MachineTest::SetUp()
{
    MachineStartForTest(Mode);
    SetHaltHook(ThrowHalt);
}

void MachineTest::TearDown()
{
    SetHaltHook(nullptr);
    SetExitProc(nullptr);
    MachineStop();
}
