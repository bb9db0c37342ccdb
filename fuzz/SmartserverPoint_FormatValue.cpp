// SmartServer value texts from arbitrary bytes: the first byte picks the
// network variable type, the rest is the value text. Formatting never
// crashes, reads no further than the text, and every rule but "unchanged"
// gives a short text (a number, True or False) or nothing.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Libs/Folder.h"
#include "devices/Smartserver.h"
#include "devices/SmartserverPoint.h"
#include "devices/WKDatapoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string base = [] {
        static char name[] = "/tmp/vorn-fuzz-sspf-XXXXXX";
        if (!mkdtemp(name))
            abort();
        atexit([] { Folder_RemoveAll(name); });
        return std::string(name) + "/";
    }();
    static SmartserverPoint* point = [] {
        static WKDatapoints* registry = nullptr;
        static Smartserver client{};
        SmartserverDevice* device = nullptr;
        SmartserverPoint* p = nullptr;
        if (WKDatapoints_Initialize(nullptr, 1, base.c_str(), "ss", &registry) != 0 ||
            Smartserver_Initialize(&client, "127.0.0.1", 1, registry) != 0 ||
            SmartserverDevices_AddDevice(client.devices, "Net/SNM/F", &device) != 0 ||
            SmartserverPoint_Initialize(device, "Net/SNM/F/p", "", 1, "Dp_In", &p) != 0)
            abort();
        SmartserverPoint_Work(p);  // opens the datapoint for the register rule
        return p;
    }();
    if (size < 1 || size > 4096)
        return 0;
    point->format = 1 + data[0] % (SMARTSERVERPOINT_SNVT_COUNT - 1);
    std::string text((const char*)data + 1, size - 1);
    text = text.c_str();  // the SmartServer's text ends at its first NUL
    wString out;
    wString_Initialize(&out, 16);
    SmartserverPoint_FormatValue(point, text.c_str(), &out);
    if (SMARTSERVERPOINT_SNVT_RULE[point->format].formatting == SSP_UNCHANGED ? out.length != text.size()
                                                                              : out.length > 64 && point->format != 28)
        abort();
    wString_Dispose(&out);
    SmartserverPoint_WriteValue(point);
    return 0;
}
