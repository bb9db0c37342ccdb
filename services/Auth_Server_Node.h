#pragma once
// One account node of the authentication server (a user, group, application,
// network, device or server) with its node file, its credentials and login
// challenges, and its links in the node graph. The node store
// (services/Auth_Server_Nodes.h) owns every node; a node owns its texts, its
// document copy, its soft and hard keys and its credential record, never the
// nodes it links to. Texts written into files and views are JSON-escaped.
//
// The node file is a hand-formatted JSON text (CR LF, TAB indent, a fixed
// member order) that peers and old controllers read: version 2 is written,
// versions 2 to 4 are read. Secrets (password digest, fingerprint secret)
// live in the credential record "<licenses>/<id>.lic" instead.
#include <cstdint>

#include <jansson.h>

#include "Libs/UUID.h"
#include "Libs/wString.h"
#include "services/Auth_License.h"

struct Auth_Server_Nodes;

enum Auth_Server_Node_Type : uint32_t {
    Auth_Server_Node_Type_Unknown = 0,
    Auth_Server_Node_Type_User = 1,
    Auth_Server_Node_Type_Group = 2,
    Auth_Server_Node_Type_Application = 3,
    Auth_Server_Node_Type_Network = 4,
    Auth_Server_Node_Type_Device = 5,
    Auth_Server_Node_Type_Server = 6,
};
inline constexpr const char* Auth_Server_Node_Type_STR[] = {"unknown", "user",   "group", "application",
                                                            "network", "device", "server"};
inline constexpr const char* Auth_Server_Node_Type_RightsChar[] = {"?", "U", "G", "A", "N", "D", "S"};
static_assert(sizeof(Auth_Server_Node_Type_STR) / sizeof(Auth_Server_Node_Type_STR[0]) == 7);
static_assert(sizeof(Auth_Server_Node_Type_RightsChar) / sizeof(Auth_Server_Node_Type_RightsChar[0]) == 7);

constexpr uint32_t AUTH_NODE_MAX_TYPE = 6;
constexpr uint64_t AUTH_NODE_RESET_MS = 3600000;  // a reset code's life
constexpr uint32_t AUTH_NODE_CHALLENGE_MIN = 36;
constexpr uint32_t AUTH_NODE_PROPOSITION = 40;
constexpr int AUTH_NODE_REPLAY = 32;  // right answers remembered per node

// Why a node's save is pending (m_SaveReason, only logged); 0 up to date.
constexpr uint32_t AUTH_NODE_SAVED = 0;
constexpr uint32_t AUTH_NODE_SAVE_CHANGED = 1;    // reset code set or expired, rights, credentials moved
constexpr uint32_t AUTH_NODE_SAVE_UNLINKED = 3;   // a parent link removed
constexpr uint32_t AUTH_NODE_SAVE_REMAPPED = 4;   // memberOf remapped by an edit, temporary password issued
constexpr uint32_t AUTH_NODE_SAVE_RENAMED = 8;    // an earlier name existed
constexpr uint32_t AUTH_NODE_SAVE_DIFFERS = 9;    // a read found differences, or the node is new
constexpr uint32_t AUTH_NODE_SAVE_PASSWORD = 12;  // a password set

// Where a node's key and fingerprint come from (m_CredentialSource).
constexpr uint8_t AUTH_NODE_CREDENTIALS_LEGACY = 2;  // legacy members of the node file
constexpr uint8_t AUTH_NODE_CREDENTIALS_RECORD = 3;  // the credential record

// A list of pointers in the order they were added; owns only its array.
struct Auth_Server_NodeList {
    void** items;
    uint32_t count;
    uint32_t capacity;
};
int Auth_Server_NodeList_Add(Auth_Server_NodeList* list, void* item);  // 0, -1 no memory
bool Auth_Server_NodeList_Has(const Auth_Server_NodeList* list, const void* item);
void Auth_Server_NodeList_Remove(Auth_Server_NodeList* list, const void* item);  // keeps the order of the rest
void Auth_Server_NodeList_Dispose(Auth_Server_NodeList* list);

struct Auth_Server_Node_SoftKey {
    uuid m_Id;
    wString m_Name;    // "No Name" when none is given
    wString m_Key;     // 32 hex digits of 16 random bytes when none is given
    uint8_t m_Unseen;  // mark while merging
};

struct Auth_Server_Node_HardKey {
    uuid m_Id;         // another node of the store
    uint8_t m_Unseen;  // mark while merging
};

