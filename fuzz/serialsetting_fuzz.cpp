// LECTERN_SERIAL parsing on any bytes: never a crash, never more entries than room,
// and an accepted setting holds only well-formed entries.
#include <cstdint>
#include <cstdlib>
#include <string>
#include "platform/lines/hostline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    SerialSetting out[4];
    size_t count = 0;
    std::string error;
    bool ok = ParseSerialSetting(text, out, 4, count, error);
    if (count > 4 || (ok && count == 0) || (!ok && (count != 0 || error.empty())))
        std::abort();
    for (size_t i = 0; ok && i < count; ++i) {
        if (out[i].Irq < 0 || out[i].Irq > 15 || out[i].Endpoint.empty() || out[i].Base > 0xFFF8)
            std::abort();
        for (size_t j = 0; j < i; ++j)
            if (out[j].Base == out[i].Base)
                std::abort();
    }
    return 0;
}
