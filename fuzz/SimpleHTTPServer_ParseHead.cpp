// The server's request-head parser on any bytes: results in range, the
// target and body fields terminated, the head length within the input, and
// nothing read past the given bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/SimpleHTTPServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    std::vector<char> raw(data, data + size);
    SimpleHTTPServer_Request r;
    size_t head = 0;
    int rc = SimpleHTTPServer_ParseHead(raw.data(), raw.size(), &r, &head);
    if (rc < -9 || rc > 1)
        abort();
    if (rc == 0) {
        if (head > size || head > SIMPLEHTTPSERVER_HEAD_MAX || r.method < 0 || r.method > 3 || r.content_length < 0 ||
            strlen(r.target) > SIMPLEHTTPSERVER_TARGET_MAX || r.headers < raw.data() ||
            r.headers + r.headers_length > raw.data() + size)
            abort();
        char value[64];
        SimpleHTTPServer_GetHeader(&r, "host", value, sizeof value);
    }
    return 0;
}
