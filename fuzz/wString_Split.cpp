// Splits arbitrary text at an arbitrary separator and checks that joining the
// parts gives the text back (a separator closing the text adds no part).
// Input: the separator length (1 to 4), the separator, then the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Libs/WAllocator.h"
#include "Libs/wString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t sep_len = 1 + data[0] % 4;
    if (size < 1 + sep_len)
        return 0;
    std::string sep((const char*)data + 1, sep_len);
    if (sep.find('\0') != std::string::npos)
        return 0;
    std::string text((const char*)data + 1 + sep_len, size - 1 - sep_len);

    wString s;
    if (wString_Initialize(&s, 8) != 0 || wString_Append(&s, text.data(), (int)text.size()) != 0)
        abort();
    wString* parts = nullptr;
    int n = wString_Split(&s, sep.c_str(), &parts);
    if (n < 0 || n > wString_SplitCount(&s, sep.c_str()) || (text.empty() != (n == 0)))
        abort();
    std::string joined;
    for (int i = 0; i < n; ++i) {
        if (parts[i].buffer[parts[i].length] != 0)
            abort();
        joined.append(i ? sep : "").append(parts[i].buffer, parts[i].length);
        wString_Dispose(&parts[i]);
    }
    WAllocator_Free(parts);
    if (joined != text && joined + sep != text)
        abort();
    wString_Dispose(&s);
    return 0;
}
