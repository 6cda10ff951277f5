// Placeholder until the UART lands; removed by its owner.
#include "platform/hostline.h"
#include "platform/uart.h"
// Behaves as a machine without UARTs: adding one is refused and lookups give null.
bool AddUart(uint16_t, int, HostLine*, UartModel) { return false; }
void RemoveUart(uint16_t) {}
void RemoveAllUarts() {}
HostLine* UartLine(uint16_t) { return nullptr; }
std::unique_ptr<HostLine> OpenHostLine(std::string_view, std::string& e) { e = "not built"; return nullptr; }
// Any text parses as zero settings; the array and error string stay untouched.
bool ParseSerialSetting(std::string_view, SerialSetting[], size_t, size_t& n, std::string&) { n = 0; return true; }
