// The node record, its file (hand-formatted version 2, versions 2 to 4 read),
// the read with change detection, soft and hard keys, the client view and
// the node's step. Credentials are in Auth_Server_NodeCredentials.cpp, links
// and rights in Auth_Server_NodeGraph.cpp.
#include "services/Auth_Server_Node.h"

#include <bsd/stdlib.h>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/HexBase64.h"
#include "Libs/JSON/JSON.h"
#include "Libs/Path.h"
#include "Libs/Secret.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "services/Auth_Server_Nodes.h"

namespace {

constexpr const char* kNoName = "No name";
constexpr const char* kNoKeyName = "No Name";  // soft keys: the other case, as stored files have it

const char* Text(const json_t* document, const char* name)
{
    const json_t* v = json_object_get(document, name);
    return json_is_string(v) ? json_string_value(v) : nullptr;
}

bool Unsigned(const json_t* document, const char* name, uint64_t* out)
{
    const json_t* v = json_object_get(document, name);
    if (!json_is_integer(v) || json_integer_value(v) < 0)
        return false;
    *out = uint64_t(json_integer_value(v));
    return true;
}

bool Same(const wString* s, const char* text) { return strcmp(s->text ? s->text : "", text) == 0; }

int Put(wString* s, const char* text)
{
    wString_Clear(s);
    return wString_Append(s, text, int(strlen(text)));
}

// Appends "text" quoted and escaped.
int Quoted(wString* out, const wString& s)
{
    return wString_Append(out, "\"", 1) || Auth_AppendJSONText(out, s.text ? s.text : "", s.length) ||
                   wString_Append(out, "\"", 1)
               ? -1
               : 0;
}

int Raw(wString* out, const char* text) { return wString_Append(out, text, int(strlen(text))) ? -1 : 0; }

void ClearReset(Auth_Server_Node* n)
{
    uuid_Clear(&n->m_ResetCode);
    uuid_Update(&n->m_ResetCode);
    n->m_ResetTimeout = 0;
}

void DisposeSoftKey(Auth_Server_Node_SoftKey* k)
{
    if (!k)
        return;
    if (k->m_Key.buffer)
        Secret_Wipe(k->m_Key.buffer, k->m_Key.capacity);
    wString_Dispose(&k->m_Name);
    wString_Dispose(&k->m_Key);
    WAllocator_Free(k);
}

// The merge of "softKeys": true when it changed something.
bool ReadSoftKeys(Auth_Server_Node* n, const json_t* array)
{
    bool changed = false;
    for (uint32_t i = 0; i < n->m_SoftKeys.count; i++)
        ((Auth_Server_Node_SoftKey*)n->m_SoftKeys.items[i])->m_Unseen = 1;
    for (size_t i = 0; i < json_array_size(array); i++) {
        const json_t* e = json_array_get(array, i);
        auto nonEmpty = [&](const char* name) {
            const char* t = Text(e, name);
            return t && *t ? t : nullptr;
        };
        const char *name = nonEmpty("name"), *id = nonEmpty("uuid"), *key = nonEmpty("key");
        Auth_Server_Node_SoftKey* k = nullptr;
        if (id && Auth_Server_Node_GetSoftKey(n, id, &k) == 0) {
            k->m_Unseen = 0;
            changed |= Auth_Server_Node_EditSoftKey(n, k, name, key) != 0;
        } else if (Auth_Server_Node_AddSoftKey(n, name, id, key, &k) == 0) {
            changed = true;
        }
    }
    for (uint32_t i = n->m_SoftKeys.count; i-- > 0;) {
        auto* k = (Auth_Server_Node_SoftKey*)n->m_SoftKeys.items[i];
        if (k->m_Unseen) {
            Auth_Server_Node_RemoveSoftKey(n, k, nullptr);
            changed = true;
        }
    }
    return changed;
}

bool ReadHardKeys(Auth_Server_Node* n, const json_t* array)
{
    bool changed = false;
    for (uint32_t i = 0; i < n->m_HardKeys.count; i++)
        ((Auth_Server_Node_HardKey*)n->m_HardKeys.items[i])->m_Unseen = 1;
    for (size_t i = 0; i < json_array_size(array); i++) {
        const json_t* e = json_array_get(array, i);
        if (!json_is_string(e)) {
            wrintf("Failed to read hardkey from node %s! uuid == NULL\r\n", Auth_Server_Node_Id(n));
            continue;
        }
        Auth_Server_Node_HardKey* k;
        if (Auth_Server_Node_GetHardKey(n, json_string_value(e), &k) == 0)
            k->m_Unseen = 0;
        else if (Auth_Server_Node_AddHardKey(n, json_string_value(e), &k) == 0)
            changed = true;
    }
    for (uint32_t i = n->m_HardKeys.count; i-- > 0;) {
        auto* k = (Auth_Server_Node_HardKey*)n->m_HardKeys.items[i];
        if (k->m_Unseen) {
            Auth_Server_Node_RemoveHardKey(n, k, nullptr);
            changed = true;
        }
    }
    return changed;
}

// The steps of Auth_Server_Node_Read. Each returns whether it noted a
// change: in load mode (a node file) only what the next save must repair, in
// edit mode (a client's document) every difference it accepted; what a
// client may not change is ignored.

// "type": an unknown type reads as 0 from a file.
bool ReadType(Auth_Server_Node* n, const json_t* document, bool load)
{
    uint64_t type;
    if (!Unsigned(document, "type", &type))
        return false;
    if (type > AUTH_NODE_MAX_TYPE) {
        if (load)
            n->m_Type = 0;
        return load;
    }
    if (type == n->m_Type)
        return false;
    n->m_Type = uint32_t(type);
    return !load;
}

// "name": a file without one reads as "No name"; a client cannot clear it.
bool ReadName(Auth_Server_Node* n, const json_t* document, bool load)
{
    const char* name = Text(document, "name");
    if (!name || !*name) {
        if (load)
            Auth_Server_Node_SetName(n, kNoName);
        return load;
    }
    if (Same(&n->m_Name, name))
        return false;
    Auth_Server_Node_SetName(n, name);
    return !load;
}

// "mail", "phone", "rights": missing from a file they read as empty.
bool ReadTexts(Auth_Server_Node* n, const json_t* document, bool load)
{
    struct {
        const char* member;
        wString* text;
    } texts[] = {{"mail", &n->m_Mail}, {"phone", &n->m_Phone}, {"rights", &n->m_Rights}};
    bool changed = false;
    for (auto& t : texts) {
        const char* value = Text(document, t.member);
        if (!value) {
            if (load)
                wString_Clear(t.text);
            changed |= load;
        } else if (!Same(t.text, value)) {
            Put(t.text, value);
            changed |= !load;
        }
    }
    return changed;
}

// A pending reset from a file: dropped when incomplete, not a code, all zero or expired.
bool ReadReset(Auth_Server_Node* n, const json_t* reset)
{
    if (!reset)
        return false;
    uint64_t timeout;
    const char* code = Text(reset, "code");
    if (!Unsigned(reset, "timeout", &timeout) || !code) {
        ClearReset(n);
        return true;
    }
    n->m_ResetTimeout = timeout * 1000;
    const bool dropped = uuid_Parse(&n->m_ResetCode, code) != 0 || uuid_IsEmpty(n->m_ResetCode.bytes) ||
                         n->m_ResetTimeout <= SystemTimeMS(nullptr);
    if (dropped)
        ClearReset(n);
    uuid_Update(&n->m_ResetCode);
    return dropped;
}

// The members only a node file carries, which no client sets.
bool ReadFileMembers(Auth_Server_Node* n, const json_t* document)
{
    bool changed = false;
    const json_t* must = json_object_get(document, "mustSetPWD");
    if (json_is_true(must))
        n->m_MustSetPWD = 1;
    else if (json_is_false(must))
        changed = true;  // the next save drops the member
    if (n->m_MustSetPWD)
        wrintf("%s must select a new password\r\n", n->m_Name.text);

    // Read back, so the protection against deletion holds across a restart.
    n->m_Locked = json_is_true(json_object_get(document, "locked")) ? 1 : 0;

    const json_t* pub = json_object_get(document, "public");
    if (pub)
        n->m_Public = json_is_true(pub) ? 1 : 0;
    changed |= ReadReset(n, json_object_get(document, "reset"));
    if (!Unsigned(document, "lastSeen", &n->m_LastSeen))
        n->m_LastSeen = 0;

    // The file's own credentials count only while there is no credential record.
    Secret_Wipe(n->m_LegacyKey);
    wString_Clear(&n->m_LegacyFingerprint);
    if (n->m_CredentialSource == AUTH_NODE_CREDENTIALS_LEGACY) {
        const char* key = Text(document, "key");
        if (key)
            hex_parse(key, 0, n->m_LegacyKey, 20);
        const char* fingerprint = Text(document, "fingerprint");
        if (fingerprint)
            Put(&n->m_LegacyFingerprint, fingerprint);
    }
    if (json_object_get(document, "fingerprintType"))
        changed = true;  // written back as "fpType"
    return changed;
}

// "softKeys" and "hardKeys", each merged when it is an array.
bool ReadKeys(Auth_Server_Node* n, const json_t* document)
{
    bool changed = false;
    const json_t* soft = json_object_get(document, "softKeys");
    if (json_is_array(soft))
        changed |= ReadSoftKeys(n, soft);
    const json_t* hard = json_object_get(document, "hardKeys");
    if (json_is_array(hard))
        changed |= ReadHardKeys(n, hard);
    return changed;
}

// "fingerprintType", else "fpType": missing or unknown in a file it reads as
// 1. A client's new type voids the fingerprints taken under the old one.
bool ReadFingerprintType(Auth_Server_Node* n, const json_t* document, bool load)
{
    uint64_t type;
    if (!Unsigned(document, "fingerprintType", &type) && !Unsigned(document, "fpType", &type)) {
        if (load)
            n->m_FingerprintType = 1;
        return load;
    }
    if (type == n->m_FingerprintType)
        return false;
    if (type > AUTH_NODE_MAX_TYPE) {
        if (load)
            n->m_FingerprintType = 1;
        return load;
    }
    n->m_FingerprintType = uint32_t(type);
    if (load)
        return false;
    wString_Clear(&n->m_LegacyFingerprint);
    if (n->m_License.hasKey || n->m_License.hasFingerprint) {
        Auth_License_ClearFingerprint(&n->m_License);
        Auth_Server_Node_SaveLicense(n);
    }
    return true;
}

// Writes the file text at mode 0600 through the atomic writer: 0, -2 cannot create, -3 write.
int WriteFile(const char* path, const wString* text)
{
    File_AtomicWriter writer;
    if (File_AtomicWriter_OpenMode(&writer, Folder_GetFullPath(path), 0600) != 0)
        return -2;
    if (fwrite(text->text, 1, text->length, writer.file) != text->length) {
        File_AtomicWriter_Abort(&writer);
        return -3;
    }
    return File_AtomicWriter_Commit(&writer) == 0 ? 0 : -3;
}

}  // namespace

