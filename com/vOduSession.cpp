#include "com/vOduSession.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "com/vOduDevice.h"

namespace {

void CopyOrNone(ComValue* dst, const ComValue* src)
{
    ComValue_Clear(dst);
    if (src)
        *dst = *src;
}

}  // namespace

int vOduSession_Initialize(vOduSession* s, vOduDevice* device, const char* uuidText, const ComValue* function,
                           const ComValue* channel, const ComValue* remote)
{
    wrintf("vOduSession_Initialize: %p\r\n", static_cast<void*>(s));
    memset(static_cast<void*>(s), 0, sizeof *s);
    s->device = device;
    if (!uuidText || uuid_Parse(&s->sessionUUID, uuidText) != 0)
        uuid_Clear(&s->sessionUUID);
    CopyOrNone(&s->function, function);
    CopyOrNone(&s->channel, channel);
    CopyOrNone(&s->remote, remote);
    s->creationTime = SystemMonotonicMS(nullptr);
    LinkedList_Initialize(&s->responderChildren);
    EventHooks_Initialize(&s->events, s);
    LinkedList_Initialize(&s->children);
    return 0;
}

int vOduSession_InitializePtr(vOduDevice* device, const char* uuidText, const ComValue* function,
                              const ComValue* channel, const ComValue* remote, vOduSession** out)
{
    auto* s = static_cast<vOduSession*>(WAllocator_Alloc(sizeof(vOduSession)));
    if (!s)
        return -1;
    if (vOduSession_Initialize(s, device, uuidText, function, channel, remote) != 0) {
        WAllocator_Free(s);
        return -2;
    }
    s->heapOwned = 1;
    *out = s;
    return 0;
}

void vOduSession_Dispose(vOduSession* s)
{
    wrintf("vOduSession_Dispose(%p): %s\r\n", static_cast<void*>(s), ComValue_ToString(&s->function));
    EventHooks_NewEvent(&s->events, vOduSession_Event_Disposed, s);
    LinkedList_Dispose(&s->responderChildren);
    EventHooks_Dispose(&s->events);
    LinkedList_Dispose(&s->children);  // spawned children belong to their owners
    if (s->device)
        vOduDevice_RemoveSession(s->device, s);
    if (s->heapOwned)
        WAllocator_Free(s);
}

int vOduSession_NextMessage(vOduSession* s, ComMessage* out, uint64_t now)
{
    if (!s->funcOut.next)
        return 0;
    const int r = s->funcOut.next(s->funcOut.user, out, now);
    if (r == 1) {
        out->function = s->function;
        out->channel = s->channel;
        out->dst = s->remote;
    }
    return r;
}

int vOduSession_MessageReceived(vOduSession* s, ComMessage* m, uint64_t now)
{
    if (s->remote.type != ComValue_Type_NONE && ComValue_Compare(&s->remote, &m->src) != 0)
        return 0;
    return s->funcOut.received ? s->funcOut.received(s->funcOut.user, m, now) : 0;
}

void vOduSession_Work(vOduSession*, uint64_t) {}
