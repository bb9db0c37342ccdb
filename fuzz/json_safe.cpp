// The JSON whitelist filter: whatever comes in, what comes out holds only
// whitelisted bytes, is whole UTF-8 and does not change when filtered again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Libs/CString.h"

// Filters a copy of the input in place and checks each byte kept, then filters the result again to
// show that nothing more changes. A second, NUL-terminated copy goes through the in-place text
// variant, whose reported size must match the string left behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    std::vector<char> bytes(data, data + size);
    uint32_t len = String_FilterJSONSafe(bytes.data(), (uint32_t)size);
    if (len > size)
        abort();
    for (uint32_t i = 0; i < len; ++i) {
        uint8_t c = (uint8_t)bytes[i];
        bool ascii = c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '^' && c != '`';
        bool pair = (c == 0xC2 || c == 0xC3) && i + 1 < len && strchr("\x84\x85\x96\xA4\xA5\xB0\xB6", bytes[i + 1]);
        // The second byte is consumed with its lead, because on its own it would fail the ascii
        // test.
        if (pair)
            ++i;
        else if (!ascii)
            abort();
    }
    std::vector<char> again(bytes.begin(), bytes.begin() + len);
    if (String_FilterJSONSafe(again.data(), len) != len || !std::equal(again.begin(), again.end(), bytes.begin()))
        abort();

    std::vector<char> text(data, data + size);
    text.push_back(0);
    size_t before = strlen(text.data());
    int result = String_ToJSONSafe(text.data());
    // The result counts the terminator: "abc" kept whole returns 4, and a text filtered to nothing
    // returns 1.
    if (result < 1 || (size_t)result > before + 1 || strlen(text.data()) != (size_t)result - 1)
        abort();
    return 0;
}
