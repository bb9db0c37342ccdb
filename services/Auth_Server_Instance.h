#pragma once
// One client of the authentication server, served on the encrypted sub-session
// the client spawned on the server's "STRING(Auth)" session: key pairs fetched
// and uploaded, mails and ids looked up, account ids issued, verification codes
// mailed and checked, mails relayed to the web OS's mail gateway. The server
// owns its instances; an instance borrows its sub-session, which may go first.
// What a request may do depends on what the sub-session's peer proved: its
// signed "Encrypt" validates it under one key id (m_RemoteValidated).
#include <cstdint>

struct Auth_Server;
struct ComMessage;
struct ComPrivateKey;
struct ComPublicKey;
struct EventHook;
struct EventHooks;
struct HTTPClient;
struct json_t;
struct vOduSession;

struct Auth_Server_Instance {
    Auth_Server* server;
    vOduSession* session;  // the encrypted sub-session; NULL once it is disposed
    EventHook* hook;       // on the sub-session's events
};

int Auth_Server_Instance_InitializePtr(Auth_Server* server, vOduSession* session,
                                       Auth_Server_Instance** out);  // 0, -1 no memory, -2 set-up failed
int Auth_Server_Instance_Initialize(Auth_Server_Instance* instance, Auth_Server* server,
                                    vOduSession* session);                                                  // 0, -2
int Auth_Server_Instance_SessionEvent(EventHooks* hooks, uint32_t event, EventHook* hook, void* argument);  // 0
int Auth_Server_Instance_Work(Auth_Server_Instance* instance);  // 1 the sub-session is gone, else 0
void Auth_Server_Instance_Dispose(Auth_Server_Instance* instance);
void Auth_Server_Instance_DisposePtr(Auth_Server_Instance** instance);

// The sub-session's handlers (user: the instance). No JSON request is answered.
int Auth_Server_Instance_JSONMessageReceived(void* instance, ComMessage* message, json_t* params, json_t** data,
                                             uint64_t now);
int Auth_Server_Instance_MessageReceived(void* instance, ComMessage* message, uint64_t now);

// Stores an uploaded pair: 0; -5 unlocked private key, -6 ids differ, -7 unsigned without mail, -8/-10
// the code mail failed (known/new mail), -9 the id is not free for that mail, -11 self-signed, -12 not
// signed by the server or the peer is not validated under that id, -13/-14 a file cannot be saved.
int Auth_Server_Instance_SetKey(Auth_Server_Instance* instance, ComPrivateKey* privateKey, ComPublicKey* publicKey);
// Mails a fresh code for id (reset 1: the reset link, 0: the welcome text) and then stores it in place
// of the pending one: 0; -1 the code cannot be stored, -2 no gateway or HTTP client, -3/-4 the mail
// cannot be built, -5 not started, -6 id had its AUTH_SERVER_CODE_MAILS within the hour. A code whose
// mail did not start is never stored.
int Auth_Server_Instance_GenerateSecret(Auth_Server_Instance* instance, const uint8_t id[16], const char* mail,
                                        int reset);
// 0 the pair of id is signed and moved to "signed"; 1 wrong code; -1 no code; -2..-5 the unsigned pair
// cannot be read; -6/-7 it cannot be signed; -8/-9 the signed pair cannot be stored (the old one stays).
int Auth_Server_Instance_ValidateSecret(Auth_Server_Instance* instance, const uint8_t id[16], const char* code);
// POSTs {"to", "subject", "body"} to the server's mail gateway (logged with its text when logText):
// 0 started; -2 no gateway or HTTP client, -3 not built, -4 not rendered, -5 not started.
int Auth_Server_Instance_PostMail(Auth_Server* server, const char* to, const char* subject, const char* body,
                                  bool logText);
// The gateway requests' status callback: releases the HTTP client once the request has ended.
int Auth_Server_Instance_Status(HTTPClient* client, int status, void* data, void* user);

// Gateway requests started and not yet ended (the tests and the benchmark wait on it).
extern int g_Auth_Server_MailsInFlight;
