// SOAP replies of a SmartServer from arbitrary bytes, through Mini-XML and the
// Item walk into devices and points: the first byte picks a List or a Read
// reply. Nothing crashes; every device and point name found is one a List or
// Read reply may give (device prefixes, no JSON-unsafe bytes in point names),
// and the bounds hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Libs/Folder.h"
#include "core/StateMachineWorker.h"
#include "devices/Smartserver.h"
#include "devices/SmartserverPoint.h"
#include "devices/WKDatapoints.h"
#include "net/wHTTPClient.h"

// Mini-XML 3.3.1 leaks the text node it was building when a reply ends inside
// a declaration; that is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:mxmlNewOpaque\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string base = [] {
        static char name[] = "/tmp/vorn-fuzz-soap-XXXXXX";
        if (!mkdtemp(name))
            abort();
        atexit([] { Folder_RemoveAll(name); });
        return std::string(name) + "/";
    }();
    if (size < 1 || size > 65536)
        return 0;
    static WKDatapoints* registry = [] {
        WKDatapoints* r = nullptr;
        if (WKDatapoints_Initialize(nullptr, 1, base.c_str(), "ss", &r) != 0)
            abort();
        return r;
    }();
    Smartserver client{};
    if (Smartserver_Initialize(&client, "127.0.0.1", 1, registry) != 0)
        abort();
    client.maxDevices = 8;
    client.maxPoints = 8;
    SmartserverDevice* device = nullptr;
    SmartserverDevices_AddDevice(client.devices, "Net/SNM/Fuzz", &device);
    wHTTPClient http{};
    wString_Initialize(&http.response, 64);
    std::string text((const char*)data + 1, size - 1);
    wString_Set(&http.response, text.c_str());  // the client's response text, ending at its first NUL
    if (data[0] & 1) {
        SmartserverDevice_ReadStatus(&http, wHTTPClient_STATUS_RESPONSE, device);
        if ((uint32_t)device->points.count > client.maxPoints)
            abort();
        for (LinkedListNode* n = device->points.head; n; n = n->next)
            if (strpbrk(((SmartserverPoint*)n->item)->name.text, "\"\\^`"))
                abort();
    } else {
        SmartserverDevices_ListDeviceStatus(&http, wHTTPClient_STATUS_RESPONSE, client.devices);
        if ((uint32_t)client.devices->devices.count > client.maxDevices)
            abort();
        for (LinkedListNode* n = client.devices->devices.head; n; n = n->next)
            if (strncmp(((SmartserverDevice*)n->item)->name.text, "Net/", 4) != 0)
                abort();
    }
    wString_Dispose(&http.response);
    Smartserver_Dispose(&client);
    for (int i = 0; i < 2; i++)
        StateMachineWorker_Work(nullptr);
    return 0;
}