struct Auth_Server_Node {
    Auth_Server_Nodes* m_Store;                // the owning store
    json_t* m_Document;                        // deep copy of the document last read; its "memberOf" is mapped
    uuid m_ResetCode;                          // pending password-reset code; zero when none
    uint64_t m_ResetTimeout;                   // wall-clock ms of its expiry; 0 when none
    uint32_t m_Type;                           // Auth_Server_Node_Type
    uint8_t m_Hash1[20];                       // SHA-1 login hash; valid only while m_LegacyKey is set
    uint8_t m_Hash512[64];                     // SHA-512 login hash; valid only while the record holds a key
    uint8_t m_LegacyKey[20];                   // "key" of a node file from before the credential record
    uint8_t m_Public;                          // the node is public
    uint8_t m_Locked;                          // the file is never deleted
    uint8_t m_Mark;                            // scratch mark of the memberOf mapping
    uint8_t m_MustSetPWD;                      // the account must choose a new password
    uint32_t m_SaveReason;                     // AUTH_NODE_SAVED, or AUTH_NODE_SAVE_* why a save is pending
    wString m_Path;                            // the node file
    wString m_Name, m_Mail, m_Phone;           // m_Mail kept in lower case
    wString m_Rights;                          // "%s-%s#%s;" entries
    wString m_LegacyFingerprint;               // "fingerprint" of a node file from before the credential record
    uint32_t m_FingerprintType;                // 0..6, written as "fpType"; 1 for a new node
    uint8_t m_CredentialSource;                // AUTH_NODE_CREDENTIALS_*
    uint64_t m_NextWork;                       // scheduler ms of the next step
    uint64_t m_LastSeen;                       // ms since 1970
    Auth_Server_NodeList m_MemberOf;           // Auth_Server_Node*, parents
    Auth_Server_NodeList m_Members;            // Auth_Server_Node*, children
    Auth_Server_NodeList m_SoftKeys;           // Auth_Server_Node_SoftKey*, owned
    Auth_Server_NodeList m_HardKeys;           // Auth_Server_Node_HardKey*, owned
    Auth_License m_License;                    // the credential record; its id is the node's id
    uint8_t m_Answered[AUTH_NODE_REPLAY][20];  // SHA-1 of the last challenges answered right
    uint32_t m_AnsweredNext;                   // where the next one goes
};

const char* Auth_Server_Node_Id(const Auth_Server_Node* node);  // the id text

// Record and file.
int Auth_Server_Node_Initialize(Auth_Server_Nodes* store, const char* idText, Auth_Server_Node** node);  // 0, -1
int Auth_Server_Node_Load(Auth_Server_Node* node, const char* path);  // 0, -1 no parse or unsupported version
int Auth_Server_Node_Read(Auth_Server_Node* node, const json_t* document, int mode);  // mode 1 load, 0 edit; 0, -1
int Auth_Server_Node_Edit(Auth_Server_Node* node, const json_t* document);            // 0, or the read's result
int Auth_Server_Node_SetName(Auth_Server_Node* node, const char* name);               // 0
int Auth_Server_Node_Format(const Auth_Server_Node* node, wString* text);             // the file text: 0, -1
int Auth_Server_Node_Save(Auth_Server_Node* node);  // 0, -1 no text, or the write's negative result
void Auth_Server_Node_Work(Auth_Server_Node* node, uint64_t now);
int Auth_Server_Node_GetData(Auth_Server_Node* node, wString* text);  // the client view: 0, -1
int Auth_Server_Node_Remove(Auth_Server_Node* node);                  // 0, -1 locked or not deleted
void Auth_Server_Node_Dispose(Auth_Server_Node* node, int unlink);

int Auth_Server_Node_GetSoftKey(Auth_Server_Node* node, const char* idText,
                                Auth_Server_Node_SoftKey** key);  // 0, 1, -1
int Auth_Server_Node_AddSoftKey(Auth_Server_Node* node, const char* name, const char* idText, const char* keyText,
                                Auth_Server_Node_SoftKey** key);  // 0, -1 no memory, -2 id not 36 long
int Auth_Server_Node_EditSoftKey(Auth_Server_Node* node, Auth_Server_Node_SoftKey* key, const char* name,
                                 const char* keyText);  // 2 key changed, 1 name changed, 0 nothing
void Auth_Server_Node_RemoveSoftKey(Auth_Server_Node* node, Auth_Server_Node_SoftKey* key, const char* idText);
int Auth_Server_Node_GetHardKey(Auth_Server_Node* node, const char* idText, Auth_Server_Node_HardKey** key);  // 0, 1
int Auth_Server_Node_AddHardKey(Auth_Server_Node* node, const char* idText,
                                Auth_Server_Node_HardKey** key);  // 0, -1, -2
void Auth_Server_Node_RemoveHardKey(Auth_Server_Node* node, Auth_Server_Node_HardKey* key, const char* idText);
int Auth_Server_Node_GetHardKeyNode(Auth_Server_Node* node, const char* idText, Auth_Server_Node** found);  // 0, 1, 2

