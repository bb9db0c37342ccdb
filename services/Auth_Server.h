#pragma once
// The authentication server: account key pairs under its root in "signed"
// (signed by the server) and "unsigned" (awaiting the owner's code), found by
// id or mail. Account ids are 16 random bytes with the kind nibble 9 in the
// high half of byte 6 and a check value in bytes 8 and 9, so that a mistyped
// id is refused before any lookup (a typo check, not a proof). The server owns
// its root text and key records; keys found are the caller's.
#include <cstdint>

#include "services/Auth_Server_Nodes.h"

struct ComPublicKey;
struct ComPrivateKey;
struct StateMachineTask;

// The 8-bit check constant, a build setting: the same for making and checking.
#ifndef AUTH_SERVER_ID_CHECK
#define AUTH_SERVER_ID_CHECK 0x5a
#endif

constexpr uint8_t AUTH_SERVER_ID_KIND = 9;

uint16_t Auth_Server_IDCheck(const uint8_t id[16]);  // the check value bytes 8 and 9 must hold
void Auth_Server_GenerateID(uint8_t out[16]);        // from the system's cryptographic random source
int Auth_Server_ValidateID(const uint8_t id[16]);    // 0 valid, -1 wrong kind nibble, -2 wrong check value

// The server's own key pair in the device key folder: a self-signed root key.
inline constexpr const char* AUTH_SERVER_KEY_ID = "4033336a-6b8c-6bdd-c742-9e6b481b65a1";

struct Auth_Server {
    char* root;                  // owned folder text
    ComPrivateKey* privateKey;   // the server's own pair, owned
    ComPublicKey* publicKey;
    StateMachineTask* task;      // "Auth_Server"
    Auth_Server_Nodes nodes;     // the account node store on "data/nodes"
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
// The id of the first key in folder whose mail is mail: 0 (id copied when not NULL), 1 none, -1 no record.
int Auth_Server_MailToID_Path(Auth_Server* server, const char* mail, uint8_t* id, const char* folder);
// Mode 0 "signed" then "unsigned", 1 "signed", 2 "unsigned": 0 found, 1 not found.
int Auth_Server_MailToID(Auth_Server* server, const char* mail, uint8_t* id, int mode);
// The mail of id's stored public key ("signed", else "unsigned") with its NUL into out:
// 0, -1 no record, -2 it does not fit in size, -3 no such key.
int Auth_Server_IDtoMail(Auth_Server* server, const uint8_t id[16], char* out, int size);
