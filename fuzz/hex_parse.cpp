// The hex parsers on any text: at most max bytes stored, no read past the
// text, and rendered bytes parse back to themselves.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Libs/HexBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 16)
        return 0;
    int max = data[0];
    int len = (int8_t)data[1];  // negative, zero and small limits alike
    // The text as its own NUL-terminated block.
    std::vector<char> text(data + 2, data + size);
    text.push_back(0);
    const char* t = text.data();
    size_t chars = strlen(t);

    uint8_t* out = (uint8_t*)malloc(max > 0 ? (size_t)max : 1);
    auto check = [&](int stored) {
        if (stored < -1 || stored > max || (stored > 0 && (size_t)stored * 2 > chars))
            abort();
    };
    check(hex_parse(t, len, out, max));
    check(hex_parse_ex(t, len, out, max));
    check(Convert_HEXStringToUInt8Array(t, len, out, max));
    int consumed = -1;
    check(hex_parse_string(t, out, max, &consumed));
    if (consumed < 0 || (size_t)consumed > chars)
        abort();
    free(out);

    // Round trip of the raw input bytes.
    uint32_t n = (uint32_t)(size - 2) < 1024 ? (uint32_t)(size - 2) : 1024;
    std::vector<char> hex(2 * n + 1);
    if (hex_toString(data + 2, n, hex.data(), (uint32_t)hex.size()) != hex.data())
        abort();
    std::vector<uint8_t> back(n + 1);
    if (hex_parse(hex.data(), 0, back.data(), (int)n) != (int)n || memcmp(back.data(), data + 2, n) != 0)
        abort();
    if (n > 0 && hex_toString(data + 2, n, hex.data(), 2 * n) != nullptr)
        abort();
    return 0;
}