int Auth_Server_NodeList_Add(Auth_Server_NodeList* l, void* item)
{
    if (l->count == l->capacity) {
        uint32_t capacity = l->capacity ? l->capacity * 2 : 4;
        if (WAllocator_Realloc((void**)&l->items, uint32_t(l->capacity * sizeof(void*)),
                               uint32_t(capacity * sizeof(void*))) != 0)
            return -1;
        l->capacity = capacity;
    }
    l->items[l->count++] = item;
    return 0;
}

bool Auth_Server_NodeList_Has(const Auth_Server_NodeList* l, const void* item)
{
    for (uint32_t i = 0; i < l->count; i++)
        if (l->items[i] == item)
            return true;
    return false;
}

void Auth_Server_NodeList_Remove(Auth_Server_NodeList* l, const void* item)
{
    for (uint32_t i = 0; i < l->count; i++)
        if (l->items[i] == item) {
            memmove(l->items + i, l->items + i + 1, (l->count - i - 1) * sizeof(void*));
            l->count--;
            return;
        }
}

void Auth_Server_NodeList_Dispose(Auth_Server_NodeList* l)
{
    WAllocator_Free(l->items);
    *l = {};
}

int Auth_AppendJSONText(wString* out, const char* text, uint32_t length)
{
    static constexpr char digits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        char e = c == '"'    ? '"'
                 : c == '\\' ? '\\'
                 : c == '\n' ? 'n'
                 : c == '\r' ? 'r'
                 : c == '\t' ? 't'
                 : c == '\b' ? 'b'
                 : c == '\f' ? 'f'
                 : c < 0x20  ? 'u'
                             : 0;
        int r;
        if (!e) {
            r = wString_Append(out, text + i, 1);
        } else if (e != 'u') {
            char pair[2] = {'\\', e};
            r = wString_Append(out, pair, 2);
        } else {
            char u[6] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 15]};
            r = wString_Append(out, u, 6);
        }
        if (r != 0)
            return -1;
    }
    return 0;
}

