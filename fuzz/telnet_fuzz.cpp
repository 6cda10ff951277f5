// The telnet decoder on any bytes, split where the first byte says: the output is never
// longer than the input and does not depend on how the input was cut.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "platform/lines/telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t cut = data[0] % size;
    const uint8_t* in = data + 1;
    size_t length = size - 1;
    if (cut > length)
        cut = length;

    std::vector<uint8_t> whole(length), pieces(length);
    TelnetDecoder a;
    size_t wholeCount = a.Decode(in, length, whole.data());
    TelnetDecoder b;
    size_t first = b.Decode(in, cut, pieces.data());
    size_t second = b.Decode(in + cut, length - cut, pieces.data() + first);
    if (wholeCount > length || first + second != wholeCount || a.State() != b.State())
        std::abort();
    // An empty vector's data() may be null, which memcmp must not be given even for
    // no bytes.
    if (wholeCount > 0 && std::memcmp(whole.data(), pieces.data(), wholeCount) != 0)
        std::abort();

    // Encoding data and decoding it again gives the data back when no CR is in it.
    std::vector<uint8_t> plain;
    for (size_t i = 0; i < length; ++i)
        if (in[i] != '\r')
            plain.push_back(in[i]);
    std::vector<uint8_t> wire;
    TelnetEncode(plain.data(), plain.size(), wire);
    std::vector<uint8_t> back(wire.size());
    TelnetDecoder c;
    size_t n = c.Decode(wire.data(), wire.size(), back.data());
    if (n != plain.size() || (n > 0 && std::memcmp(back.data(), plain.data(), n) != 0))
        std::abort();
    return 0;
}
