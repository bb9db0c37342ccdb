// The session receive path fed what a peer can send: any type, method and
// crypto flags over any body, so signature headers, RSA and AES decryption,
// the "Encrypt" request, JSON bodies and "CF" all meet hostile bytes; and
// the requester's callbacks fed hostile "Encrypt" and encrypted answers.
// The device holds a real key pair, made once per process in a temporary folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Libs/Buffer.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "com/Auth_Client.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"

namespace {

// Turns one input into one message and sends it down one of three paths: the transport's receive
// entry, the session's "Encrypt" callback, or the child session's callback for encrypted answers.
// The first byte sets the type, the crypto flags and the content kind, while the input's length
// picks the method, the addressed function and the path. Keys are made once per process, but the
// transport, the device and its sessions are built and taken down for each input. Three clock
// steps follow the message, so that work it left behind gets a chance to run.
constexpr char kId[] = "0f0f0f0f-3333-4333-8333-0f0f0f0f0f0f";

uint64_t g_now = 1000000;
int ReadClock(clockid_t, struct timespec* ts)
{
    ts->tv_sec = time_t(g_now / 1000);
    ts->tv_nsec = long(g_now % 1000) * 1000000;
    return 0;
}
int SetNothing(const struct timeval*) { return 0; }
const SystemClock_Source kClock{ReadClock, SetNothing};

bool MakeKeys()
{
    // mkdtemp writes the folder's name over the X characters, so the template must be a writable
    // array. The chdir makes the relative "certs" land in that folder, and the process stays
    // there.
    char tmpl[] = "/tmp/vorn-fuzz-XXXXXX";
    if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
        abort();
    std::filesystem::create_directories("certs");
    ComPrivateKey priv;
    ComPublicKey pub;
    ComPrivateKey_Initialize(&priv, kId);
    ComPublicKey_Initialize(&pub, kId);
    // The chain stops at its first failure, and its order matters: the pair must exist before it
    // is saved, and the public half must be exported before it can be saved.
    if (ComPrivateKey_Generate(&priv, 1, kId, "fuzz-pass") != 0 ||
        ComPrivateKey_SavePassphrase(kId, "fuzz-pass") != 0 || ComPrivateKey_Save(&priv) != 0 ||
        ComPrivateKey_ExportPublicKey(&priv, &pub) != 0 || ComPublicKey_Save(&pub) != 0)
        abort();
    ComPrivateKey_Dispose(&priv);
    ComPublicKey_Dispose(&pub);
    return true;
}

int Json(void*, ComMessage*, json_t*, json_t** reply, uint64_t)
{
    *reply = json_integer(1);
    return 0;
}
int Accept(EventHooks*, uint32_t, EventHook*, void*) { return 0; }

// Copies size bytes unchecked, so the source must hold that many and they must fit in value.bytes;
// the callers ask for 2 or 16 bytes from arrays of at least 16.
ComValue Value(ComValue_Type type, const void* bytes, uint8_t size)
{
    ComValue v{};
    v.type = type;
    v.size = size;
    memcpy(v.value.bytes, bytes, size);
    return v;
}

const char* const kMethods[] = {nullptr, "CF", "Encrypt", "read_config", "Sign"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A function-local static runs MakeKeys on the first call only, ahead of the size check, so
    // even a rejected first input creates the keys.
    static const bool keys = MakeKeys();
    (void)keys;
    if (size < 2 || size > 1200)
        return 0;
    SystemClock_SetSource(&kClock);
    vOduTransport t;
    vOduTransport_Initialize(&t);
    uuid id;
    uuid_Parse(&id, kId);
    ComValue me = Value(ComValue_Type_UUID, id.bytes, 16);
    vOduDevice* d = nullptr;
    vOduTransport_CreateDevice(&t, &me, nullptr, &d);
    ComValue core;
    ComValue_Clear(&core);
    ComValue_SetString(&core, "Core", 0);
    vOduSession* s = nullptr;
    vOduDevice_CreateSession(d, nullptr, &core, nullptr, nullptr, &s);
    ComMessage_FuncOut_Set(&s->funcOut, nullptr, nullptr, nullptr, Json);
    EventHooks_Hook(&s->events, nullptr, Accept);
    // An encrypted child for AES bodies, and a requester waiting for its "Encrypt" answer.
    const uint8_t key[32] = {1, 2, 3};
    vOduSession* child = nullptr;
    // The child's function id is the first 16 bytes of the same array that serves in full as its
    // 32-byte key.
    ComValue childFunction = Value(ComValue_Type_UUID, key, 16);
    vOduDevice_CreateSession(d, nullptr, &childFunction, nullptr, nullptr, &child);
    vOduSession_SetEncryptionKey(child, key);
    ComMessage_FuncOut_Set(
        &child->funcOut, s, nullptr,
        [](void* u, ComMessage* m, uint64_t now) {
            // What the child lets through goes straight into the parent session, which must
            // therefore exist for as long as the child can receive.
            return vOduSession_MessageReceived(static_cast<vOduSession*>(u), m, now);
        },
        nullptr);

    const uint8_t mode = data[0];
    ComMessage m;
    ComMessage_Clear(&m);
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    Buffer_Set(&m.buffer, body.data(), uint32_t(body.size()));
    Buffer_ForwardWrite(&m.buffer, uint32_t(body.size()));
    // Example: mode 0xD2 gives type 2 from the low four bits, then signed (bit 4), not RSA
    // encrypted (bit 5), AES encrypted (bit 6) and JSON content (bit 7).
    m.type = ComMessage_Type(mode & 0x0F);
    // Four bits reach 15, so values past the last type are turned into plain requests.
    if (m.type > ComMessage_Type_ConfirmSegmentResponse)
        m.type = ComMessage_Type_Request;
    m.cryptography.RSA_Signed = (mode >> 4) & 1;
    m.cryptography.RSA_Encrypted = (mode >> 5) & 1;
    m.cryptography.AES_Encrypted = (mode >> 6) & 1;
    m.content = (mode >> 7) ? ComMessage_Content_JSON : ComMessage_Content_RAW;
    // The length steers the rest. At size 37 the method is entry 2, "Encrypt"; bit 8 is clear, so
    // the function is "Core"; and bit 32 without bit 16 selects the encrypted answer path.
    ComMessage_SetMethodString(&m, kMethods[size % 5]);
    const uint8_t other[16] = {9, 9, 9};
    m.src = Value(ComValue_Type_UUID, other, 16);
    m.dst = me;
    m.id = Value(ComValue_Type_UI16, other, 2);
    m.function = (size & 8) ? childFunction : core;

    // Bit 16 is tested first, so a size of 48, which has both bits, takes this branch.
    if (size & 16) {
        vOduSession_Encrypt_Callback(s, ComMessage_Event_RESPONSE, nullptr, &m, g_now);
    } else if (size & 32) {
        // Overrides bit 6 of the mode, so what reaches this callback is marked as AES encrypted
        // for any input.
        m.cryptography.AES_Encrypted = 1;
        ComMessage request;
        ComMessage_Clear(&request);
        vOduSession_EncryptedMessageCallback(child, ComMessage_Event_RESPONSE, &request, &m, g_now);
    } else {
        vOduTransport_MessageReceived(&t, &m, g_now);
    }
    for (int i = 0; i < 3; ++i) {
        g_now += 50;
        vOduTransport_Work(&t, g_now);
    }
    // The head is read afresh each time round, so the loop ends only because destroying a session
    // takes it off the list. It covers the two sessions made above and any other the device holds
    // by now.
    while (d->sessions.head)
        vOduDevice_DestroySession(d, static_cast<vOduSession*>(d->sessions.head->item));
    vOduTransport_Dispose(&t);
    Auth_Client_DisposeGlobal();
    return 0;
}
