/*
 * Answers the commands that arrive on the core's cloud session and keeps the device's own key pair
 * on file. Commands are told apart by the message's method text and answered in JSON, mostly out
 * of g_VornCore.config; a write goes through the configuration update and is answered by reading
 * the configuration again. Start-up calls VornCore_LoadKeys, which uses the stored pair, rebuilds
 * a lost public half or falls through to VornCore_GenerateKeys. Both key paths share the
 * passphrase lookup and the public key export, and they need g_VornCore.device_id set, since its
 * text names the key records.
 */
#include "core/VornCoreSession.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Libs/ComID.h"
#include "Libs/ComMessage.h"
#include "Libs/Console.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/JSON/JSON.h"
#include "Libs/Secret.h"
#include "Libs/WAllocator.h"
#include "core/OTA.h"
#include "core/VornConfig.h"
#include "core/VornCore.h"

namespace {

constexpr int PASSPHRASE_LENGTH = 64;
constexpr int KEY_SIZE_INDEX = 1;  // 1024 bits, what the auth server registers

// The text is borrowed from the object, so it is valid only as long as that object. A null object,
// a missing key or a value of another type all give def, which is why lookups can be nested
// unchecked.
const char* Member(const json_t* object, const char* key, const char* def)
{
    const json_t* v = json_object_get(object, key);
    return json_is_string(v) ? json_string_value(v) : def;
}

json_t* Hardware()
{
    const json_t* config = g_VornCore.config;
    const char* channel = Member(json_object_get(config, "firmware"), "channel", VORNCONFIG_DEFAULT_CHANNEL);
    const bool cloud = VornCore_CloudConnected();
    // Each "o" hands the nested object's reference to the outer one, so only the result needs
    // releasing.
    return json_pack(
        "{ s:s s:o s:o s:o }", "name", Member(config, "name", "Vorn Device"), "hardware",
        json_pack("{ s:s s:i s:b }", "type", VORNCORE_DEVICE_TYPE_TEXT, "revision", 0, "pro", 0), "firmware",
        json_pack("{ s:i s:b s:s }", "version", (int)VORNCORE_BUILD, "ota", g_OTA != nullptr, "channel", channel),
        "connection", json_pack("{ s:b s:b }", "cloud", cloud, "wifi", 0));
}

int Write(json_t* parameters, json_t** reply)
{
    int result = VornCore_UpdateConfig(parameters);
    if (result != 0) {
        wrintf("VornCore_UpdateConfig: %i\r\n", result);
        *reply = json_string("VornCore_WriteConfig failed");
        return result;
    }
    // The update has checked the text is a time zone, not a file path.
    const json_t* tz = json_object_get(json_object_get(parameters, "timezone"), "TZ");
    // Taken from the request, not the stored configuration: a write that carries no zone leaves
    // the process's zone as it is.
    if (json_is_string(tz)) {
        setenv("TZ", json_string_value(tz), 1);
        tzset();
    }
    VornCore_ReadConfig(reply);
    return 0;
}

// The passphrase of the device key: the file's first 64 characters, else a new one written owner-only.
int Passphrase(const char* id, char passphrase[PASSPHRASE_LENGTH + 1])
{
    passphrase[0] = 0;
    char path[1024];
    snprintf(path, sizeof path, "%s", ComPrivateKey_GetPassphrasePath(id));
    if (File_Exist(path)) {
        if (char* text = File_ReadPathToString(path)) {
            // Cuts at 64 characters: a file of 64 characters and a newline gives just the 64,
            // while a shorter file keeps its newline as part of the passphrase.
            snprintf(passphrase, PASSPHRASE_LENGTH + 1, "%s", text);
            Secret_Wipe(text, strlen(text));
            WAllocator_Free(text);
            wrintf("Using existing password from file: %s\r\n", path);
        } else {
            wrintf("Failed to read password from file: %s\r\n", path);
        }
    }
    // Still empty when the file is missing, unreadable or empty; each of these leads to a new
    // passphrase.
    if (passphrase[0])
        return 0;
    ComPrivateKey_GeneratePassphrase(passphrase, PASSPHRASE_LENGTH);
    passphrase[PASSPHRASE_LENGTH] = 0;
    // Saved before the caller makes a key with it, so a failed save ends the call with no key
    // locked by an unrecorded passphrase.
    if (ComPrivateKey_SavePassphrase(id, passphrase) != 0) {  // 0600 from the first byte
        wrintf("Failed to write password to file: %s\r\n", path);
        return -1;
    }
    return 0;
}

// Both key records of one call, released however it ends.
struct KeyPair {
    // Null from the start, because the destructor also runs on returns taken before one or both
    // records exist.
    ComPrivateKey* priv = nullptr;
    ComPublicKey* pub = nullptr;
    ~KeyPair()
    {
        ComPrivateKey_DisposePtr(&priv);
        ComPublicKey_DisposePtr(&pub);
    }
};

// Derives the public record from the unlocked private key and saves it: 0, -5, -6, -8.
int SavePublicFrom(ComPrivateKey* priv, ComPublicKey* pub, const char* passphrase)
{
    if (!ComPrivateKey_SoftUnlock(priv, passphrase)) {
        wrintf("ComPrivateKey_SoftUnlock failed\r\n");
        return -5;
    }
    int rc = ComPrivateKey_ExportPublicKey(priv, pub);
    // Locked again before the export's result is looked at, so the failure path does not leave the
    // key unlocked.
    ComPrivateKey_SoftLock(priv);
    if (rc != 0) {
        wrintf("ComPrivateKey_ExportPublicKey failed with error code: %i\r\n", rc);
        return -6;
    }
    ComPublicKey_SetMail(pub, "");
    if ((rc = ComPublicKey_SaveToFile(pub, nullptr)) != 0) {
        wrintf("ComPublicKey_SaveToFile failed with error code: %i\r\n", rc);
        return -8;
    }
    return 0;
}

}  // namespace

