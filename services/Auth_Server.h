#pragma once
// The authentication server: account key pairs under its root in "signed"
// (signed by the server) and "unsigned" (awaiting the owner's code), found by
// id or mail. It answers on one cloud session "STRING(Auth)"; each encrypted
// sub-session a client spawns there gets its own service instance
// (Auth_Server_Instance), which serves the account requests. Account ids are 16 random bytes with the kind nibble 9 in the
// high half of byte 6 and a check value in bytes 8 and 9, so that a mistyped
// id is refused before any lookup (a typo check, not a proof). The server owns
// its root text and key records; keys found are the caller's.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "services/Auth_Server_Nodes.h"

struct ComMessage;
struct ComPublicKey;
struct ComPrivateKey;
struct CloudClientSession;
struct StateMachineTask;
struct json_t;
struct vOduSession;

// The 8-bit check constant, a build setting: the same for making and checking.
#ifndef AUTH_SERVER_ID_CHECK
#define AUTH_SERVER_ID_CHECK 0x5a
#endif

constexpr uint8_t AUTH_SERVER_ID_KIND = 9;
// The key a "SearchKey" request asks for.
constexpr uint8_t AUTH_SEARCH_PUBLIC = 1;
constexpr uint8_t AUTH_SEARCH_PRIVATE = 2;

uint16_t Auth_Server_IDCheck(const uint8_t id[16]);  // the check value bytes 8 and 9 must hold
void Auth_Server_GenerateID(uint8_t out[16]);        // from the system's cryptographic random source
int Auth_Server_ValidateID(const uint8_t id[16]);    // 0 valid, -1 wrong kind nibble, -2 wrong check value

// The server's own key pair in the device key folder: a self-signed root key.
inline constexpr const char* AUTH_SERVER_KEY_ID = "4033336a-6b8c-6bdd-c742-9e6b481b65a1";

// The server's device id on the auth network, under which clients file the signer's key.
inline constexpr const char* AUTH_SERVER_DEVICE_ID = "53455256-0000-0000-0000-ff2a05746b16";

constexpr int AUTH_SERVER_DEVICE_KEYS_MAX = 1024;  // keys "SetPublicKey" keeps in "data/unsigned"
// Verification codes: within a window that starts with an account's first wrong answer
// (or first code mail), the wrong "val_code" answers after which its pending code is
// dropped, and the code mails it may get. New codes do not start the count over.
constexpr int AUTH_SERVER_CODE_TRIES = 5;
constexpr int AUTH_SERVER_CODE_MAILS = 3;
constexpr uint64_t AUTH_SERVER_CODE_WINDOW_MS = 3600000;

struct Auth_Server_Memory;

struct Auth_Server {
    char* root;                 // owned folder text
    ComPrivateKey* privateKey;  // the server's own pair, owned
    ComPublicKey* publicKey;
    CloudClientSession* session;  // "STRING(Auth)" on g_CloudNetwork; NULL when it did not open
    EventHook* hook;              // on the session's events
    LinkedList instances;         // owned Auth_Server_Instance*, one per encrypted sub-session
    StateMachineTask* task;       // "Auth_Server"
    Auth_Server_Nodes nodes;      // the account node store on "data/nodes"
    char mailGateway[256];        // the "mail" endpoint when an "https://" URL ending in "/mailGateway", else ""
    char webHost[128];            // the "webos" endpoint, host of the reset link
    Auth_Server_Memory* memory;   // wrong "val_code" answers per id and the mails of key files read, owned
};

// 0; -6, -7, -8, -9 the root, signed, unsigned or nodes folder cannot be made; -12 the
// server's private key is not stored or its public key is not a verified self-signed
// one; -13 its public key is not stored. A failure leaves nothing behind.
int Auth_Server_Initialize(Auth_Server* server, const char* root);
int Auth_Server_InitializePtr(const char* root, Auth_Server** out);  // as above, -1 no memory
void Auth_Server_Dispose(Auth_Server* server);
void Auth_Server_DisposePtr(Auth_Server** server);

