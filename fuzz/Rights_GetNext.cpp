// The rights parser on any text: the walk ends, every returned position lies
// strictly ahead and within the text, flags are five characters, and a match
// answers 0, 1 or 2.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Libs/Rights.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 16 || size > 1 << 16)
        return 0;
    std::vector<char> text(data + 16, data + size);
    text.push_back('\0');
    const char* begin = text.data();
    const char* end = begin + strlen(begin);

    uuid id;
    char flags[6];
    for (const char* p = begin; (p = Rights_GetNext(p, &id, flags));) {
        if (p <= begin || p > end || strlen(flags) != 5)
            abort();
        begin = p;
    }
    for (int index = -1; index <= 5; index++) {
        int r = Rights_Match(data, text.data(), index);
        if (r < 0 || r > 2 || ((index < 0 || index > 4) && r != 0))
            abort();
    }
    return 0;
}
