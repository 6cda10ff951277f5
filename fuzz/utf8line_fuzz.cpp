// The UTF-8 line codec on any bytes, split where the first byte says: the caller's side
// gives the same bytes however the input was cut, each piece at most half as long again
// as what it was given (a two-byte character may be written alike in three, as "3/4"),
// plus the rest of a character broken across the cut;
// the door's side never sends a NUL; text without NUL and ESC comes back as it went (the
// no-break space, 0xFF, as a blank: typed, it is a space); the auto mode takes any answer.
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "platform/lines/utf8line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t* in = data + 1;
    size_t length = size - 1;
    size_t cut = length == 0 ? 0 : data[0] % (length + 1);

    Utf8Codec whole(Utf8Mode::On);
    std::vector<uint8_t> a;
    whole.Decode(in, length, a);
    Utf8Codec split(Utf8Mode::On);
    std::vector<uint8_t> b;
    split.Decode(in, cut, b);
    size_t firstPiece = b.size();
    split.Decode(in + cut, length - cut, b);
    if (a != b || a.size() > length * 3 / 2 + 1 || firstPiece > cut * 3 / 2 + 1 ||
        b.size() - firstPiece > (length - cut) * 3 / 2 + MaxCp437Form)
        std::abort();

    std::vector<uint8_t> wire;
    whole.Encode(in, length, wire);
    for (uint8_t byte : wire)
        if (byte == 0)
            std::abort();

    std::vector<uint8_t> text;
    for (size_t i = 0; i < length; ++i)
        if (in[i] != 0 && in[i] != 0x1B)
            text.push_back(in[i]);
    Utf8Codec there(Utf8Mode::On);
    std::vector<uint8_t> encoded;
    there.Encode(text.data(), text.size(), encoded);
    Utf8Codec back(Utf8Mode::On);
    std::vector<uint8_t> decoded;
    back.Decode(encoded.data(), encoded.size(), decoded);
    for (uint8_t& byte : text)
        if (byte == 0xFF)
            byte = ' ';
    if (decoded != text)
        std::abort();

    const uint8_t query[] = {0x1B, '[', '6', 'n'};
    Utf8Codec automatic(Utf8Mode::Auto);
    std::vector<uint8_t> sink;
    automatic.Encode(query, sizeof query, sink);
    automatic.Decode(in, cut, sink);
    automatic.Encode(in, length, sink);
    automatic.Decode(in + cut, length - cut, sink);
    return 0;
}