// Credentials and challenges.
int Auth_Server_Node_GenerateHash(Auth_Server_Node* node);  // 0, -1
int Auth_Server_Node_UpdateLicense(Auth_Server_Node* node);
int Auth_Server_Node_SetUserPassword(Auth_Server_Node* node, const char* password);  // 0, -1
// A temporary password of 6 base32 characters into text (7 bytes): 0, -1.
int Auth_Server_Node_GenerateUserKey(Auth_Server_Node* node, char* text);
int Auth_Server_Node_SetLicenseData(Auth_Server_Node* node, const uint8_t* key, int keyLength,
                                    const uint8_t* fingerprint, int fingerprintLength);  // 0, -1 too long, -2 not saved
int Auth_Server_Node_SetLicense(Auth_Server_Node* node, const Auth_License* record);     // 0, -1
int Auth_Server_Node_SaveLicense(Auth_Server_Node* node);                                // 0, -1
// 0 right; 1 wrong, NULL challenge, no secret, or answered before; 2 NULL
// proposition; 3 challenge under 36; 5 proposition not 40 characters.
int Auth_Server_Node_CheckChallenge(Auth_Server_Node* node, const char* challenge, const char* proposition);
// Account mails go to the account first, then a copy with the password or
// code masked to the Administrator; -1 without a mail server, an
// Administrator node or (for reset links) the front-end host of the store.
// A temporary password mailed: 0, or the negative result of making or mailing it.
int Auth_Server_Node_ResetPassword(Auth_Server_Node* node, const char* creator, const char* address,
                                   int clearFingerprint);
// A reset link to the store's front-end host and a code valid for an hour: 0, -1.
int Auth_Server_Node_UserResetPassword(Auth_Server_Node* node);
int Auth_Server_Node_SendUserPasswordMail(Auth_Server_Node* node, const char* creator, const char* address,
                                          const char* password, int created);  // 0, -1

// Graph, paths and rights.
int Auth_Server_Node_SetMemberOf(Auth_Server_Node* node, Auth_Server_Node* parent);     // 0, 1 already
int Auth_Server_Node_SetMember(Auth_Server_Node* node, Auth_Server_Node* child);        // 0, 1 already
int Auth_Server_Node_RemoveMemberOf(Auth_Server_Node* node, Auth_Server_Node* parent);  // 0, 1 not linked
int Auth_Server_Node_RemoveMember(Auth_Server_Node* node, Auth_Server_Node* child);     // 0, 1 not linked
int Auth_Server_Node_GetMemberOf(Auth_Server_Node* node, const char* idText, Auth_Server_Node** parent);  // 0, -1
int Auth_Server_Node_GetMember(Auth_Server_Node* node, const char* idText, Auth_Server_Node** child);     // 0, -1
// 0 nothing changed, 1 a link added, 2 a link removed, 3 moved under the master node.
int Auth_Server_Node_MapMemberOf(Auth_Server_Node* node);
int Auth_Server_Node_AllNodesLoaded(Auth_Server_Node* node);
int Auth_Server_Node_GetNodeByName(Auth_Server_Node* node, const char* name, int length, Auth_Server_Node** child);
int Auth_Server_Node_CreateSimpleNode(Auth_Server_Node* parent, uint32_t type, const char* idText, const char* name,
                                      Auth_Server_Node** node);
// 0 found or made, 1 path starts with "/", -1 a deeper step failed, -2 no node made, -3 length 0.
int Auth_Server_Node_CreatePath(Auth_Server_Node* node, const char* path, int length, Auth_Server_Node** found);
int Auth_Server_Node_GetNodes(Auth_Server_Node* node, Auth_Server_NodeList* list, int downward, int upward);
// Mode 0 and 2 search the connected graph, mode 1 the ancestors and their children: 0, 1 none, -1 no out pointer.
int Auth_Server_Node_GetNode(Auth_Server_Node* node, const char* idText, int mode, Auth_Server_Node** found);
int Auth_Server_Node_SetRights(Auth_Server_Node* node, const char* text);                                    // 0, -1
int Auth_Server_Node_AddNodeToRights(Auth_Server_Node* node, Auth_Server_Node* other, const char* letters);  // 0, -1
int Auth_Server_Node_GetRights(Auth_Server_Node* node, wString* text);                                       // 0

// Appends text (length bytes) JSON-escaped, without quotes: 0, -1 no memory.
int Auth_AppendJSONText(wString* out, const char* text, uint32_t length);
// A fresh version 4 UUID from the system's cryptographic random source.
void Auth_RandomUUID(uuid* id);