void Auth_RandomUUID(uuid* id)
{
    arc4random_buf(id->bytes, 16);
    id->bytes[6] = uint8_t((id->bytes[6] & 0x0f) | 0x40);
    id->bytes[8] = uint8_t((id->bytes[8] & 0x3f) | 0x80);
    uuid_Update(id);
}

const char* Auth_Server_Node_Id(const Auth_Server_Node* n) { return n->m_License.id.string; }

int Auth_Server_Node_Initialize(Auth_Server_Nodes* store, const char* idText, Auth_Server_Node** out)
{
    auto* n = (Auth_Server_Node*)WAllocator_Calloc(sizeof(Auth_Server_Node));
    if (!n)
        return -1;
    n->m_Store = store;
    ClearReset(n);
    wString* texts[] = {&n->m_Path, &n->m_Name, &n->m_Mail, &n->m_Phone, &n->m_Rights, &n->m_LegacyFingerprint};
    for (wString* t : texts)
        if (wString_Initialize(t, 32) != 0) {
            Auth_Server_Node_Dispose(n, 0);
            return -1;
        }
    n->m_FingerprintType = 1;
    n->m_CredentialSource = AUTH_NODE_CREDENTIALS_LEGACY;
    Auth_License_Initialize(&n->m_License, idText, 1);
    if (store && idText) {
        char path[1024];
        snprintf(path, sizeof path, "%s/%s.lic", store->licensesFolder.text, idText);
        if (Auth_License_ReadFromFile(&n->m_License, path) == 0)
            n->m_CredentialSource = AUTH_NODE_CREDENTIALS_RECORD;
        else
            Auth_License_Initialize(&n->m_License, idText, 1);
    }
    *out = n;
    return 0;
}

