// The port-bus glue that puts an emulated UART at a base address and owns it there.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include "platform/machine/idle.h"
#include "platform/uart/uart_device.h"

// The UARTs on the port bus, by base address.
static std::mutex RegistryMutex;
static std::map<uint16_t, std::unique_ptr<Uart16550>> Uarts;
// Whether there is a UART at all, so that a machine without one idles without the lock.
static std::atomic<bool> AnyUart{false};

void FlushUartTransmitters()
{
    if (!AnyUart.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(RegistryMutex);
    for (auto& [base, uart] : Uarts)
        uart->FlushTransmitter();
}

bool AddUart(uint16_t base, int irq, HostLine* line, UartModel model)
{
    std::unique_ptr<HostLine> owned(line);
    std::lock_guard lock(RegistryMutex);
    if (Uarts.count(base))
        return false;
    auto uart = std::make_unique<Uart16550>(irq, std::move(owned), model);
    if (!AttachPorts(base, UartRegisterCount, uart.get()))
        return false;
    if (!uart->StartLine()) {
        DetachPorts(base);
        return false;
    }
    Uarts[base] = std::move(uart);
    AnyUart.store(true, std::memory_order_relaxed);
    SetIdleFlushHook(FlushUartTransmitters);
    return true;
}

void RemoveUart(uint16_t base)
{
    std::unique_ptr<Uart16550> uart;
    {
        std::lock_guard lock(RegistryMutex);
        auto it = Uarts.find(base);
        if (it == Uarts.end())
            return;
        DetachPorts(base);
        uart = std::move(it->second);
        Uarts.erase(it);
        AnyUart.store(!Uarts.empty(), std::memory_order_relaxed);
    }
    uart.reset();
}

void RemoveAllUarts()
{
    std::map<uint16_t, std::unique_ptr<Uart16550>> all;
    {
        std::lock_guard lock(RegistryMutex);
        for (auto& [base, uart] : Uarts)
            DetachPorts(base);
        all.swap(Uarts);
        AnyUart.store(false, std::memory_order_relaxed);
    }
    all.clear();
}

HostLine* UartLine(uint16_t base)
{
    std::lock_guard lock(RegistryMutex);
    auto it = Uarts.find(base);
    return it == Uarts.end() ? nullptr : it->second->Line();
}

// Only the main program adds and removes UARTs, and it is the one that lends: the UART
// stays while the line is paused outside the registry's lock, which the idle hook of
// every other thread takes.
static Uart16550* FindUart(uint16_t base)
{
    std::lock_guard lock(RegistryMutex);
    auto it = Uarts.find(base);
    return it == Uarts.end() ? nullptr : it->second.get();
}

int LendUartLine(uint16_t base)
{
    Uart16550* uart = FindUart(base);
    return uart != nullptr ? uart->LendLine() : -1;
}

void ResumeUartLine(uint16_t base)
{
    if (Uart16550* uart = FindUart(base))
        uart->ResumeLine();
}
