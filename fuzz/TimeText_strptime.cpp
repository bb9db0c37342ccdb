// my_strptime over arbitrary format and text: the input is the format, a NUL,
// then the text. A match must end inside the text, never past its NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/TimeText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\0');
    std::string format = input.substr(0, split);
    std::string text = split == std::string::npos ? "" : input.substr(split + 1);
    text = text.c_str();  // up to its first NUL, so that strlen is the text

    struct tm tm = {};
    const char* end = my_strptime(text.c_str(), format.c_str(), &tm);
    if (end && (end < text.c_str() || end > text.c_str() + text.size()))
        abort();
    return 0;
}