int Auth_Server_Node_Load(Auth_Server_Node* n, const char* path)
{
    Put(&n->m_Path, path);
    json_error_t error;
    json_t* document = json_load_file(Folder_GetFullPath(path), 0, &error);
    if (!document) {
        wrintf("Failed to parse \"%s\" node! %s\r\n", path, error.text);
        return -1;
    }
    int r = Auth_Server_Node_Read(n, document, 1);
    json_decref(document);
    return r;
}

int Auth_Server_Node_Read(Auth_Server_Node* n, const json_t* document, int mode)
{
    const bool load = mode == 1;
    json_decref(n->m_Document);
    n->m_Document = json_deep_copy(document);
    uint64_t version;
    if (!Unsigned(document, "version", &version) || version < 2 || version > 4)
        return -1;
    bool changed = ReadType(n, document, load);
    changed |= ReadName(n, document, load);
    changed |= ReadTexts(n, document, load);
    if (load)
        changed |= ReadFileMembers(n, document);
    changed |= ReadKeys(n, document) && !load;
    changed |= ReadFingerprintType(n, document, load);
    if (wString_toLower(&n->m_Mail) > 0) {
        wrintf("Mail to \"%s\" is changed to lower case \"%s\"!\r\n", n->m_Name.text, n->m_Mail.text);
        changed = true;
    }
    if (changed)
        n->m_SaveReason = AUTH_NODE_SAVE_DIFFERS;
    Auth_Server_Node_GenerateHash(n);
    return 0;
}

