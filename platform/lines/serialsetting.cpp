// LECTERN_SERIAL: "BASE:IRQ=ENDPOINT" entries separated by ";". The endpoint itself may
// hold ":" and "," (tcp:HOST:PORT,telnet), so an entry splits at its first "=" and the
// part before it at its ":".
#include <string>
#include "platform/lines/hostline.h"
#include "platform/machine/clock.h"
#include "platform/machine/pic.h"
#include "platform/machine/ports.h"

// Turns the serial setting's text into a checked array of entries, stopping at the first error
// with a message that quotes the offending text. ParseSerialSetting cuts the text at ";" and
// passes each piece to ParseEntry, which checks base, IRQ and endpoint in that order.
// ParseEndpoint splits off the options after the kind; ParseEntry uses it only as a check and
// stores the endpoint text whole. The number parsers write their result only on success.
static bool ParseHexBase(std::string_view text, uint16_t& base)
{
    // Four hex digits reach at most FFFF, so the cast to 16 bits below loses nothing. A "0x"
    // prefix is refused at its "x".
    if (text.empty() || text.size() > 4)
        return false;
    unsigned value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else
            return false;
        // "3F8" goes 3, then 3 * 16 + 15 = 63, then 63 * 16 + 8 = 1016.
        value = value * 16 + digit;
    }
    base = uint16_t(value);
    return true;
}

static std::string Hex(unsigned value)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string text;
    // The lowest digit comes out first, hence the insert at the front; testing at the end makes 0
    // give "0" and not an empty text.
    do {
        text.insert(text.begin(), Digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return text;
}

static std::string PortRange(unsigned first, unsigned count)
{
    // The range is inclusive: first 3F8 with count 8 gives "3F8-3FF".
    return Hex(first) + "-" + Hex(first + count - 1);
}

static bool ParseIrq(std::string_view text, int& irq)
{
    // Two digits at most keep the value under 100, so it cannot overflow before the check against
    // 15. A leading zero is accepted: "04" is 4.
    if (text.empty() || text.size() > 2)
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > 15)
        return false;
    irq = value;
    return true;
}

static std::string Quoted(std::string_view entry)
{
    // Appended piece by piece: g++ 12 at -O3 sees a false overlap in "\"" + std::string(entry).
    std::string quoted;
    quoted.reserve(entry.size() + 2);
    quoted += '"';
    quoted += entry;
    quoted += '"';
    return quoted;
}

