// GetKey replies of any bytes (version 1 and 2 alike), decrypted as the encrypted
// child hands them on, to a device record and to another party's record, in a
// folder of their own. Nothing may crash, and the trust anchor is never written.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <unistd.h>

#include "Libs/Buffer.h"
#include "Libs/File.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "com/Auth_Client.h"

namespace {

char s_Folder[] = "/tmp/vorn-fuzz-getkey-XXXXXX";

void RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(s_Folder, ignored);
}

bool EnterScratch()
{
    static bool done = false;
    if (!done) {
        done = mkdtemp(s_Folder) && chdir(s_Folder) == 0;
        if (done)
            atexit(RemoveScratch);
    }
    return done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096 || !EnterScratch())
        return 0;
    Auth_Client_InitializeGlobal();
    Auth_ClientKey *own = nullptr, *other = nullptr, *server = nullptr;
    Auth_Client_AddKey("50469327-0000-0000-0000-a1b2c3d4e5f6", 0, &own);
    Auth_Client_AddKey("11111111-2222-4333-8444-555555555555", 1, &other);
    Auth_Client_AddKey(AUTH_CLIENT_SERVER_ID, 1, &server);
    for (Auth_ClientKey* key : {own, other, server}) {
        if (!key)
            continue;
        ComMessage reply;
        ComMessage_Clear(&reply);
        uint8_t storage[4096];
        Buffer_Set(&reply.buffer, storage, sizeof storage);
        Buffer_AddBuffer(&reply.buffer, data, uint32_t(size));
        reply.type = ComMessage_Type_Response;
        reply.cryptography.AES_Encrypted = 1;
        reply.cryptography.AES_Decrypted = 1;
        Auth_ClientKet_GetKey_Callback(key, ComMessage_Event_RESPONSE, nullptr, &reply, 0);
        Auth_ClientKet_GetKey_Callback(key, ComMessage_Event_REMOVED, nullptr, nullptr, 0);
    }
    if (File_Exist(ComPublicKey_GetPath(AUTH_CLIENT_SERVER_ID)))
        abort();
    Auth_Client_RemoveKey("50469327-0000-0000-0000-a1b2c3d4e5f6");
    Auth_Client_RemoveKey("11111111-2222-4333-8444-555555555555");
    Auth_Client_DisposeGlobal();
    return 0;
}
