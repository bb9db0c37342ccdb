#pragma once
// The auth client's key records: one record per key id, holding the private
// and public key objects bound to that id's files in "certs". Sessions look
// up the keys of their remotes and signers here (kind 1); the core registers
// the device's own pair (kind 0). A record reuses its loaded keys while both
// files keep their modification time and size, and reloads them when they
// change. g_AuthClient owns every record; callers borrow them.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/LinkedList.h"
#include "Libs/UUID.h"

struct ComPrivateKey;
struct ComPublicKey;
struct CloudClientNetwork;
struct CloudClientSession;
struct StateMachineTask;
struct vOduSession;
struct Auth_Client;
struct EventHooks;
struct EventHook;

inline constexpr char AUTH_CLIENT_NETWORK_ID[] = "d1a199ae-22d0-47fa-bcff-130f29a76cd4";
inline constexpr char AUTH_CLIENT_SERVER_ID[] = "53455256-0000-0000-0000-ff2a05746b16";
// The id the auth server signs keys with; its key is the one filed under AUTH_CLIENT_SERVER_ID.
inline constexpr char AUTH_CLIENT_SIGNER_ID[] = "4033336a-6b8c-6bdd-c742-9e6b481b65a1";
constexpr uint64_t Auth_Client_STEP_MS = 1000;
constexpr uint64_t Auth_Client_SEND_TIMEOUT_MS = 4000;
constexpr uint64_t Auth_Client_DOWNLOAD_TIMEOUT_MS = 5000;
constexpr uint64_t Auth_ClientKey_RETRY_MS = 10000;
constexpr uint64_t Auth_Client_NOTICE_RETRY_MS = 10000;  // a notice the server did not answer is sent again
// The notices the auth server has not answered yet, kept across a quit or a
// kill: {"version":1,"notifications":[{"method","body"}]}, the body the
// message's bytes after its version byte, in hex.
inline constexpr char AUTH_CLIENT_OUTBOX[] = "notifications.json";

// How many records of other parties (kind 1) the client keeps; peers name the ids.
extern uint32_t g_AuthClient_MaxOtherKeys;  // 64

// A key file as last loaded: its modification time and size, or all zero when absent.
struct Auth_ClientKeyStamp {
    int64_t mtime_ns;
    int64_t size;
};

// Auth_ClientKey::kind.
constexpr int32_t AUTH_CLIENTKEY_OWN = 0;    // the device's own pair
constexpr int32_t AUTH_CLIENTKEY_OTHER = 1;  // another party's key
// Auth_ClientKey::state.
constexpr int32_t AUTH_CLIENTKEY_IDLE = 0;
constexpr int32_t AUTH_CLIENTKEY_GETTING = 1;  // "GetKey" in flight
constexpr int32_t AUTH_CLIENTKEY_SETTING = 2;  // "SetKey" in flight

struct Auth_ClientKey {
    Auth_Client* client;  // the owner
    uuid id;
    ComPrivateKey* privateKey;  // bound to "certs/<id>.private"
    ComPublicKey* publicKey;    // bound to "certs/<id>.public"
    int32_t kind;               // AUTH_CLIENTKEY_OWN or AUTH_CLIENTKEY_OTHER
    int32_t state;              // AUTH_CLIENTKEY_IDLE, _GETTING or _SETTING
    uint64_t retryInterval;     // 10000 ms
    uint64_t lastSend;          // ms, 0 at creation
    Auth_ClientKeyStamp privateStamp, publicStamp;
};

// One "SendNotification" or "SendMail" until the auth server has answered it.
struct Auth_ClientNotice {
    Auth_Client* client;  // the owner
    char method[20];      // "SendNotification" or "SendMail"
    uint8_t* body;        // the message body after its version byte (WAllocator)
    uint32_t size;
    ComMessage* message;  // the one in flight, NULL while none is
    uint64_t retryAt;     // monotonic ms before which it is not sent again
    uint8_t answered;     // the server answered: dropped once its message is removed
};

