// The clients' response-head parsing on any bytes: a status inside the
// accepted table, header pointers inside the block, nothing past it read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/SimpleHTTPClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    std::vector<char> block(data, data + size);
    block.push_back(0);
    SimpleHTTPClient client{};
    client.content_length = -1;
    int rc = SimpleHTTPClient_ParseHead(&client, block.data(), uint32_t(size));
    if (rc != 0 && rc != 6 && rc != 7)
        abort();
    if (rc == 0) {
        if (!SimpleHTTPClient_HTTPStatusValidateCode(client.code))
            abort();
        for (const SimpleHTTPClient_Header& h : client.headers)
            if (h.name && (h.name < block.data() || h.name >= block.data() + block.size() || h.value < h.name ||
                           h.value >= block.data() + block.size()))
                abort();
    }
    return 0;
}
