// The network layer's receive path (header, id service, "UTC") over
// arbitrary frame bodies. The first byte allows the wall clock to be set;
// whatever goes up has its read position inside the body.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/SystemTime.h"
#include "com/vOduNetwork.h"

namespace {

int SetNothing(const struct timeval*) { return 0; }
int ReadFixed(clockid_t, struct timespec* ts)
{
    ts->tv_sec = 1767225600;
    ts->tv_nsec = 0;
    return 0;
}
const SystemClock_Source kClock{ReadFixed, SetNothing};

int Up(void*, ComMessage* m, uint64_t)
{
    if (m->buffer.m_ReadPtr < m->buffer.m_Data || m->buffer.m_ReadPtr > m->buffer.m_WritePtr)
        abort();
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1024)
        return 0;
    SystemClock_SetSource(&kClock);
    std::vector<uint8_t> body(data + 1, data + size);
    ComMessage m;
    ComMessage_Clear(&m);
    Buffer_Set(&m.buffer, body.empty() ? nullptr : body.data(), uint32_t(body.size()));
    if (!body.empty())
        Buffer_ForwardWrite(&m.buffer, uint32_t(body.size()));
    vOduNetwork net;
    vOduNetwork_Initialize(&net, nullptr, nullptr);
    net.allowTimeSet = data[0] & 1;
    net.m_FuncOut.received = Up;
    const int r = body.empty() ? -1 : vOduNetwork_MessageReceived(&net, &m, 5);
    if (r < -24 || r > 1)
        abort();
    // Whatever was parsed builds again.
    uint8_t out[600];
    ComMessage wire;
    ComMessage_Clear(&wire);
    Buffer_Set(&wire.buffer, out, sizeof out);
    if (r == 1)
        vOduNetwork_BuildMessage(&net, &wire, &m);
    SystemClock_SetSource(nullptr);
    return 0;
}
