// The I/O port bus. Devices attach to a range of ports; a port with no device reads
// 0xFF and ignores writes, as on an ISA bus.
#pragma once
#include <cstdint>

uint8_t InPort(uint16_t port);
void OutPort(uint16_t port, uint8_t value);

class PortDevice {
  public:
    virtual ~PortDevice() = default;
    // `offset` is the port minus the first port of the device's range.
    virtual uint8_t In(uint16_t offset) = 0;
    virtual void Out(uint16_t offset, uint8_t value) = 0;
};

// The device must outlive its attachment. Returns false when the range overlaps one in use.
bool AttachPorts(uint16_t first, uint16_t count, PortDevice* device);
void DetachPorts(uint16_t first);

// True when any of `count` ports from `first` belongs to the machine's own devices (the
// 8259 and the PIT), where no add-in card answers and nothing may probe for one.
bool OverlapsMachineDevices(uint16_t first, uint16_t count);
