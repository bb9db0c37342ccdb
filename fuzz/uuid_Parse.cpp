// UUID parsing on any bytes: nothing read past the given length, results in
// their range (extra dashes count as consumed, so a result may pass 36), the
// text always renders the bytes, and a full parse re-parses from its own text
// to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Libs/UUID.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    // Exactly size bytes, no terminator, so a read past the length is caught.
    std::vector<char> raw(data, data + size);
    uuid id;
    uuid_Clear(&id);
    int r = uuid_Parse_(&id, raw.data(), int(size));
    if (r < -3 || r > int(size))
        abort();
    char text[37];
    uuid_ToString(id.bytes, text);
    if (strcmp(text, id.string) != 0)
        abort();
    if (r == 36) {
        uuid again;
        if (uuid_Parse(&again, id.string) != 0 || uuid_Compare(&again, &id) != 0 || !uuid_Validate(id.string))
            abort();
    }

    std::vector<char> terminated(raw);
    terminated.push_back('\0');
    uuid other;
    uuid_tryParse(&other, terminated.data());
    uuid_Validate(terminated.data());
    return 0;
}
