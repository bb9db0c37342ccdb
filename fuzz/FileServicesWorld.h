#pragma once
// The world the file-service fuzz targets share: a scratch folder (removed at
// exit) holding the service roots, a bare transport with one device, and a
// session on it standing for a client's encrypted child that proved its key.
// Requests are handed to the handlers as the session would; replies pile up
// in the transport queue and are drained after each input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Libs/Buffer.h"
#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "core/StateMachineWorker.h"

namespace fuzzworld {

inline constexpr char kClient[] = "0a0a0a0a-1111-4111-8111-0a0a0a0a0a0a";

struct FileServicesWorld {
    char folder[40] = "/tmp/vorn-fuzz-files-XXXXXX";
    vOduTransport transport;
    vOduDevice* device = nullptr;
    vOduSession* session = nullptr;
    bool ready = false;

    FileServicesWorld()
    {
        if (!mkdtemp(folder) || chdir(folder) != 0)
            return;
        atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Get().folder, ignored);
        });
        StateMachineWorker_Initialize();
        vOduTransport_Initialize(&transport);
        ComValue self = *ComValue_QuickParse("UUID(0b0b0b0b-2222-4222-8222-0b0b0b0b0b0b)");
        ComValue remote = *ComValue_QuickParse("UUID(0a0a0a0a-1111-4111-8111-0a0a0a0a0a0a)");
        ComValue function = *ComValue_QuickParse("UUID(5e5e5e5e-6666-4666-8666-5e5e5e5e5e5e)");
        if (vOduTransport_CreateDevice(&transport, &self, nullptr, &device) != 0 ||
            vOduDevice_CreateSession(device, nullptr, &function, nullptr, &remote, &session) != 0)
            return;
        session->m_RemoteValidated = 1;
        memcpy(session->remoteKeyId, session->remote.value.bytes, 16);
        ready = true;
    }
    static FileServicesWorld& Get()
    {
        static FileServicesWorld world;
        return world;
    }
    // A Request from the client with this method and body, in storage the caller keeps.
    ComMessage Request(const char* method, const uint8_t* body, size_t size, uint8_t* storage, size_t room,
                       bool json = false)
    {
        ComMessage m;
        ComMessage_Clear(&m);
        Buffer_Set(&m.buffer, storage, uint32_t(room));
        Buffer_AddBuffer(&m.buffer, body, uint32_t(size));
        m.type = ComMessage_Type_Request;
        m.content = json ? ComMessage_Content_JSON : m.content;
        m.src = session->remote;
        m.dst = device->deviceId;
        m.function = session->function;
        ComValue_Parse((std::string("STRING(") + method + ")").c_str(), &m.method);
        m.state = ComMessage_State_RECEIVED;
        return m;
    }
    void Drain()
    {
        static uint8_t out[ComMessage_MAX_SIZE + 64];
        for (int i = 0; i < 64; ++i) {
            ComMessage m;
            ComMessage_Clear(&m);
            Buffer_Set(&m.buffer, out, sizeof out);
            vOduTransport_NextMessage(&transport, &m, 0);
        }
        vOduTransport_Work(&transport, uint64_t(1) << 40);  // every reply's time-out has passed
    }
};

}  // namespace fuzzworld
