// The I/O port bus: one slot per port, so a lookup is one load on the hot paths (the
// UART driver reads LSR per byte). Slots change only while devices attach and detach,
// at start and stop; each device locks its own state.
#include "platform/machine/ports.h"
#include <algorithm>
#include <atomic>
#include <mutex>
#include "platform/machine/clock.h"
#include "platform/machine/pic.h"

namespace {

constexpr uint32_t PortCount = 0x10000;

struct PortSlot {
    std::atomic<PortDevice*> Device{nullptr};
    std::atomic<uint16_t> First{0};   // the first port of the device's range
};

PortSlot Slots[PortCount];
std::mutex AttachMutex;

}   // namespace

bool OverlapsMachineDevices(uint16_t first, uint16_t count)
{
    struct Range {
        uint32_t First, Count;
    };
    const Range own[] = {{PicCommandPort, 2}, {PitFirstPort, PitPortCount}};
    for (const Range& range : own) {
        if (uint32_t(first) < range.First + range.Count && range.First < uint32_t(first) + count)
            return true;
    }
    return false;
}

uint8_t InPort(uint16_t port)
{
    PortSlot& slot = Slots[port];
    PortDevice* device = slot.Device.load(std::memory_order_acquire);
    if (device == nullptr)
        return 0xFF;
    return device->In(uint16_t(port - slot.First.load(std::memory_order_relaxed)));
}

void OutPort(uint16_t port, uint8_t value)
{
    PortSlot& slot = Slots[port];
    PortDevice* device = slot.Device.load(std::memory_order_acquire);
    if (device == nullptr)
        return;
    device->Out(uint16_t(port - slot.First.load(std::memory_order_relaxed)), value);
}

size_t OutPortBurst(uint16_t port, const uint8_t* bytes, size_t count)
{
    PortSlot& slot = Slots[port];
    PortDevice* device = slot.Device.load(std::memory_order_acquire);
    if (device == nullptr)
        return count;   // an empty bus takes everything and keeps nothing
    return device->OutBurst(uint16_t(port - slot.First.load(std::memory_order_relaxed)), bytes,
                            count);
}

size_t InPortBurst(uint16_t port, uint8_t* bytes, size_t count)
{
    PortSlot& slot = Slots[port];
    PortDevice* device = slot.Device.load(std::memory_order_acquire);
    if (device == nullptr) {
        std::fill(bytes, bytes + count, uint8_t(0xFF));   // an empty bus reads all ones
        return count;
    }
    return device->InBurst(uint16_t(port - slot.First.load(std::memory_order_relaxed)), bytes,
                           count);
}

bool AttachPorts(uint16_t first, uint16_t count, PortDevice* device)
{
    if (device == nullptr || count == 0 || uint32_t(first) + count > PortCount)
        return false;
    std::lock_guard lock(AttachMutex);
    for (uint32_t port = first; port < uint32_t(first) + count; ++port) {
        if (Slots[port].Device.load() != nullptr)
            return false;
    }
    for (uint32_t port = first; port < uint32_t(first) + count; ++port) {
        Slots[port].First.store(first, std::memory_order_relaxed);
        Slots[port].Device.store(device, std::memory_order_release);
    }
    return true;
}

void DetachPorts(uint16_t first)
{
    std::lock_guard lock(AttachMutex);
    PortDevice* device = Slots[first].Device.load();
    if (device == nullptr || Slots[first].First.load() != first)
        return;
    for (uint32_t port = first; port < PortCount; ++port) {
        PortSlot& slot = Slots[port];
        if (slot.Device.load() != device || slot.First.load() != first)
            break;
        slot.Device.store(nullptr, std::memory_order_release);
    }
}

void ResetPortBus()
{
    std::lock_guard lock(AttachMutex);
    for (auto& slot : Slots)
        slot.Device.store(nullptr, std::memory_order_release);
}
