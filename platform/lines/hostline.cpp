// Chooses the host line an endpoint setting names: KIND[,OPTION...].
#include <string>
#include "platform/lines/hostline_fd.h"

// Splits the setting into kind and options, then picks an opener from the kind alone, passing the
// options on unexamined.
std::unique_ptr<HostLine> OpenHostLine(std::string_view endpoint, std::string& error)
{
    error.clear();
    std::string_view kind;
    EndpointOptions options;
    if (!ParseEndpoint(endpoint, kind, options, error))
        return nullptr;
    if (kind == DropFileLineKind) {
        error = "endpoint \"" + std::string(endpoint) +
                "\": the DOOR32.SYS handle, put there when the drop file is read";
        return nullptr;
    }
    // The first character decides: "/dev/ttyS0" or "./port" goes to the serial opener, while
    // "stdio" or "tcp:HOST:PORT" falls through to the stream one.
    if (kind.front() == '/' || kind.front() == '.')
        return OpenSerialLine(kind, options, error);
    return OpenStreamLine(kind, options, error);
}