int Auth_Server_Node_Edit(Auth_Server_Node* n, const json_t* document)
{
    int r = Auth_Server_Node_Read(n, document, 0);
    if (r != 0)
        return r;
    if (Auth_Server_Node_MapMemberOf(n) != 0)
        n->m_SaveReason = AUTH_NODE_SAVE_REMAPPED;
    return 0;
}

int Auth_Server_Node_SetName(Auth_Server_Node* n, const char* name)
{
    if (Same(&n->m_Name, name))
        return 0;
    if (n->m_Name.length)
        n->m_SaveReason = AUTH_NODE_SAVE_RENAMED;
    Put(&n->m_Name, name);
    Auth_Server_Node_GenerateHash(n);
    return 0;
}

int Auth_Server_Node_Format(const Auth_Server_Node* n, wString* s)
{
    if (wString_sprintf(s, "{\r\n\t\"version\": %u,\r\n\t\"type\": %u,\r\n\t\"locked\": %s,\r\n\t\"name\": ", 2u,
                        n->m_Type, n->m_Locked ? "true" : "false") < 0 ||
        Quoted(s, n->m_Name) || Raw(s, ",\r\n\t\"mail\": ") || Quoted(s, n->m_Mail) || Raw(s, ",\r\n\t\"phone\": ") ||
        Quoted(s, n->m_Phone) || Raw(s, ",\r\n\t\"rights\": ") || Quoted(s, n->m_Rights) ||
        wString_sprintf(s, ",\r\n\t\"lastSeen\": %" PRIu64 "%s%s", n->m_LastSeen,
                        n->m_MustSetPWD ? ",\r\n\t\"mustSetPWD\": true" : "",
                        n->m_Public ? ",\r\n\t\"public\": true" : "") < 0)
        return -1;
    if (!uuid_IsEmpty(n->m_ResetCode.bytes) && SystemTimeMS(nullptr) < n->m_ResetTimeout &&
        wString_sprintf(s, ",\r\n\t\"reset\":{\r\n\t\t\"timeout\":%" PRIu64 ",\r\n\t\t\"code\":\"%s\"\r\n\t}",
                        n->m_ResetTimeout / 1000, n->m_ResetCode.string) < 0)
        return -1;
    for (uint32_t i = 0; i < n->m_MemberOf.count; i++)
        if (wString_sprintf(s, "%s\"%s\"%s", i == 0 ? ",\r\n\t\"memberOf\": [" : "",
                            Auth_Server_Node_Id((Auth_Server_Node*)n->m_MemberOf.items[i]),
                            i + 1 < n->m_MemberOf.count ? "," : "]") < 0)
            return -1;
    if (wString_sprintf(s, ",\r\n\t\"fpType\": %u", n->m_FingerprintType) < 0)
        return -1;
    if (n->m_CredentialSource == AUTH_NODE_CREDENTIALS_LEGACY &&
        (Raw(s, ",\r\n\t\"key\": \"") || wString_AppendAsHex(s, n->m_LegacyKey, 20) != 0 ||
         Raw(s, "\",\r\n\t\"fingerprint\": ") || Quoted(s, n->m_LegacyFingerprint)))
        return -1;
    for (uint32_t i = 0; i < n->m_SoftKeys.count; i++) {
        auto* k = (Auth_Server_Node_SoftKey*)n->m_SoftKeys.items[i];
        if (Raw(s, i == 0 ? ",\r\n\t\"softKeys\": [\r\n" : "") || Raw(s, "\t\t{\"name\":") || Quoted(s, k->m_Name) ||
            wString_sprintf(s, ",\"uuid\":\"%s\",\"key\":", k->m_Id.string) < 0 || Quoted(s, k->m_Key) ||
            Raw(s, i + 1 < n->m_SoftKeys.count ? "},\r\n" : "}\r\n\t]"))
            return -1;
    }
    for (uint32_t i = 0; i < n->m_HardKeys.count; i++) {
        auto* k = (Auth_Server_Node_HardKey*)n->m_HardKeys.items[i];
        if (wString_sprintf(s, "%s\t\t\"%s\"%s\r\n", i == 0 ? ",\r\n\t\"hardKeys\":[\r\n" : "", k->m_Id.string,
                            i + 1 < n->m_HardKeys.count ? "," : "\r\n\t]") < 0)
            return -1;
    }
    return Raw(s, "\r\n}");
}

