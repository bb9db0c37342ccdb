// URL splitting on any bytes: every text field points into the private copy,
// the port is in range and the result is one of the documented codes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/yuarel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    yuarel url;
    int r = yuarel_init(&url, text.c_str());
    if (r < -4 || r > 0)
        abort();
    if (r == 0) {
        size_t n = strlen(text.c_str());
        for (const char* field : {url.scheme, url.username, url.password, url.host, url.path, url.query, url.fragment})
            if (field && (field < url.copy || field > url.copy + n))
                abort();
        if (url.port < 0 || url.port > 65535)
            abort();
        if (url.path) {
            char* parts[16];
            yuarel_split_path(url.path, parts, 16);
        }
        if (url.query) {
            yuarel_param params[16];
            yuarel_parse_query(url.query, '&', params, 16);
        }
    }
    yuarel_dispose(&url);
    return 0;
}
