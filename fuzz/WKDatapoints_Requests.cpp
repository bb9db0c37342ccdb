// The named-datapoint protocol from arbitrary bytes: the first byte picks the
// method, the second the registry (master or mirror), the authentication and
// whether the rest goes base64-encoded (so the JSON below the encoding is
// reached). Requests never crash, and no request adds a connection or a
// restore to a datapoint file other than through its own members.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Libs/Folder.h"
#include "Libs/HexBase64.h"
#include "core/StateMachineWorker.h"
#include "devices/WKDatapoint.h"
#include "devices/WKDatapoints.h"
#include "net/TessorPacket.h"

namespace {

constexpr const char* kMethods[] = {"GetDevice",     "Discover", "GetList", "MappList", "FastMap",
                                    "GetDPSettings", "Write",    "Update",  "RECON",    "GetChangeLog",
                                    "HighSpeed",     "Connect",  "Other"};

int Drop(WKDatapoints*, uint8_t, uint16_t, const char*, const char*, uint32_t) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string base = [] {
        static char name[] = "/tmp/vorn-fuzz-wkdr-XXXXXX";
        if (!mkdtemp(name))
            abort();
        atexit([] { Folder_RemoveAll(name); });
        return std::string(name) + "/";
    }();
    if (size < 2 || size > 8192)
        return 0;
    int type = data[1] & 1 ? 2 : 1;
    WKDatapoints* registry = nullptr;
    if (WKDatapoints_Initialize(nullptr, type, base.c_str(), type == 1 ? "reg" : "far", &registry) != 0)
        abort();
    registry->send = Drop;
    WKDatapoint *a = nullptr, *b = nullptr;
    WKDatapoints_OpenCreate(registry, "a", "C", "FLOAT", 1, &registry, &a);
    WKDatapoints_OpenCreate(registry, "b", "", "BOOL", 0, &registry, &b);
    std::string payload((const char*)data + 2, size - 2);
    if (data[1] & 4) {
        std::string encoded(base64_length(uint32_t(payload.size())) + 1, '\0');
        encoded.resize(
            size_t(base64_encode_s(payload.data(), int(payload.size()), encoded.data(), int(encoded.size()))));
        payload = encoded;
    }
    std::string method = kMethods[data[0] % (sizeof kMethods / sizeof *kMethods)];
    TessorPacket packet{};
    packet.m_MessageType = 5;
    packet.m_Method = method.c_str();
    packet.m_MethodLength = uint8_t(method.size());
    packet.m_Payload = (uint8_t*)payload.data();
    packet.m_PayloadLength = uint32_t(payload.size());
    packet.m_SrcDevice = 9;
    if (data[1] & 2) {
        packet.m_AuthKind = 2;
        wString_Initialize(&packet.m_AuthTextCopy, 16);
        wString_Set(&packet.m_AuthTextCopy, "fuzz");
    }
    WKDatapoints_ReadPacket(registry, nullptr, &packet);
    if (packet.m_AuthKind == 2)
        wString_Dispose(&packet.m_AuthTextCopy);
    // A value holding a quote stays a value: the reloaded file has no other connection.
    bool connected = a->connectionEnabled;
    WKDatapoint_Save(a, 1, "fuzz");
    WKDatapoints_Close(registry, a, &registry);
    WKDatapoints_WorkTurn(registry);
    WKDatapoints_WorkTurn(registry);
    WKDatapoints_OpenCreate(registry, "a", "C", "FLOAT", 1, &registry, &a);
    if (a->connectionEnabled != connected)
        abort();
    WKDatapoints_Dispose(registry);
    for (int i = 0; i < 4; i++)
        StateMachineWorker_Work(nullptr);  // frees the tasks of the registry and its timers
    return 0;
}
