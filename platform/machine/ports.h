// The I/O port bus. Devices attach to a range of ports; a port with no device reads
// 0xFF and ignores writes, as on an ISA bus.
#pragma once
#include <cstddef>
#include <cstdint>

uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);
// Writes `count` bytes to one port, one after another, for as long as the device takes
// them, as a polled loop that tests the device's ready bit before each write does;
// returns how many it took. A device that has no ready bit takes them all.
size_t OutPortBurst(uint16_t port, const uint8_t* bytes, size_t count);
// Reads up to `count` bytes from one port while the device has one to give, as a polled
// loop that tests the device's ready bit before each read does; returns how many it read.
// A device that has no ready bit gives them all.
size_t InPortBurst(uint16_t port, uint8_t* bytes, size_t count);

class PortDevice {
  public:
    virtual ~PortDevice() = default;
    // `offset` is the port minus the first port of the device's range.
    virtual uint8_t In(uint16_t offset) = 0;
    virtual void Out(uint16_t offset, uint8_t value) = 0;
    virtual size_t OutBurst(uint16_t offset, const uint8_t* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            Out(offset, bytes[i]);
        return count;
    }
    virtual size_t InBurst(uint16_t offset, uint8_t* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            bytes[i] = In(offset);
        return count;
    }
};

// The device must outlive its attachment. Returns false when the range overlaps one in use.
bool AttachPorts(uint16_t first, uint16_t count, PortDevice* device);
void DetachPorts(uint16_t first);

// True when any of `count` ports from `first` belongs to the machine's own devices (the
// 8259 and the PIT), where no add-in card answers and nothing may probe for one.
bool OverlapsMachineDevices(uint16_t first, uint16_t count);

// An empty bus (the boot room).
void ResetPortBus();
