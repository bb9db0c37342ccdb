#pragma once
// The uplink's side of the bus interface "Cloud", for tests of what the
// controller sends to the central server and of the answers it takes back,
// without a socket: messages are pulled as the uplink's network layer would
// pull them and answers handed in as it would hand them in; and the event
// log of the Python fakes behind it (central_server.py, fish_service.py).
#include <gtest/gtest.h>

#include <jansson.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/ComMessage.h"
#include "Libs/JSON/JSON.h"
#include "com/wBus.h"
#include "support/Support.h"

namespace vt {

// One message as it left at "Cloud".
struct CloudPulled {
    std::string type, method, body;  // body in hex
    ComMessage header{};             // the header fields, no body
};

// Appends everything the interface gives now.
inline void PullCloud(void* iface, uint64_t now, std::vector<CloudPulled>& into)
{
    for (;;) {
        uint8_t storage[600];
        ComMessage m;
        ComMessage_Clear(&m);
        Buffer_Set(&m.buffer, storage, sizeof storage);
        if (wBusInterface_NextMessage(iface, &m, now) != 1)
            break;
        CloudPulled p{ComMessage_Type_PRI[m.type], m.method.type == ComValue_Type_STRING ? m.method.value.text : "",
                      ToHex(m.buffer.m_ReadPtr, m.buffer.m_UnreadSize)};
        ComMessage_Set(&p.header, &m);
        into.push_back(p);
    }
}

// The central side's answer (body in hex) to a pulled request.
inline void AnswerCloud(void* iface, const ComMessage& request, const std::string& hex, uint64_t now,
                        ComMessage_Type type = ComMessage_Type_Response)
{
    uint8_t storage[1200];
    ComMessage r;
    ComMessage_Clear(&r);
    ComMessage_Set(&r, &request);
    r.type = type;
    r.src = request.dst;
    r.dst = request.src;
    r.proto = ComMessage_ProtoType_VODU;
    r.hops = 1;
    Buffer_Set(&r.buffer, storage, sizeof storage);
    auto body = Hex(hex);
    Buffer_AddBuffer(&r.buffer, body.data(), uint32_t(body.size()));
    wBusInterface_MessageReceived(iface, &r, now);
}

// The lines of a Python fake's JSON-lines log (one object each) whose "what"
// is what, in order; the caller releases them.
inline std::vector<json_t*> LogLines(const std::string& path, const char* what)
{
    std::vector<json_t*> out;
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);) {
        json_t* j = json_loads(line.c_str(), 0, nullptr);
        if (j && strcmp(JSON_getString(j, "what", ""), what) == 0)
            out.push_back(j);
        else
            json_decref(j);
    }
    return out;
}

}  // namespace vt