// Lookups read files and never create, change or delete one; a file that does
// not parse is passed over. By UUID text: "signed" (public keys also the device
// key folder, never the server's private key); by mail (a text with "@"):
// "signed" only. 0 with *key (the caller's; not kept when key is NULL), -3 a
// mail that names no signed key, -1 otherwise.
int Auth_Server_SearchPublicKey(Auth_Server* server, const char* text, ComPublicKey** key);
int Auth_Server_SearchPrivateKey(Auth_Server* server, const char* text, ComPrivateKey** key);
// One key file parsed into key (set up empty by the caller): 0, -1 unreadable, -2 does not parse.
// The file is never changed.
int Auth_Server_ReadPublicKey(const char* path, ComPublicKey* key);
int Auth_Server_ReadPrivateKey(const char* path, ComPrivateKey* key);
// The id of the first key in folder whose mail is mail: 0 (id copied when not NULL), 1 none, -1 no record.
int Auth_Server_MailToID_Path(Auth_Server* server, const char* mail, uint8_t* id, const char* folder);
// Where Auth_Server_MailToID looks.
constexpr int AUTH_MAIL_ANY = 0;  // "signed", then "unsigned"
constexpr int AUTH_MAIL_SIGNED = 1;
constexpr int AUTH_MAIL_UNSIGNED = 2;
// 0 found, 1 not found.
int Auth_Server_MailToID(Auth_Server* server, const char* mail, uint8_t* id, int mode);
// The mail of id's stored public key ("signed", else "unsigned") with its NUL into out:
// 0, -1 no record, -2 it does not fit in size, -3 no such key.
int Auth_Server_IDtoMail(Auth_Server* server, const uint8_t id[16], char* out, int size);

// Instances: the main session's event hook makes one per NewEncryptSpawn. 0, -1 not made.
int Auth_Server_SessionEvent(EventHooks* hooks, uint32_t event, EventHook* hook, void* spawned);
int Auth_Server_NewInstance(Auth_Server* server, vOduSession* spawned);
void Auth_Server_Work(StateMachineTask* task, uint64_t now);  // releases the instances whose session is gone

// The main session's handlers (user: the server). Requests there are in the clear:
// they never hand out a private key.
int Auth_Server_MessageReceived(void* server, ComMessage* message, uint64_t now);
int Auth_Server_JSONMessageReceived(void* server, ComMessage* message, json_t* params, json_t** data, uint64_t now);

// Wrong "val_code" answers for an id within the window: the count after this one (add), or 0
// once a right code has been given (add false).
int Auth_Server_CountAttempt(Auth_Server* server, const uint8_t id[16], bool add);
// Code mails started for an id within the window: the count, after this one when add.
int Auth_Server_CountCodeMail(Auth_Server* server, const uint8_t id[16], bool add);

// Replies of both sessions: the body starts with the version byte; sent with 1000 ms and one try.
int Auth_Server_CreateReply(vOduSession* session, const ComMessage* request, ComMessage** reply,
                            uint8_t version = 1);                                       // 0, -1
int Auth_Server_SendReply(vOduSession* session, ComMessage* reply);                     // 0, -1 not queued (destroyed)
void Auth_Server_Refuse(vOduSession* session, const ComMessage* request, int8_t code);  // 1, code; Requests only
// A private key goes only to an encrypted sub-session (peer), only locked, and never to a peer
// validated under another key id: a controller gets its own pair back, a peer's public key only.
bool Auth_Server_MayGivePrivateKey(const vOduSession* peer, const ComPrivateKey* key);
// "mtoi" [1][mail] answered [1][result][id when 0]; nothing without a mail. On an instance
// (peer set) a reply that cannot be queued is followed by the error reply -9.
int Auth_Server_MailToIDRequest(Auth_Server* server, vOduSession* session, ComMessage* request,
                                const vOduSession* peer);
// "SearchKey" [1][kind][text] answered [1][0][image]; nothing when it fails. peer NULL: the main session.
int Auth_Server_SearchKeyRequest(Auth_Server* server, vOduSession* session, ComMessage* request,
                                 const vOduSession* peer);