struct Auth_Client {
    uint8_t disposing;
    CloudClientNetwork* network;  // the auth network, made by the client's first work step
    CloudClientSession* session;  // "Auth"
    void* hook;                   // the event hook on that session
    vOduSession* encrypted;       // the encrypted child session while it exists
    LinkedList keys;              // owned Auth_ClientKey*
    StateMachineTask* task;
    uint64_t nextStep;
    ComValue networkId;  // UUID AUTH_CLIENT_NETWORK_ID
    ComValue serverId;   // UUID AUTH_CLIENT_SERVER_ID
    LinkedList notices;  // owned Auth_ClientNotice*, oldest first, mirrored in AUTH_CLIENT_OUTBOX
};

extern Auth_Client* g_AuthClient;

int Auth_Client_InitializeGlobal();                // 0 (also when it exists), -1 no memory, -2 init failed
int Auth_Client_InitializePtr(Auth_Client** out);  // 0, -1, -2
int Auth_Client_Initialize(Auth_Client* client);   // 0, -1 "certs" cannot be made
void Auth_Client_Work(StateMachineTask* task, uint64_t now);
int Auth_Client_SessionEvent(EventHooks* hooks, uint32_t event, EventHook* hook, void* argument);  // 0
// Fetches the auth server's key file from the web-OS host when it is missing, one download at a time.
void Auth_Client_CheckServerKey();
// 0 sent; -1 no auth network, -2 no "Auth" session, -3 not made, -4 not sent. Every
// notice is kept (in memory and in AUTH_CLIENT_OUTBOX) until the server answers it, and
// sent again until then; -5 it cannot even be kept (no client or no memory).
int Auth_Client_SendNotification(Auth_Client* client, const uint8_t recipient[16], const char* title, const char* text);
int Auth_Client_SendMail(Auth_Client* client, const char* address, const char* title, const char* text);
int Auth_Client_Undelivered(const Auth_Client* client);  // notices the server has not answered
// At quit: every notice not in flight goes out now, when it can; the number in flight.
int Auth_Client_Flush(Auth_Client* client, uint64_t now);
// 0 with the record for the id text (reused keys, or reloaded when a file changed);
// -2 no record can be made (not a UUID, out of memory, or the kind-1 records are full)
int Auth_Client_AddKey(const char* keyId, int32_t kind, Auth_ClientKey** out);
int Auth_Client_GetKey(const char* keyId, Auth_ClientKey** out);  // 0, 1 none
void Auth_Client_RemoveKey(const char* keyId);                    // deletes its key files too
void Auth_Client_Dispose(Auth_Client* client);
void Auth_Client_DisposePtr(Auth_Client** client);
void Auth_Client_DisposeGlobal();

// 0, -1 not a UUID or no private key object, -2 no public key object
int Auth_ClientKey_Initialize(Auth_ClientKey* key, Auth_Client* client, const char* keyId, int32_t kind);
int Auth_ClientKey_InitializePtr(Auth_Client* client, const char* keyId, int32_t kind,
                                 Auth_ClientKey** out);  // 0, -1, -2
int Auth_ClientKey_Reload(Auth_ClientKey* key);          // 0 unchanged, 1 reloaded
int Auth_ClientKey_Delete(Auth_ClientKey* key);          // 0, -1 public file stays, -2 private file stays
void Auth_ClientKey_Dispose(Auth_ClientKey* key);
void Auth_ClientKey_DisposePtr(Auth_ClientKey** key);
void Auth_ClientKey_Work(Auth_ClientKey* key, uint64_t now);
// The replies to "GetKey" and "SetKey" (user: the record).
int Auth_ClientKet_GetKey_Callback(void* key, ComMessage_Event event, ComMessage* message, ComMessage* reply,
                                   uint64_t now);
int Auth_ClientKet_SetKey_Callback(void* key, ComMessage_Event event, ComMessage* message, ComMessage* reply,
                                   uint64_t now);
