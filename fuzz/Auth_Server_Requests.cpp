// The authentication server's request bodies, for every method of the main
// session and of an instance, with the peer validated or not: byte 0 picks the
// method, byte 1 the flags (1 validated peer, 2 a Request, 4 decrypted by the
// sub-session), the rest is the body. The server runs on a device with its own
// self-signed pair and one signed and one pending account in a scratch folder.
// Nothing may crash, and the server's own key files are never changed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "Libs/Buffer.h"
#include "Libs/File.h"
#include "Libs/WAllocator.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "com/CloudClient.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "core/StateMachineWorker.h"
#include "services/Auth_Server.h"
#include "services/Auth_Server_Instance.h"

namespace {

// Builds one authentication server on the first input and then sends it a single message per
// input. The set-up writes the key files, starts the server on a hand-made network record and
// opens one child session with its instance. Each input resets the child's peer state, builds a
// message on the stack and hands it straight to the main session's or the instance's receive
// function. The transport queue is then emptied and the server's key files are compared with the
// copy taken after set-up. Server, session and account files live on between inputs, so an earlier
// input can influence a later one.
constexpr char kAccount[] = "11111111-2222-9333-8444-555555555555";
constexpr char kPending[] = "66666666-7777-9888-8999-aaaaaaaaaaaa";
const char* const kMethods[] = {"SendMail", "SendNotification", "GetKey", "SetKey",   "mtoi",
                                "itom",     "SearchKey",        "req_id", "val_code", "resetPassword",
                                "Discover", "SetPublicKey"};
constexpr size_t kInstanceMethods = 10;  // the rest go to the main session, as do mtoi and SearchKey with flag 8

// Writable because mkdtemp replaces the X characters in place; the exit handler reads the final
// name from here.
char s_Folder[] = "/tmp/vorn-fuzz-auth-XXXXXX";
vOduTransport s_Transport;
vOduDevice* s_Device;
CloudClientNetwork s_Network;
Auth_Server s_Server;
vOduSession* s_Child;
Auth_Server_Instance* s_Instance;
std::string s_ServerKeys;

// A file that can't be read gives the same empty string as an empty one.
std::string Read(const std::string& path)
{
    char* text = File_ReadPathToString(path.c_str());
    std::string out = text ? text : "";
    WAllocator_Free(text);
    return out;
}

void RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(s_Folder, ignored);
}

// Saves key as an account's .public and .private pair under folder. It overwrites the caller's id
// and mail, so a key that must be stored under its own identity has to be saved before this is
// called.
void Store(ComPrivateKey* key, const char* id, const char* mail, const char* folder, bool sign, ComKey* signer)
{
    uuid_Parse(&key->id, id);
    ComPrivateKey_SetMail(key, mail);
    ComPublicKey pub;
    ComPublicKey_Initialize(&pub, nullptr);
    ComPrivateKey_ExportPublicKey(key, &pub);
    uuid_Parse(&pub.id, id);
    ComPublicKey_SetMail(&pub, mail);
    if (sign)
        ComPublicKey_Sign(&pub, 0, s_Server.privateKey ? s_Server.privateKey->id.bytes : key->id.bytes, signer);
    std::string base = std::string(folder) + "/" + id;
    ComPublicKey_SaveToFile(&pub, (base + ".public").c_str());
    ComPrivateKey_SaveToFile(key, (base + ".private").c_str());
    ComPublicKey_Dispose(&pub);
}

std::string ServerKeys()
{
    return Read(std::string("certs/") + AUTH_SERVER_KEY_ID + ".private") +
           Read(std::string("certs/") + AUTH_SERVER_KEY_ID + ".public");
}

