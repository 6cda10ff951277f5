// What a door's seat takes from a watcher, cut into reads anywhere: the messages are
// split as the door splits them, sizes parsed and keys decoded, and nothing the watcher
// sends makes the door hold more than one message's worth or read past a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "platform/console/keydecode.h"
#include "platform/seat/seat_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says how long each read is (1 to 64 bytes).
    const size_t chunk = size_t(data[0] % 64) + 1;
    std::string input;
    KeyDecoder decoder;
    std::string keys;
    bool open = true;
    for (size_t at = 1; at < size && open; at += chunk) {
        input.append(reinterpret_cast<const char*>(data) + at, std::min(chunk, size - at));
        auto take = [&](char type, std::string_view payload) {
            if (payload.size() > WatchMessageMax)
                std::abort();
            switch (type) {
            case WatchKeysMessage:
                for (char c : payload)
                    decoder.Feed(uint8_t(c), keys);
                return true;
            case WatchSizeMessage: {
                int rows = -1;
                int columns = -1;
                if (!ParseWatchSize(payload, rows, columns))
                    return false;
                if (rows < 0 || rows > 0xFFFF || columns < 0 || columns > 0xFFFF ||
                    WatchSizePayload(rows, columns) != payload)
                    std::abort();
                return true;
            }
            default: return false;
            }
        };
        open = TakeWatchMessages(input, take);
        // What stays is less than one whole message.
        if (open && input.size() >= 3 + WatchMessageMax)
            std::abort();
        keys.clear();
    }
    return 0;
}
