// A Plug S status reply of any bytes: read without a crash, and a power is
// given only for a reply that is JSON and holds a number there.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <jansson.h>

#include "devices/Shelly2Server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    double power = NAN;
    int r = Shelly2_PlugS_ReadPower(reinterpret_cast<const char*>(data), size, &power);
    if (r < -1 || r > 1 || (r == 0 && std::isnan(power)))
        abort();
    json_t* parsed = json_loadb(reinterpret_cast<const char*>(data), size, 0, nullptr);
    if ((parsed == nullptr) != (r == -1))
        abort();
    json_decref(parsed);
    return 0;
}
