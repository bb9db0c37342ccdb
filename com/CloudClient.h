#pragma once
// The handles services hold on the cloud connection. A CloudClientSession
// wraps one vOduSession on a cloud network; the core's "Core" session is one
// (g_VornCore.core_session) and the core reaches its vOduSession through it.
// The session record belongs to the network it was opened on.
#include <cstdint>

struct CloudClientNetwork;
struct vOduSession;

struct CloudClientSession {
    uint8_t initialized;
    CloudClientNetwork* network;  // the network it was opened on
    vOduSession* session;         // services hook their handlers and events here
};