int Auth_Server_Node_Save(Auth_Server_Node* n)
{
    wrintf("Auth_Server_Node_Save(%i): %s (_Node->m_MustSetPWD = %s)\r\n", int(n->m_SaveReason), n->m_Name.text,
           n->m_MustSetPWD ? "True" : "False");
    wString text;
    if (wString_Initialize(&text, 512) != 0)
        return -1;
    int r = Auth_Server_Node_Format(n, &text);
    if (r == 0 && n->m_Path.length == 0)
        r = wString_sprintf(&n->m_Path, "%s/%s", n->m_Store ? n->m_Store->nodesFolder.text : ".",
                            Auth_Server_Node_Id(n)) < 0
                ? -1
                : 0;
    if (r == 0)
        r = WriteFile(n->m_Path.text, &text);
    if (r == 0)
        n->m_SaveReason = AUTH_NODE_SAVED;  // a failed write stays pending and is tried again by the next step
    Secret_Wipe(text.buffer, text.capacity);
    wString_Dispose(&text);
    return r;
}

void Auth_Server_Node_Work(Auth_Server_Node* n, uint64_t now)
{
    if (n->m_FingerprintType != 0) {
        if (now < n->m_NextWork)
            return;
        n->m_NextWork = now + 1000;
    }
    if (n->m_ResetTimeout && (SystemTimeMS(nullptr) >= n->m_ResetTimeout || uuid_IsEmpty(n->m_ResetCode.bytes))) {
        ClearReset(n);
        n->m_SaveReason = AUTH_NODE_SAVE_CHANGED;
    }
    if (n->m_SaveReason)
        Auth_Server_Node_Save(n);
}

int Auth_Server_Node_GetData(Auth_Server_Node* n, wString* s)
{
    if (wString_sprintf(s, "{\"version\":%u,\"uuid\":\"%s\",\"name\":", 2u, Auth_Server_Node_Id(n)) < 0 ||
        Quoted(s, n->m_Name) || Raw(s, ",\"mail\":") || Quoted(s, n->m_Mail) || Raw(s, ",\"phone\":") ||
        Quoted(s, n->m_Phone) || Raw(s, ",\"rights\":") || Quoted(s, n->m_Rights) ||
        wString_sprintf(s, ",\"type\":%u,\"memberOf\":[", n->m_Type) < 0)
        return -1;
    for (uint32_t i = 0; i < n->m_MemberOf.count; i++)
        if (wString_sprintf(s, "\"%s\"%s", Auth_Server_Node_Id((Auth_Server_Node*)n->m_MemberOf.items[i]),
                            i + 1 < n->m_MemberOf.count ? "," : "") < 0)
            return -1;
    if (wString_sprintf(s, "],\"fpType\":%i,\"softKeys\":[", int(n->m_FingerprintType)) < 0)
        return -1;
    for (uint32_t i = 0; i < n->m_SoftKeys.count; i++) {
        auto* k = (Auth_Server_Node_SoftKey*)n->m_SoftKeys.items[i];
        if (wString_sprintf(s, "{\"uuid\":\"%s\",\"name\":", k->m_Id.string) < 0 || Quoted(s, k->m_Name) ||
            Raw(s, i + 1 < n->m_SoftKeys.count ? "}," : "}"))
            return -1;
    }
    if (Raw(s, "],\"hardKeys\":["))
        return -1;
    for (uint32_t i = 0; i < n->m_HardKeys.count; i++) {
        auto* k = (Auth_Server_Node_HardKey*)n->m_HardKeys.items[i];
        Auth_Server_Node* other = nullptr;
        Auth_Server_Node_GetNode(n, k->m_Id.string, 2, &other);
        wString unknown{};
        if (!other && (wString_Initialize(&unknown, 16) != 0 || Put(&unknown, "Unknown name") != 0)) {
            wString_Dispose(&unknown);
            return -1;
        }
        int r = wString_sprintf(s, "{\"uuid\":\"%s\",\"name\":", k->m_Id.string) < 0 ||
                Quoted(s, other ? other->m_Name : unknown) || Raw(s, i + 1 < n->m_HardKeys.count ? "}," : "}");
        wString_Dispose(&unknown);
        if (r)
            return -1;
    }
    return Raw(s, "]}");
}

