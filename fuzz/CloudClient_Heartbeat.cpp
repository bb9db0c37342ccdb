// A heartbeat reply of any bytes: only [1][any][1] (three bytes or more) asks for the data.
#include <cstdint>
#include <cstdlib>

#include "Libs/Buffer.h"
#include "com/CloudClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 600)
        return 0;
    CloudClient client{};
    ComMessage reply;
    ComMessage_Clear(&reply);
    uint8_t storage[600];
    Buffer_Set(&reply.buffer, storage, sizeof storage);
    Buffer_AddBuffer(&reply.buffer, data, uint32_t(size));
    for (int event = 0; event < 8; event++) {
        client.dataRequested = 0;
        VornCentralHeartbeat_Callback(&client, ComMessage_Event(event), nullptr, &reply, 0);
        const bool asks = event == ComMessage_Event_RESPONSE && size >= 3 && data[0] == 1 && data[2] == 1;
        if (client.dataRequested != (asks ? 1 : 0))
            abort();
    }
    return 0;
}
