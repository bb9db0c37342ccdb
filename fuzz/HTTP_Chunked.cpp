// Chunked decoding on any bytes: output never exceeds input, consumed within
// the input, and the same bytes split anywhere decode to the same body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/HTTP.h"

static std::string Run(const uint8_t* data, size_t size, size_t step, int* result)
{
    HTTP_Chunked ch{};
    std::string body;
    *result = 0;
    for (size_t at = 0; at < size && *result == 0; at += step) {
        std::string piece(reinterpret_cast<const char*>(data) + at, std::min(step, size - at));
        size_t n = piece.size(), consumed = 0;
        *result = HTTP_Chunked_Decode(&ch, (uint8_t*)piece.data(), &n, &consumed);
        if (n > piece.size() || consumed > piece.size())
            abort();
        body.append(piece.data(), n);
    }
    return body;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    int whole, split;
    std::string a = Run(data, size, size ? size : 1, &whole);
    std::string b = Run(data, size, 3, &split);
    if (whole != split || (whole >= 0 && a != b) || a.size() > size)
        abort();
    const char* v;
    size_t n;
    HTTP_FindHeader(reinterpret_cast<const char*>(data), size, "content-length", &v, &n);
    HTTP_HeaderEnd(reinterpret_cast<const char*>(data), size);
    return 0;
}
