#pragma once
// The file publishing client joined to a publishing server of ours: the
// client runs on the idle uplink of the cloud client, and what its bus
// interface "Cloud" gives is handed to a transport holding the file service's
// device (with its own key pair in "certs"), whose answers go back the same
// way. `network` stands for that device as a main cloud network, for a
// publishing server to open its session on; the outside web server is the
// Python fake of tests/support/fish_service.py sharing the server's folder.
// Time is the fake clock's; Pass works every task once and moves the wire.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/ComMessage.h"
#include "Libs/SystemTime.h"
#include "com/Auth_Client.h"
#include "com/CloudClient.h"
#include "com/vOduTransport.h"
#include "com/wBus.h"
#include "core/StateMachineWorker.h"
#include "services/fishClient.h"
#include "support/SessionPair.h"
#include "support/Support.h"

namespace vt {

inline constexpr char kFishClientDevice[] = "50469327-0000-4000-8000-a1b2c3d4e5f6";
inline constexpr char kFishService[] = "53455256-0000-0000-0000-464953480a01";

class FishBridge {
public:
    vOduTransport t;
    vOduDevice* device = nullptr;
    CloudClientNetwork network{};
    uint16_t webPort = FreePort();
    std::unique_ptr<Peer> web;

    // The scheduler, the bus and the clock are the caller's; certs lie in the current folder.
    FishBridge()
    {
        SeedKeyPair(kFishClientDevice);
        SeedKeyPair(kFishService);
        wBusHandler_Initialize();
        ComValue id = UUIDValue(kFishClientDevice);
        EXPECT_EQ(CloudClient_InitializeGlobal("", CloudClient_PORT, &id), 0);
        vOduTransport_Initialize(&t);
        ComValue service = UUIDValue(kFishService), net = Parsed(FISHCLIENT_NETWORK_ID);
        EXPECT_EQ(vOduTransport_CreateDevice(&t, &service, &net, &device), 0);
        network.initialized = 1;
        network.device = device;
        LinkedList_Initialize(&network.sessions);
    }
    ~FishBridge()
    {
        for (int i = 0; i < 4; ++i)
            Pass(SystemMonotonicMS(nullptr));  // finished HTTP clients release themselves on their next pass
        fishClient_Dispose();
        while (auto* s = static_cast<CloudClientSession*>(LinkedList_RemoveFirst(&network.sessions)))
            CloudClientSession_DisposePtr(&s);
        LinkedList_Dispose(&network.sessions);
        vOduTransport_Dispose(&t);
        Auth_Client_DisposeGlobal();  // its key requests go through the cloud client
        CloudClient_DisposeGlobal();
        wBusHandler_Dispose();
    }
    // The web server over the publishing server's folder, plain HTTP on webPort.
    bool StartWeb(const std::string& root, const std::string& log)
    {
        web = std::make_unique<Peer>(std::vector<std::string>{
            "/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/fish_service.py", "web",
            std::to_string(webPort), root, log, "http", "-", "-"});
        return WaitForPort(webPort);
    }
    void Pass(uint64_t now)
    {
        StateMachineWorker_Work(&now);
        vOduTransport_Work(&t, now);
        for (int i = 0; i < 16; ++i) {
            uint8_t storage[ComMessage_MAX_SIZE + 64];
            ComMessage m;
            ComMessage_Clear(&m);
            Buffer_Set(&m.buffer, storage, sizeof storage);
            if (wBusInterface_NextMessage(g_CloudClient->iface, &m, now) != 1)
                break;
            Arrive(m);
            vOduTransport_MessageReceived(&t, &m, now);
        }
        for (int i = 0; i < 16; ++i) {
            uint8_t storage[ComMessage_MAX_SIZE + 64];
            ComMessage m;
            ComMessage_Clear(&m);
            Buffer_Set(&m.buffer, storage, sizeof storage);
            if (vOduTransport_NextMessage(&t, &m, now) != 1)
                continue;
            Arrive(m);
            wBusInterface_MessageReceived(g_CloudClient->iface, &m, now);
        }
    }

private:
    // What a message keeps when it crosses a real line: the three header flags, no callbacks.
    static void Arrive(ComMessage& m)
    {
        const auto c = m.cryptography;
        m.cryptography = {c.RSA_Signed, 0, c.RSA_Encrypted, 0, c.AES_Encrypted, 0};
        memset(m.signerKeyId, 0, sizeof m.signerKeyId);
        memset(m.callbacks, 0, sizeof m.callbacks);
        m.state = ComMessage_State_RECEIVED;
        m.hops = uint8_t(m.hops + 1);
    }
};

}  // namespace vt
