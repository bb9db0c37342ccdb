#pragma once
// vOduNetwork: the network layer of the vOdu stack, between a link (DataLink
// or vOduLink) and an upper layer (bus, transport, router connection). It
// writes each outgoing message as network header plus payload straight into
// the link's send frame and parses received frame bodies into ComMessage
// fields. It answers two services itself: the "UTC" time message (sets the
// wall clock only where its owner allowed it) and the id service that learns
// the peer's network and device ids. It owns no memory.
#include <cstdint>

#include "Libs/ComID.h"
#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"

constexpr uint8_t vOduNetwork_VERSION = 1;
constexpr int vOduNetwork_FIXED_HEADER = 7;  // version, presence, flags, hops, type, proto, content
constexpr uint64_t vOduNetwork_ASK_INTERVAL_MS = 1000;
constexpr int32_t vOduNetwork_ASKS = 6;
constexpr uint64_t vOduNetwork_UTC_MAX_STEP_MS = 365ull * 86400000;  // farthest a plausible time lies from a set clock

// Presence bits (byte 1) and flags (byte 2) of the header.
constexpr uint8_t vOduNetwork_HAS_ID = 0x01, vOduNetwork_HAS_SEQUENCE = 0x02, vOduNetwork_HAS_NETWORK = 0x04,
                  vOduNetwork_HAS_SOURCE = 0x08, vOduNetwork_HAS_DESTINATION = 0x10, vOduNetwork_HAS_FUNCTION = 0x20,
                  vOduNetwork_HAS_CHANNEL = 0x40, vOduNetwork_HAS_METHOD = 0x80;
constexpr uint8_t vOduNetwork_FLAG_SEGMENT = 0x01, vOduNetwork_FLAG_HIGHSPEED = 0x02, vOduNetwork_FLAG_CRYPTO = 0x04;

struct vOduNetwork {
    ComMessage_FuncOut m_FuncOut;  // the upper layer
    ComMessage_FuncIn funcIn;      // the link below: its GetMaxSize
    ComValue networkId;            // NONE until learned
    ComID deviceId;                // zero until learned
    uint64_t idServiceState;       // 0 idle, 1/2 announcement of that version due, else ms of the next ask
    int32_t askCount;              // asks sent; never reset
    uint8_t allowTimeSet;          // "UTC" may set the wall clock; 0 after Initialize, set by the uplink's owner
};

int vOduNetwork_Initialize(vOduNetwork* net, const ComValue* networkId, const ComID* deviceId);  // 0
int vOduNetwork_InitializePtr(const ComValue* networkId, const ComID* deviceId,
                              vOduNetwork** out);  // 0, -1 no memory, -2 init
void vOduNetwork_Dispose(vOduNetwork* net);
void vOduNetwork_DisposePtr(vOduNetwork** net);

// Header bytes the message takes. A NONE sequence becomes UI64 0 first (peers count it so).
int vOduNetwork_GetHeaderSize(ComMessage* message);
int vOduNetwork_GetMaxSize(void* net, ComMessage* message);  // link room minus header, at least 0
// Header of src, then src's body, appended to dst's body: 0, or -1 id, -2 sequence, -3 network,
// -6 source, -7 destination, -4 function, -5 channel, -8 method, -9..-11 segment, -12/-13 crypto, -14 payload
int vOduNetwork_BuildMessage(vOduNetwork* net, ComMessage* dst, const ComMessage* src);
int vOduNetwork_NextMessage(void* net, ComMessage* linkMessage, uint64_t now);  // 1 written, 0 none
// 1 consumed or taken above, 0 not taken, -1..-18 malformed header, -20..-24 malformed id service
int vOduNetwork_MessageReceived(void* net, ComMessage* message, uint64_t now);
