// The device services "Discover" and "Sign" over arbitrary request bodies:
// whatever answers are queued are well formed, and no read passes the body.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Libs/Buffer.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"

// Builds a transport with one device and one session, then hands it a single service request as if
// it came from address 9. The low bit of the first byte picks the service and the rest is the
// body. Answers are read straight from the transport's queue, so nothing has to be sent.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 600)
        return 0;
    vOduTransport t;
    vOduTransport_Initialize(&t);
    ComValue me{};
    me.type = ComValue_Type_UI8;
    me.value.u8 = 1;
    vOduDevice* d = nullptr;
    vOduTransport_CreateDevice(&t, &me, nullptr, &d);
    vOduSession* s = nullptr;
    vOduDevice_CreateSession(d, nullptr, &me, nullptr, nullptr, &s);
    // A heap block of exactly the body's length, so ASan reports a read past it.
    std::vector<uint8_t> body(data + 1, data + size);
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_ServiceRequest;
    m.src.type = ComValue_Type_UI8;
    m.src.value.u8 = 9;
    ComMessage_SetMethodString(&m, data[0] & 1 ? "Sign" : "Discover");
    Buffer_Set(&m.buffer, body.empty() ? nullptr : body.data(), uint32_t(body.size()));
    if (!body.empty())
        Buffer_ForwardWrite(&m.buffer, uint32_t(body.size()));
    vOduTransport_MessageReceived(&t, &m, 0);
    // The queue is only walked, not emptied; the messages stay owned by the transport.
    for (LinkedListNode* n = t.queue.head; n; n = n->next) {
        auto* a = static_cast<ComMessage*>(n->item);
        if (a->type != ComMessage_Type_ServiceResponse || a->buffer.m_DataSize == 0)
            abort();
        if (data[0] & 1 && a->buffer.m_Data[0] != 0xFF)  // no key here: code -1
            abort();
    }
    // The session goes before the transport on which its device was created.
    vOduSession_Dispose(s);
    vOduTransport_Dispose(&t);
    return 0;
}
