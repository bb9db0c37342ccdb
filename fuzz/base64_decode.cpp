// Base64 decoding with a limit: never a byte past the limit, the same bytes as
// without one, and what comes out encodes and decodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Libs/HexBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    int limit = data[0];  // 0 means no limit
    int len = (int)size - 1;
    // Every vector has a byte more than its content, so no empty input hands
    // a null pointer to the codec or to memcmp.
    std::vector<char> text(data + 1, data + size);
    text.push_back(0);

    std::vector<uint8_t> full(len + 1);
    int produced = base64_decode_w(text.data(), len, full.data());
    if (produced < 0 || produced > len)
        abort();

    // Exactly limit bytes of room (all the text without one), so a write past
    // it is caught.
    uint8_t* room = (uint8_t*)malloc(limit > 0 ? (size_t)limit : (size_t)len + 1);
    int limited = base64_decode_s(text.data(), len, room, limit);
    if (limit > 0 && produced > limit) {
        if (limited != -1)
            abort();
    } else if (limited != produced || memcmp(room, full.data(), (size_t)produced) != 0) {
        abort();
    }
    free(room);

    std::vector<char> again(base64_length((uint32_t)produced) + 1);
    int coded = base64_encode_s(full.data(), produced, again.data(), (int)again.size());
    if (coded != (int)again.size() - 1 || strlen(again.data()) != (size_t)coded)
        abort();
    std::vector<uint8_t> back(produced + 1);
    if (base64_decode_s(again.data(), coded, back.data(), produced + 1) != produced ||
        memcmp(back.data(), full.data(), (size_t)produced) != 0)
        abort();
    return 0;
}