int Auth_Server_Node_Remove(Auth_Server_Node* n)
{
    if (n->m_Locked)
        return -1;
    int r = unlink(Folder_GetFullPath(n->m_Path.text)) == 0 ? 0 : -1;
    wrintf("Auth_Server_Node_Remove(%s): %s... %i\r\n", Auth_Server_Node_Id(n), n->m_Name.text, r);
    return r;
}

void Auth_Server_Node_Dispose(Auth_Server_Node* n, int unlink)
{
    if (!n)
        return;
    if (unlink == 1) {
        while (n->m_Members.count) {
            auto* child = (Auth_Server_Node*)n->m_Members.items[0];
            Auth_Server_Node_RemoveMember(n, child);
            for (uint32_t i = 0; i < n->m_MemberOf.count; i++)
                Auth_Server_Node_SetMemberOf(child, (Auth_Server_Node*)n->m_MemberOf.items[i]);
        }
        while (n->m_MemberOf.count)
            Auth_Server_Node_RemoveMemberOf(n, (Auth_Server_Node*)n->m_MemberOf.items[0]);
    }
    wString* texts[] = {&n->m_Path, &n->m_Name, &n->m_Mail, &n->m_Phone, &n->m_Rights, &n->m_LegacyFingerprint};
    for (wString* t : texts)
        wString_Dispose(t);
    Auth_Server_NodeList_Dispose(&n->m_MemberOf);
    Auth_Server_NodeList_Dispose(&n->m_Members);
    for (uint32_t i = 0; i < n->m_SoftKeys.count; i++)
        DisposeSoftKey((Auth_Server_Node_SoftKey*)n->m_SoftKeys.items[i]);
    for (uint32_t i = 0; i < n->m_HardKeys.count; i++)
        WAllocator_Free(n->m_HardKeys.items[i]);
    Auth_Server_NodeList_Dispose(&n->m_SoftKeys);
    Auth_Server_NodeList_Dispose(&n->m_HardKeys);
    json_decref(n->m_Document);
    Secret_Wipe(*n);
    WAllocator_Free(n);
}

int Auth_Server_Node_GetSoftKey(Auth_Server_Node* n, const char* idText, Auth_Server_Node_SoftKey** out)
{
    if (!out)
        return -1;
    for (uint32_t i = 0; i < n->m_SoftKeys.count; i++) {
        auto* k = (Auth_Server_Node_SoftKey*)n->m_SoftKeys.items[i];
        if (idText && strcmp(k->m_Id.string, idText) == 0) {
            *out = k;
            return 0;
        }
    }
    return 1;
}

