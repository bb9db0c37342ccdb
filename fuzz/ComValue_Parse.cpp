// Value texts from arbitrary bytes: a text that parses re-prints to a text
// that parses completely to an equal value, and the untagged form of the
// value reads back equal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/ComValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at the first NUL
    ComValue value;
    const int consumed = ComValue_Parse(text.c_str(), &value);
    if (consumed <= 0)
        return 0;
    if (size_t(consumed) > strlen(text.c_str()))
        abort();

    ComValue_ToString_ex(&value);
    const std::string printed = ComValue_ToString(&value);
    ComValue again;
    if (ComValue_Parse(printed.c_str(), &again) != int(printed.size()) || ComValue_Compare(&value, &again) != 0)
        abort();

    uint8_t bytes[ComValue_AreaSize];
    const int n = ComValue_WriteToBuffer(&value, bytes, sizeof bytes);
    ComValue back = value;
    if (n < 0 || ComValue_ReadFromBuffer(&back, bytes, n) != n || ComValue_Compare(&value, &back) != 0)
        abort();
    return 0;
}
