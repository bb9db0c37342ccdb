// Base32 decoding with a limit: never a byte past the limit, the same bytes as
// without one, exactly five bits per accepted character, and what comes out
// encodes and decodes back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/Encryption/Base32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    int limit = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str();  // up to the first NUL, as a C text ends

    // Unlimited: every accepted character brings 5 bits, whole bytes come out.
    std::vector<uint8_t> full(text.size() + 1);
    int produced = base32_decode(text.c_str(), full.data(), int(full.size()));
    size_t accepted = 0;
    for (char c : text)
        if (!strchr(" \t\r\n-", c))
            accepted++;
    if (produced != -1 && size_t(produced) != accepted * 5 / 8)
        abort();

    // Exactly limit bytes of room, so a write past it is caught.
    uint8_t* room = static_cast<uint8_t*>(malloc(limit ? size_t(limit) : 1));
    int limited = base32_decode(text.c_str(), room, limit);
    if (produced >= 0) {
        int expect = produced < limit ? produced : limit;
        if (limited != expect || memcmp(room, full.data(), size_t(expect)) != 0)
            abort();
    } else if (limited != -1 && limited != limit) {  // a full room stops before the bad character
        abort();
    }
    free(room);
    if (produced < 0)
        return 0;

    std::vector<char> again(size_t(produced) * 8 / 5 + 2);
    int coded = base32_encode(full.data(), produced, again.data(), int(again.size()));
    if (coded != (produced * 8 + 4) / 5 || strlen(again.data()) != size_t(coded))
        abort();
    std::vector<uint8_t> back(size_t(produced) + 1);
    if (base32_decode(again.data(), back.data(), int(back.size())) != produced ||
        memcmp(back.data(), full.data(), size_t(produced)) != 0)
        abort();
    return 0;
}
