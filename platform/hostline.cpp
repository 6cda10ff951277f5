// Chooses the host line an endpoint setting names: KIND[,OPTION...].
#include <string>
#include "platform/hostline_fd.h"

// Splits the setting at its commas, checks the options before the kind, then passes the kind to
// the serial or stream opener; a bad setting gives null with the reason in error.
std::unique_ptr<HostLine> OpenHostLine(std::string_view endpoint, std::string& error)
{
    error.clear();
    size_t comma = endpoint.find(',');
    std::string_view kind = endpoint.substr(0, comma);
    bool telnet = false;
    while (comma != std::string_view::npos) {
        size_t next = endpoint.find(',', comma + 1);
        // For "x," comma is 1 and the start, 2, equals the length; substr allows that, and the
        // empty option is refused below.
        std::string_view option = endpoint.substr(
            comma + 1, next == std::string_view::npos ? std::string_view::npos : next - comma - 1);
        if (option != "telnet") {
            error = "endpoint \"" + std::string(endpoint) + "\": unknown option \"" +
                    std::string(option) + "\" (only telnet)";
            return nullptr;
        }
        telnet = true;
        comma = next;
    }
    if (kind.empty()) {
        error = "endpoint \"" + std::string(endpoint) + "\": empty";
        return nullptr;
    }
    // front() needs the non-empty kind ensured above; "./a" goes to serial, "a" to stream.
    if (kind.front() == '/' || kind.front() == '.')
        return OpenSerialLine(kind, telnet, error);
    return OpenStreamLine(kind, telnet, error);
}
