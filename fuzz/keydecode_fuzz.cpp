// Any bytes from the sysop's terminal, cut by timeouts anywhere: the decoder must not
// crash, and what it gives must always be whole PC keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include "platform/console/keydecode.h"

namespace {

bool ValidScan(uint8_t scan)
{
    return scan == ScanCtrlAt || (scan >= ScanF1 && scan <= ScanF10) || scan == ScanHome ||
           scan == ScanUp || scan == ScanPgUp || scan == ScanLeft || scan == ScanRight ||
           scan == ScanEnd || scan == ScanDown || scan == ScanPgDn || scan == ScanIns ||
           scan == ScanDel;
}

void CheckKeys(const std::string& keys)
{
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] != '\0')
            continue;
        if (i + 1 >= keys.size() || !ValidScan(static_cast<uint8_t>(keys[i + 1])))
            std::abort();
        ++i;
    }
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says where the pauses fall: after every n-th byte (0: none).
    const size_t every = data[0] % 9;
    KeyDecoder decoder;
    std::string keys;
    for (size_t i = 1; i < size; ++i) {
        size_t before = keys.size();
        decoder.Feed(data[i], keys);
        // One byte never completes more than two keys (a cut sequence and the byte).
        if (keys.size() - before > 3)
            std::abort();
        if (every != 0 && i % every == 0)
            decoder.Timeout(keys);
    }
    decoder.Timeout(keys);
    if (decoder.WantsTimeout())
        std::abort();
    CheckKeys(keys);
    return 0;
}
