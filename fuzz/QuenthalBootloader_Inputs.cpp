// What the update client takes from outside: byte 0 picks the parser, the
// rest is its input: 0 a ".ofw" file, 1 the firmware list JSON, 2 a heartbeat
// body. A parsed file's texts must lie inside the input and be terminated.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hardware/QuenthalBootloaderClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> input(data + 1, data + size);
    QuenthalBootloader_HWInfo info{};
    info.modelID = 3;
    strcpy(info.modelName, "IO4");
    strcpy(info.fwRelease, "develop");
    switch (data[0] % 3) {
    case 0: {
        QuenthalBootloader_OFW h{};
        if (QuenthalBootloaderClient_ParseFile(input.data(), uint32_t(input.size()), &info, &h) == 0) {
            const char* end = reinterpret_cast<const char*>(input.data() + input.size());
            for (const char* t : {h.release, h.modelName, h.swName, h.build})
                if (t < reinterpret_cast<const char*>(input.data()) || t + strlen(t) >= end)
                    abort();
        }
        break;
    }
    case 1: {
        std::string text(input.begin(), input.end());
        uint32_t latest = 0;
        QuenthalBootloaderClient_SelectLatest(text.c_str(), &latest);
        break;
    }
    default: {
        Buffer buf{};
        Buffer_Set(&buf, input.data(), uint32_t(input.size()));
        Buffer_ForwardWrite(&buf, uint32_t(input.size()));
        if (QuenthalBootloader_HWInfo_ReadHeartbeat(&info, &buf) == 0 &&
            (strnlen(info.modelName, sizeof info.modelName) == sizeof info.modelName ||
             strnlen(info.fwRelease, sizeof info.fwRelease) == sizeof info.fwRelease))
            abort();
        char path[256];
        QuenthalBootloaderClient_GetOWFPath("HW", &info, 1, path, sizeof path);
        break;
    }
    }
    return 0;
}
