// Bytes from the central server into the uplink's stream link, a chunk per
// pass on a fake clock: through the network header, the bus, the transport and
// the devices into the "Central" and "Core" sessions with a JSON handler. What
// the uplink sends back is read and dropped. A chunk is a length byte, a clock
// step byte (tens of ms), then that many stream bytes.
#include <jansson.h>

#include <cstdint>
#include <cstring>
#include <ctime>

#include "Libs/ComValue.h"
#include "Libs/SystemTime.h"
#include "com/CloudClient.h"
#include "com/DataLink.h"
#include "com/wBus.h"
#include "core/StateMachineWorker.h"

namespace {

uint64_t s_Now;
const uint8_t* s_In;
size_t s_Left;

int Clock(clockid_t, timespec* ts)
{
    ts->tv_sec = time_t(s_Now / 1000);
    ts->tv_nsec = long(s_Now % 1000) * 1000000;
    return 0;
}
int SetClock(const timeval*) { return 0; }
const SystemClock_Source kClock{Clock, SetClock};

int Read(void*, void* buffer, int size)
{
    const size_t n = s_Left < size_t(size) ? s_Left : size_t(size);
    memcpy(buffer, s_In, n);
    s_In += n;
    s_Left -= n;
    return int(n);
}
int Write(void*, const void*, int size) { return size; }

int Answer(void*, ComMessage*, json_t* params, json_t** reply, uint64_t)
{
    *reply = json_deep_copy(params);
    return json_is_object(params) ? 0 : -1;
}

ComValue Value(const char* text)
{
    ComValue v{};
    ComValue_Parse(text, &v);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192)
        return 0;
    SystemClock_SetSource(&kClock);
    s_Now = 1767225600000ull;
    StateMachineWorker_Initialize();
    wBusHandler_Initialize();
    const ComValue device = Value("UUID(50469327-0000-0000-0000-a1b2c3d4e5f6)");
    CloudClient_InitializeGlobal("", CloudClient_PORT, &device);
    const ComValue network = Value("UUID(3f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)");
    CloudClientNetwork_InitializeGlobal(&network);
    const ComValue core = Value("STRING(Core)");
    CloudClientSession* session = nullptr;
    if (CloudClientNetwork_OpenSession(g_CloudNetwork, &core, nullptr, nullptr, &session) == 0)
        CloudClientSession_OnMessage(session, nullptr, Answer);
    const DataLink_Carrier carrier{nullptr, nullptr, Read, Write, nullptr, nullptr};
    DataLink_Setup(g_CloudClient->link, &carrier);
    for (size_t at = 0; at + 2 <= size;) {
        const size_t n = data[at] < size - at - 2 ? data[at] : size - at - 2;
        s_Now += uint64_t(data[at + 1]) * 10;
        s_In = data + at + 2;
        s_Left = n;
        at += 2 + n;
        for (int pass = 0; pass < 4; pass++) {
            CloudClient_Work(g_CloudClient->task, s_Now);
            wBusHandler_Work(s_Now);
        }
    }
    s_Left = 0;
    CloudClientNetwork_DisposeGlobal();
    CloudClient_DisposeGlobal();
    StateMachineWorker_Dispose();
    SystemClock_SetSource(nullptr);
    return 0;
}