bool SetUp()
{
    // Comes first: the paths below are relative and must land in the scratch folder.
    if (!mkdtemp(s_Folder) || chdir(s_Folder) != 0)
        abort();
    atexit(RemoveScratch);
    std::filesystem::create_directories("certs");
    std::filesystem::create_directories("data/signed");
    std::filesystem::create_directories("data/unsigned");
    ComPrivateKey root;
    ComPublicKey pub;
    ComPrivateKey_Initialize(&root, nullptr);
    ComPublicKey_Initialize(&pub, nullptr);
    if (ComPrivateKey_Generate(&root, 1, AUTH_SERVER_KEY_ID, "fuzz-pass") != 0 ||
        ComPrivateKey_SavePassphrase(AUTH_SERVER_KEY_ID, "fuzz-pass") != 0 || ComPrivateKey_Save(&root) != 0 ||
        ComPrivateKey_ExportPublicKey(&root, &pub) != 0 ||
        ComPublicKey_Sign(&pub, 0, root.id.bytes, ComPrivateKey_SoftUnlock(&root, "fuzz-pass")) != 0 ||
        ComPublicKey_Save(&pub) != 0)
        abort();
    ComKey* signer = ComPrivateKey_SoftUnlock(&root, "fuzz-pass");
    // Both accounts share the root's key material and differ in id, mail, folder and signature.
    // The root's own pair is already on disk by now.
    Store(&root, kAccount, "ann@example.com", "data/signed", true, signer);
    Store(&root, kPending, "bo@example.com", "data/unsigned", false, signer);
    File_WriteStringToPath((std::string("data/unsigned/") + kPending + ".secret").c_str(), "ABCDEF", 0);
    ComPrivateKey_Dispose(&root);
    ComPublicKey_Dispose(&pub);

    StateMachineWorker_Initialize();
    vOduTransport_Initialize(&s_Transport);
    ComValue id{};
    ComValue_Parse("UUID(53455256-0000-0000-0000-ff2a05746b16)", &id);
    if (vOduTransport_CreateDevice(&s_Transport, &id, nullptr, &s_Device) != 0)
        abort();
    s_Network.device = s_Device;
    LinkedList_Initialize(&s_Network.sessions);
    s_Network.initialized = 1;
    g_CloudNetwork = &s_Network;
    if (Auth_Server_Initialize(&s_Server, "data") != 0 || !s_Server.session)
        abort();
    ComValue function{}, remote{};
    ComValue_Parse("UUID(0e0e0e0e-5555-4555-8555-0e0e0e0e0e0e)", &function);
    ComValue_Parse("UUID(11111111-2222-9333-8444-555555555555)", &remote);
    if (vOduDevice_CreateSession(s_Device, nullptr, &function, nullptr, &remote, &s_Child) != 0 ||
        Auth_Server_NewInstance(&s_Server, s_Child) != 0)
        abort();
    s_Instance = static_cast<Auth_Server_Instance*>(s_Server.instances.head->item);
    // Taken last, so whatever the server's start wrote counts as the baseline.
    s_ServerKeys = ServerKeys();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static initializer runs the set-up once, on the first input.
    static const bool ready = SetUp();
    (void)ready;
    // Two selector bytes are required, and the cap leaves at most 2046 body bytes for the
    // 2048-byte storage. A size of 2 gives an empty body.
    if (size < 2 || size > 2048)
        return 0;
    const uint8_t pick = data[0], flags = data[1];
    // Set again for each input, as is the key id below, because the session outlives the input.
    s_Child->m_RemoteValidated = flags & 1;
    uuid account;
    uuid_Parse(&account, kAccount);
    memcpy(s_Child->remoteKeyId, account.bytes, 16);
    ComMessage m;
    ComMessage_Clear(&m);
    uint8_t storage[2048];
    Buffer_Set(&m.buffer, storage, sizeof storage);
    Buffer_AddBuffer(&m.buffer, data + 2, uint32_t(size - 2));
    m.type = flags & 2 ? ComMessage_Type_Request : ComMessage_Type_UnAck;
    m.cryptography.AES_Encrypted = 1;
    m.cryptography.AES_Decrypted = (flags & 4) ? 1 : 0;
    ComValue_Parse("UUID(11111111-2222-9333-8444-555555555555)", &m.src);
    m.function = s_Child->function;
    const size_t count = sizeof kMethods / sizeof kMethods[0];
    // One value past the table gives a numeric method instead of a name: with 12 names, 25 % 13 is
    // 12 and sends UI8(7), while 23 % 13 is 10 and sends Discover.
    if (pick % (count + 1) == count)
        ComValue_Parse("UI8(7)", &m.method);
    else
        ComValue_SetString(&m.method, kMethods[pick % (count + 1)], 0);
    const size_t index = pick % (count + 1);
    // The numeric method's index is past the limit too, so it goes to the main session.
    if (index >= kInstanceMethods || (flags & 8))
        Auth_Server_MessageReceived(&s_Server, &m, 0);
    else
        Auth_Server_Instance_MessageReceived(s_Instance, &m, 0);
    // Replies have nowhere to go: dropped before the next input.
    for (LinkedListNode* n = s_Transport.queue.head; n; n = n->next)
        vOduTransport_DestroyMessage(&s_Transport, static_cast<ComMessage*>(n->item));
    vOduTransport_Work(&s_Transport, 0);
    if (ServerKeys() != s_ServerKeys)
        abort();
    return 0;
}
