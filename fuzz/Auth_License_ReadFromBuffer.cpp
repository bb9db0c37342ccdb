// Reads arbitrary bytes as a credential image and checks that a read image
// writes back to the same 256 bytes apart from the reserved ones and the
// flag byte (any non-zero value reads as 1), and that shorter input is refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "services/Auth_License.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Auth_License r;
    int result = Auth_License_ReadFromBuffer(&r, data, int(size > 100000 ? 100000 : size));
    if (size < 256) {
        if (result != -1)
            abort();
        return 0;
    }
    uint8_t out[256];
    if (result != 0 || Auth_License_WriteToBuffer(&r, out, 256) != 256)
        abort();
    if (memcmp(out, data, 128) != 0 || memcmp(out + 240, data + 240, 16) != 0 || out[128] != (data[128] != 0))
        abort();
    for (int i = 129; i < 240; i++)
        if (out[i] != 0)
            abort();
    return 0;
}