// Splits "KIND,option,option" at its commas. The kind is a view into the caller's text and lives
// no longer than that text. Whether the kind is a known one is not checked here. On failure, kind
// and options may already be partly filled, so use them only after true.
bool ParseEndpoint(std::string_view endpoint, std::string_view& kind, EndpointOptions& options,
                   std::string& error)
{
    options = EndpointOptions{};
    size_t comma = endpoint.find(',');
    kind = endpoint.substr(0, comma);
    // Needed beside options.Utf8 so that "utf8" and "utf8=auto" count as the same option: giving
    // both is an error, whichever comes first.
    bool utf8Given = false;
    while (comma != std::string_view::npos) {
        size_t next = endpoint.find(',', comma + 1);
        // For "stdio,telnet,utf8" the first comma is at 5 and the next at 12, so the option is the
        // 12 - 5 - 1 = 6 characters from 6, "telnet". A comma at the very end yields an empty
        // option, which is refused as unknown.
        std::string_view option = endpoint.substr(
            comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
        bool repeated = false;
        if (option == "telnet") {
            repeated = options.Telnet;
            options.Telnet = true;
        } else if (option == "utf8" || option == "utf8=auto") {
            repeated = utf8Given;
            utf8Given = true;
            options.Utf8 = option == "utf8" ? Utf8Mode::On : Utf8Mode::Auto;
        } else {
            error = "endpoint \"" + std::string(endpoint) + "\": unknown option \"" +
                    std::string(option) + "\" (telnet, utf8 or utf8=auto)";
            return false;
        }
        if (repeated) {
            error = "endpoint \"" + std::string(endpoint) + "\": option \"" + std::string(option) +
                    "\" given twice";
            return false;
        }
        comma = next;
    }
    if (kind.empty()) {
        error = "endpoint \"" + std::string(endpoint) + "\": empty";
        return false;
    }
    return true;
}

// Fills setting field by field, so after a failure it may hold a base or IRQ already; the caller
// drops it then.
static bool ParseEntry(std::string_view entry, SerialSetting& setting, std::string& error)
{
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
        error = "serial entry " + Quoted(entry) + ": expected BASE:IRQ=ENDPOINT";
        return false;
    }
    std::string_view address = entry.substr(0, equals);
    std::string_view endpoint = entry.substr(equals + 1);
    size_t colon = address.find(':');
    if (colon == std::string_view::npos) {
        error = "serial entry " + Quoted(entry) + ": expected BASE:IRQ before \"=\"";
        return false;
    }
    if (!ParseHexBase(address.substr(0, colon), setting.Base)) {
        error = "serial entry " + Quoted(entry) +
                ": the base address must be 1 to 4 hexadecimal digits";
        return false;
    }
    // FFF8 is the last base that fits: its eighth port is FFFF.
    if (setting.Base > 0xFFF8) {
        error = "serial entry " + Quoted(entry) + ": the base address leaves no room for 8 ports";
        return false;
    }
    if (OverlapsMachineDevices(setting.Base, SerialEntryPorts)) {
        // The machine itself answers there: no card could, and the door would only find
        // its port failing.
        error = "serial entry " + Quoted(entry) + ": ports " +
                PortRange(setting.Base, SerialEntryPorts) +
                " overlap the machine's own interrupt controller (" + PortRange(PicCommandPort, 2) +
                ") or timer (" + PortRange(PitFirstPort, PitPortCount) + ")";
        return false;
    }
    if (!ParseIrq(address.substr(colon + 1), setting.Irq)) {
        error = "serial entry " + Quoted(entry) + ": the IRQ must be a number from 0 to 15";
        return false;
    }
    if (endpoint.empty()) {
        error = "serial entry " + Quoted(entry) + ": the endpoint is empty";
        return false;
    }
    std::string_view kind;
    EndpointOptions options;
    std::string endpointError;
    // Only the verdict and the kind matter here. Checking now reports a mistyped option with the
    // entry it stands in.
    if (!ParseEndpoint(endpoint, kind, options, endpointError)) {
        error = "serial entry " + Quoted(entry) + ": " + endpointError;
        return false;
    }
    // Options after the kind do not matter to this test, since the kind was cut at the first
    // comma.
    if (kind == DropFileLineKind && setting.Base != DropFileLineBase) {
        error = "serial entry " + Quoted(entry) + ": the DOOR32.SYS handle goes on COM1, base " +
                Hex(DropFileLineBase);
        return false;
    }
    setting.Endpoint = std::string(endpoint);
    return true;
}

// Cuts at the first comma as ParseEndpoint does, so options do not hide the kind; without a comma
// the whole text is compared. The options themselves are not checked.
bool IsDropFileLine(std::string_view endpoint)
{
    return endpoint.substr(0, endpoint.find(',')) == DropFileLineKind;
}

// On any failure count is 0, though out may already hold entries parsed before the bad one;
// callers must go by count. On success the entries stand in the order of the text, at least one
// and at most capacity.
bool ParseSerialSetting(std::string_view text, SerialSetting out[], size_t capacity, size_t& count,
                        std::string& error)
{
    count = 0;
    error.clear();
    if (text.empty()) {
        error = "the serial setting is empty";
        return false;
    }
    size_t start = 0;
    for (;;) {
        size_t end = text.find(';', start);
        // After a ";" at the very end, start equals the text's length; substr allows that and
        // gives an empty entry, which is refused below.
        std::string_view entry = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (entry.empty()) {
            error =
                "serial setting " + Quoted(text) + ": an empty entry (\";;\" or a \";\" at an end)";
            count = 0;
            return false;
        }
        // Checked before the entry is parsed or stored, so out is never written past its end;
        // exactly capacity entries are fine.
        if (count == capacity) {
            error = "serial setting " + Quoted(text) + ": more than " + std::to_string(capacity) +
                    " entries";
            count = 0;
            return false;
        }
        SerialSetting setting;
        if (!ParseEntry(entry, setting, error)) {
            count = 0;
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            // Compares the parsed numbers, so "3F8" and "03f8" count as the same base. Entries may
            // share an IRQ.
            if (out[i].Base == setting.Base) {
                error = "serial entry " + Quoted(entry) + ": base address " +
                        std::string(entry.substr(0, entry.find(':'))) + " is given twice";
                count = 0;
                return false;
            }
        }
        out[count++] = std::move(setting);
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}
