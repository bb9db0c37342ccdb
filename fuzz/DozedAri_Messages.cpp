// What a module sends and what a node file holds, straight into the bus
// master. Byte 0 picks: "Bind" on the network session (window open, a UUID
// source), "Heartbeat" or "Peripheral" to a node record, or the rest as a
// node file loaded into a new record. The node files live in a temporary
// folder made once.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Libs/ComMessage.h"
#include "Libs/File.h"
#include "core/StateMachineWorker.h"
#include "devices/DozedAri.h"

namespace {

DozedAri* Network()
{
    static DozedAri* net = [] {
        char folder[] = "/tmp/dozedari-fuzz-XXXXXX";
        if (!mkdtemp(folder) || chdir(folder) != 0)
            abort();
        StateMachineWorker_Initialize();
        DozedAri* n = nullptr;
        if (DozedAri_InitializePtr("DozedAri", "/nonexistent/tty", &n) != 0)
            abort();
        File_WriteStringToPath("DozedAri/node.json",
                               "{\"type\": \"master\", \"function\": \"STRING(IO)\", \"channel\": \"UI8(0)\", "
                               "\"remote\": \"UUID(44415249-0000-0000-0000-0a0b0c0d0e01)\"}",
                               0);
        DozedAri_Load(n, "DozedAri");
        return n;
    }();
    return net;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    DozedAri* net = Network();
    DozedAri_ListenForDevices(net, 1000000);
    const uint8_t kind = data[0] % 4;
    if (kind == 3) {
        File_WriteAtomic("loaded.json", data + 1, size - 1);
        DozedAriDevice_Descriptor d{};
        DozedAriDevice* record = nullptr;
        if (DozedAriDevice_InitializePtr(net->session, "loaded.json", &d, &record) == 0)
            DozedAriDevice_DisposePtr(&record);
        return 0;
    }
    ComMessage* m = nullptr;
    if (ComMessage_InitializePtr(ComMessage_Type_Request, -1, &m) != 0)
        return 0;
    static const char* const methods[] = {"Bind", "Heartbeat", "Peripheral"};
    ComMessage_SetMethodString(m, methods[kind]);
    ComValue_Parse("UUID(44415249-0000-0000-0000-0a0b0c0d0e01)", &m->src);
    Buffer_AddBuffer(&m->buffer, data + 1, uint32_t(size - 1));
    auto* node = static_cast<DozedAriDevice*>(LinkedList_GetFirst(&net->nodes));
    if (kind == 0)
        DozedAri_MessageReceived(net, m, 1000);
    else if (node)
        DozedAriDevice_MessageReceived(node, m, 1000);
    ComMessage_DisposePtr(&m);
    if (node && node->peripherals.count > DOZEDARIDEVICE_MAX_PERIPHERALS)
        __builtin_trap();
    return 0;
}
