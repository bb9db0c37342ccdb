#pragma once
// Two complete vOdu stacks of our own (transport, device with its key pair,
// sessions, the auth client's key records) in one process, joined by a wire
// that hands every message one transport gives down to the other's receive
// path. Each side's key pair lies in "certs" of the test's working folder, so
// either side finds the other's public key by its device id. The wire can
// lose messages chosen by a predicate and caps the payload it reports. Time
// is the fake clock's; Run advances it in steps and works both stacks.
#include <gtest/gtest.h>
#include <jansson.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/ComValue.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "com/Auth_Client.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "support/Support.h"
#include "support/Values.h"

namespace vt {

inline constexpr char kSideA[] = "0a0a0a0a-1111-4111-8111-0a0a0a0a0a0a";
inline constexpr char kSideB[] = "0b0b0b0b-2222-4222-8222-0b0b0b0b0b0b";

// Writes a locked 1024-bit key pair for id into "certs" of the current folder.
// Made once per process in a cache folder and copied, since RSA generation is slow.
inline void SeedKeyPair(const char* id)
{
    static const std::string cache = [] {
        char tmpl[] = "/tmp/vorn-keys-XXXXXX";
        return std::string(mkdtemp(tmpl));
    }();
    namespace fs = std::filesystem;
    const std::string names[] = {std::string("certs/") + id + ".private", std::string("certs/") + id + ".public",
                                 std::string(id) + ".pwd"};
    if (!fs::exists(cache + "/" + names[0])) {
        const fs::path here = fs::current_path();
        fs::current_path(cache);
        fs::create_directories("certs");
        const std::string pass = std::string("pass-") + id;
        ComPrivateKey priv;
        ComPublicKey pub;
        ComPrivateKey_Initialize(&priv, id);
        ComPublicKey_Initialize(&pub, id);
        EXPECT_EQ(ComPrivateKey_Generate(&priv, 1, id, pass.c_str()), 0);
        EXPECT_EQ(ComPrivateKey_SavePassphrase(id, pass.c_str()), 0);
        EXPECT_EQ(ComPrivateKey_Save(&priv), 0);
        EXPECT_EQ(ComPrivateKey_ExportPublicKey(&priv, &pub), 0);
        EXPECT_EQ(ComPublicKey_Save(&pub), 0);
        ComPrivateKey_Dispose(&priv);
        ComPublicKey_Dispose(&pub);
        fs::current_path(here);
    }
    fs::create_directories("certs");
    for (const std::string& name : names)
        fs::copy_file(cache + "/" + name, name, fs::copy_options::overwrite_existing);
    fs::permissions(names[2], fs::perms::owner_read | fs::perms::owner_write);
}

inline ComValue UUIDValue(const char* text) { return Parsed((std::string("UUID(") + text + ")").c_str()); }

struct WireSide {
    vOduTransport t;
    vOduDevice* device = nullptr;
    int maxSize = 500;
    explicit WireSide(const char* id, bool keys)
    {
        if (keys)
            SeedKeyPair(id);
        vOduTransport_Initialize(&t);
        ComValue v = UUIDValue(id);
        EXPECT_EQ(vOduTransport_CreateDevice(&t, &v, nullptr, &device), 0);
        ComMessage_FuncIn_Set(&t.funcIn, this, [](void* u, ComMessage*) { return static_cast<WireSide*>(u)->maxSize; });
    }
    ~WireSide() { vOduTransport_Dispose(&t); }
    vOduSession* Open(const char* function, const char* channel = nullptr, const char* remote = nullptr)
    {
        ComValue f = Parsed(function), c, r;
        ComValue_Clear(&c);
        ComValue_Clear(&r);
        if (channel)
            c = Parsed(channel);
        if (remote)
            r = Parsed(remote);
        vOduSession* s = nullptr;
        EXPECT_EQ(vOduDevice_CreateSession(device, nullptr, &f, channel ? &c : nullptr, remote ? &r : nullptr, &s), 0);
        return s;
    }
};

// A message as it crossed the wire.
struct WireFrame {
    ComMessage m;
    std::vector<uint8_t> body;
    uint64_t at = 0;  // monotonic ms it crossed
    bool lost = false;
};

class SessionPair {
public:
    FakeClock clock{1767225600000ull, 1000000};
    TempDir dir;
    WireSide a, b;
    std::vector<WireFrame> log;                               // every frame in the order it went, both ways
    std::function<bool(const ComMessage&, bool fromA)> lose;  // true: this one never arrives
    std::function<void(ComMessage&, std::vector<uint8_t>& body, bool fromA)> tamper;  // changes what arrives

