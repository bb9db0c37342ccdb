// Bytes from peers into two router connections: each chunk (a selector byte,
// a length byte, then the body) is parsed as a network frame body by the
// connection's own network layer and routed; both queues are drained.
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

#include "Libs/Buffer.h"
#include "com/vOduRouter.h"
#include "net/Socket.h"

// Two connections share one router, each on its own socket pair, and the input is cut into chunks
// that are fed to one or the other. After each chunk both connections are asked for a message,
// since routing may queue something for the one that did not receive it. Time is a counter, so an
// input replays identically.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    vOduRouter router{};
    LinkedList_Initialize(&router.connections);
    LinkedList_Initialize(&router.networks);
    // Zeroed, so a connection that was not created stays null and is skipped below.
    vOduRouterConnection* c[2] = {};
    int fds[2][2];
    for (int i = 0; i < 2; i++) {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds[i]);
        Socket* s = nullptr;
        // The first end goes to the Socket; the second stays here as the peer and is closed at the
        // end.
        Socket_InitializePtr(SOCK_STREAM, 0, 0, 0, &fds[i][0], &s);
        vOduRouter_CreateConnection(&router, s, &c[i]);
    }
    uint64_t now = 1000;
    for (size_t at = 0; at + 2 <= size;) {
        vOduRouterConnection* to = c[data[at] & 1];
        // The length is cut to what is left: with 5 bytes in all and a length byte of 200, n is 3.
        // The loop condition keeps the subtraction from wrapping.
        const size_t n = data[at + 1] < size - at - 2 ? data[at + 1] : size - at - 2;
        // A length byte gives at most 255, so a body always fits.
        uint8_t storage[300];
        ComMessage m;
        ComMessage_Clear(&m);
        Buffer_Set(&m.buffer, storage, sizeof storage);
        Buffer_AddBuffer(&m.buffer, data + at + 2, uint32_t(n));
        if (to)
            vOduNetwork_MessageReceived(&to->network, &m, now);
        // Moves on by at least 2, so empty chunks cannot stall the loop.
        at += 2 + n;
        now += 100;
        for (vOduRouterConnection* each : c) {
            if (!each)
                continue;
            uint8_t out[600];
            ComMessage next;
            ComMessage_Clear(&next);
            Buffer_Set(&next.buffer, out, sizeof out);
            vOduRouterConnection_NextMessage(each, &next, now);
        }
    }
    while (auto* each = static_cast<vOduRouterConnection*>(LinkedList_RemoveFirst(&router.connections)))
        vOduRouterConnection_Dispose(each);
    while (auto* network = static_cast<vOduRouterNetwork*>(LinkedList_RemoveFirst(&router.networks)))
        vOduRouterNetwork_Dispose(network);
    for (auto& pair : fds)
        close(pair[1]);
    return 0;
}