// Returns the command's result and hands the caller a new JSON value in reply. Both refusals
// return -1, but a message without a text method leaves reply null while an unknown method gets an
// error text.
int VornCore_JSONMessageReceived(void* core, ComMessage* message, json_t* parameters, json_t** reply, uint64_t now_ms)
{
    *reply = nullptr;
    if (!message || message->method.type != ComValue_Type_STRING)
        return -1;
    const char* command = message->method.value.text;
    wrintf("VornCore_JSONMessageReceived(%s): %s\r\n", command, VornConfig_OneLine(parameters));

    if (strcmp(command, "Discover") == 0) {
        const json_t* config = g_VornCore.config;
        *reply = json_pack("{s:s s:s}", "name", Member(config, "name", "No name"), "location",
                           Member(config, "location", ""));
        return 0;
    }
    if (strcmp(command, "Hardware") == 0) {
        *reply = Hardware();
        return 0;
    }
    if (strcmp(command, "Read") == 0) {
        VornCore_ReadConfig(reply);
        return 0;
    }
    if (strcmp(command, "Write") == 0)
        return Write(parameters, reply);
    *reply = json_string("Unknown method");
    return -1;
}

// Makes and saves a new pair: 0, or a negative code for the step that failed, with -5, -6 and -8
// coming from SavePublicFrom. It refuses to replace a key: a record that loads from file (1) ends
// the call.
int VornCore_GenerateKeys()
{
    char id[64];
    snprintf(id, sizeof id, "%s", ComID_ToString(&g_VornCore.device_id));
    char passphrase[PASSPHRASE_LENGTH + 1];
    Secret_WipeOnExit wipe(passphrase);
    if (Passphrase(id, passphrase) != 0)
        return -1;

    KeyPair keys;
    int rc = ComPrivateKey_InitializePtr(id, &keys.priv);
    if (rc != 0) {
        if (rc == 1)
            wrintf("Private key already exists for ID: %s\r\n", id);
        else
            wrintf("ComPrivateKey_InitializePtr failed with error code: %i\r\n", rc);
        return -2;
    }
    rc = ComPublicKey_InitializePtr(id, &keys.pub);
    if (rc != 0) {
        if (rc == 1)
            wrintf("Public key already exists for ID: %s\r\n", id);
        else
            wrintf("ComPublicKey_InitializePtr failed with error code: %i\r\n", rc);
        return -3;
    }
    if ((rc = ComPrivateKey_Generate(keys.priv, KEY_SIZE_INDEX, id, passphrase)) != 0) {
        wrintf("ComPrivateKey_Generate failed with error code: %i\r\n", rc);
        return -4;
    }
    ComPrivateKey_SetMail(keys.priv, "");
    // The private key first: a kill before the public save leaves a pair the next start completes.
    if ((rc = ComPrivateKey_SaveToFile(keys.priv, nullptr)) != 0) {
        wrintf("ComPrivateKey_SaveToFile failed with error code: %i\r\n", rc);
        return -7;
    }
    if ((rc = SavePublicFrom(keys.priv, keys.pub, passphrase)) != 0)
        return rc;
    ComPrivateKey_Printf(nullptr, keys.priv);
    ComPublicKey_Printf(nullptr, keys.pub);
    // The start-up registers the key id with the auth client once the pair is on file.
    return 0;
}

// Returns 0 when the stored pair is usable, including after a rebuild, 1 when a new pair was made,
// and a negative code on failure. Start-up registers the key id for 0 and 1 alike.
int VornCore_LoadKeys()
{
    char id[64];
    snprintf(id, sizeof id, "%s", ComID_ToString(&g_VornCore.device_id));
    char path[1024];
    snprintf(path, sizeof path, "%s", ComPrivateKey_GetPath(id));
    {
        KeyPair keys;
        int loaded = ComPrivateKey_InitializePtr(id, &keys.priv);
        // Here 1 is the wanted result, the reverse of VornCore_GenerateKeys, where an existing key
        // is an error.
        if (loaded == 1) {
            if (ComPublicKey_InitializePtr(id, &keys.pub) == 1)
                return 0;
            // A record without a loaded key is what the rebuild fills in; with no record at all
            // there is nothing to export into.
            if (!keys.pub)
                return -3;
            wrintf("VornCore_LoadKeys: public key of %s missing, rebuilding it from the private key\r\n", id);
            VornCore_Log("Public key of %s missing, rebuilt from the private key", id);
            char passphrase[PASSPHRASE_LENGTH + 1];
            Secret_WipeOnExit wipe(passphrase);
            if (Passphrase(id, passphrase) != 0)
                return -1;
            return SavePublicFrom(keys.priv, keys.pub, passphrase);
        }
        if (loaded < 0)
            return -2;
    }
    // Reached with the records above already released. An existing file here is one that did not
    // load; without a file this is simply a device that has no key yet.
    if (File_Exist(path)) {
        // A key that does not load is still the device's identity: keep it for repair.
        if (File_KeepBroken(path, "the private key does not load") != 0)
            return -2;
        VornCore_Log("Private key %s does not load; making a new pair", path);
        // Its public half belongs to the old identity and would block the new pair.
        char pub[1024];
        snprintf(pub, sizeof pub, "%s", ComPublicKey_GetPath(id));
        // Only a negative result stops here, whereas setting the private key aside had to return
        // exactly 0.
        if (File_KeepBroken(pub, "its private key does not load") < 0)
            return -3;
    }
    int rc = VornCore_GenerateKeys();
    // Success becomes 1, since 0 already means that the stored pair was kept.
    return rc == 0 ? 1 : rc;
}