    explicit SessionPair(bool keysA = true, bool keysB = true) : a(kSideA, keysA), b(kSideB, keysB) {}
    ~SessionPair()
    {
        DestroySessions();
        Auth_Client_DisposeGlobal();
    }
    // Destroys every session on both devices; owners whose hooks die first call it themselves.
    void DestroySessions()
    {
        for (WireSide* side : {&a, &b})
            while (side->device->sessions.head)
                vOduDevice_DestroySession(side->device, static_cast<vOduSession*>(side->device->sessions.head->item));
    }
    uint64_t now() const { return clock.Monotonic(); }
    ComValue IdA() const { return a.device->deviceId; }
    ComValue IdB() const { return b.device->deviceId; }

    // Moves everything due across the wire, both ways, until nothing moves.
    void Pump()
    {
        for (int moved = 1, rounds = 0; moved && rounds < 64; ++rounds) {
            moved = Hand(a, b, true) + Hand(b, a, false);
        }
    }
    // Advances the clock to until in steps, working both stacks and the wire.
    void Run(uint64_t ms, uint64_t step = 10)
    {
        const uint64_t until = now() + ms;
        while (now() < until) {
            clock.Advance(step);
            vOduTransport_Work(&a.t, now());
            vOduTransport_Work(&b.t, now());
            Pump();
        }
    }
    std::vector<const WireFrame*> Sent(bool fromA, const char* method = nullptr) const
    {
        std::vector<const WireFrame*> out;
        for (const WireFrame& f : log)
            if (IsFrom(f, fromA) &&
                (!method || (f.m.method.type == ComValue_Type_STRING && std::string(f.m.method.value.text) == method)))
                out.push_back(&f);
        return out;
    }

private:
    bool IsFrom(const WireFrame& f, bool fromA) const
    {
        return ComValue_Compare(&f.m.src, fromA ? &a.device->deviceId : &b.device->deviceId) == 0;
    }
    int Hand(WireSide& from, WireSide& to, bool fromA)
    {
        int moved = 0;
        for (int i = 0; i < 16; ++i) {
            uint8_t storage[ComMessage_MAX_SIZE + 64];
            WireFrame f;
            ComMessage_Clear(&f.m);
            Buffer_Set(&f.m.buffer, storage, sizeof storage);
            if (vOduTransport_NextMessage(&from.t, &f.m, now()) != 1)
                continue;  // the poll moves on through its round robin
            ++moved;
            f.body.assign(storage, storage + f.m.buffer.m_DataSize);
            f.at = now();
            f.lost = lose && lose(f.m, fromA);
            log.push_back(f);
            if (f.lost)
                continue;
            std::vector<uint8_t> body = f.body;
            ComMessage m = f.m;
            if (tamper)
                tamper(m, body, fromA);
            // Only these three flags travel in the network header.
            const auto c = m.cryptography;
            m.cryptography = {c.RSA_Signed, 0, c.RSA_Encrypted, 0, c.AES_Encrypted, 0};
            memset(m.signerKeyId, 0, sizeof m.signerKeyId);
            m.state = ComMessage_State_RECEIVED;
            m.hops = uint8_t(m.hops + 1);
            Buffer_Set(&m.buffer, body.data(), uint32_t(body.size() + 1));
            Buffer_ForwardWrite(&m.buffer, uint32_t(body.size()));
            memset(m.callbacks, 0, sizeof m.callbacks);
            vOduTransport_MessageReceived(&to.t, &m, now());
        }
        return moved;
    }
};

// Sends a JSON request from front on channel, runs the pair and returns the answer's text ("" without one).
inline std::string AskJSON(SessionPair& pair, vOduSession* front, const char* method, const ComValue& channel,
                           const char* params = "{}")
{
    ComMessage* m = nullptr;
    EXPECT_EQ(vOduSession_CreateJSONMessage(front, nullptr, ComMessage_Type_Request, method,
                                            json_loads(params, 0, nullptr), &m),
              0);
    m->channel = channel;
    struct Answer {
        std::string text;
        static int Callback(void* u, ComMessage_Event e, ComMessage*, ComMessage* answer, uint64_t)
        {
            if (e == ComMessage_Event_RESPONSE)
                static_cast<Answer*>(u)->text = reinterpret_cast<char*>(Buffer_GetReadPtr(&answer->buffer));
            return 0;
        }
    } answer;
    EXPECT_EQ(vOduSession_SendMessage(front, m, 2000, 1, Answer::Callback, &answer), 0);
    pair.Run(200);
    vOduSession_RemoveCallbacks(front, &answer);
    return answer.text;
}

}  // namespace vt