int Auth_Server_Node_AddSoftKey(Auth_Server_Node* n, const char* name, const char* idText, const char* keyText,
                                Auth_Server_Node_SoftKey** out)
{
    if (idText && strlen(idText) != 36)
        return -2;
    auto* k = (Auth_Server_Node_SoftKey*)WAllocator_Calloc(sizeof(Auth_Server_Node_SoftKey));
    if (!k)
        return -1;
    if (idText && uuid_Parse(&k->m_Id, idText) != 0)
        uuid_Clear(&k->m_Id);
    if (!idText)
        Auth_RandomUUID(&k->m_Id);
    uuid_Update(&k->m_Id);
    uint8_t secret[16];
    char hex[33];
    arc4random_buf(secret, sizeof secret);
    hex_toString(secret, 16, hex, sizeof hex);
    Secret_Wipe(secret);
    int r = wString_Initialize(&k->m_Name, 16) | wString_Initialize(&k->m_Key, 33);
    if (r == 0)
        r = Put(&k->m_Name, name && *name ? name : kNoKeyName) | Put(&k->m_Key, keyText && *keyText ? keyText : hex);
    Secret_Wipe(hex);
    if (r != 0 || Auth_Server_NodeList_Add(&n->m_SoftKeys, k) != 0) {
        DisposeSoftKey(k);
        return -1;
    }
    if (out)
        *out = k;
    return 0;
}

int Auth_Server_Node_EditSoftKey(Auth_Server_Node*, Auth_Server_Node_SoftKey* k, const char* name, const char* keyText)
{
    int r = 0;
    if (name && *name && !Same(&k->m_Name, name)) {
        Put(&k->m_Name, name);
        r = 1;
    }
    if (keyText && *keyText && !Same(&k->m_Key, keyText)) {
        Put(&k->m_Key, keyText);
        r = 2;
    }
    return r;
}

void Auth_Server_Node_RemoveSoftKey(Auth_Server_Node* n, Auth_Server_Node_SoftKey* k, const char* idText)
{
    if (!k && Auth_Server_Node_GetSoftKey(n, idText, &k) != 0)
        return;
    Auth_Server_NodeList_Remove(&n->m_SoftKeys, k);
    DisposeSoftKey(k);
}

// By the id the text reads as, as Add takes it: two spellings of one id (case,
// text after it) are one key, never two.
int Auth_Server_Node_GetHardKey(Auth_Server_Node* n, const char* idText, Auth_Server_Node_HardKey** out)
{
    uuid id;
    if (!idText || uuid_Parse(&id, idText) != 0)
        return 1;
    for (uint32_t i = 0; i < n->m_HardKeys.count; i++) {
        auto* k = (Auth_Server_Node_HardKey*)n->m_HardKeys.items[i];
        if (uuid_Compare(k->m_Id.bytes, id.bytes) == 0) {
            if (out)
                *out = k;
            return 0;
        }
    }
    return 1;
}

int Auth_Server_Node_AddHardKey(Auth_Server_Node* n, const char* idText, Auth_Server_Node_HardKey** out)
{
    uuid id;
    if (!idText || uuid_Parse(&id, idText) != 0)
        return -2;
    auto* k = (Auth_Server_Node_HardKey*)WAllocator_Calloc(sizeof(Auth_Server_Node_HardKey));
    if (!k)
        return -1;
    uuid_Set(&k->m_Id, id.bytes);
    if (Auth_Server_NodeList_Add(&n->m_HardKeys, k) != 0) {
        WAllocator_Free(k);
        return -1;
    }
    if (out)
        *out = k;
    return 0;
}

void Auth_Server_Node_RemoveHardKey(Auth_Server_Node* n, Auth_Server_Node_HardKey* k, const char* idText)
{
    if (!k && Auth_Server_Node_GetHardKey(n, idText, &k) != 0)
        return;
    Auth_Server_NodeList_Remove(&n->m_HardKeys, k);
    WAllocator_Free(k);
}

int Auth_Server_Node_GetHardKeyNode(Auth_Server_Node* n, const char* idText, Auth_Server_Node** found)
{
    if (Auth_Server_Node_GetHardKey(n, idText, nullptr) != 0)
        return 2;
    return n->m_Store ? Auth_Server_Nodes_Get(n->m_Store, idText, found) : 1;
}
