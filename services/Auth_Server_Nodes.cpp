/*
 * Keeps a server's account nodes in one in-memory array filled from a folder of files, and answers
 * lookups by scanning that array. Initialize must run first: it zeroes the store, makes the
 * folders, sets up mail, loads the files and only then looks for the special nodes among them.
 * After that, Work steps the nodes, called either by the owner or by the task that StartTask
 * creates. Create and Remove change the same array, so a pointer handed out by a lookup belongs to
 * the store and ends with Remove or Dispose.
 */
#include "services/Auth_Server_Nodes.h"

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Libs/Console.h"
#include "Libs/DateTimeMS.h"
#include "Libs/Folder.h"
#include "Libs/Path.h"
#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "services/SMTPClient.h"

namespace {

// The list holds untyped pointers and the index is not checked here, so callers keep i below
// l.count.
Auth_Server_Node* At(const Auth_Server_NodeList& l, uint32_t i) { return (Auth_Server_Node*)l.items[i]; }

int MakeFolder(const char* what, const char* path)
{
    wrintf("Checking presens of %s folder \"%s\"...", what, path);
    if (Folder_CreateRecursive(path) < 0) {
        wrintf("ERROR!\r\n");
        return -1;
    }
    wrintf("OK\r\n");
    return 0;
}

// The smtp setting "host" or "host:port".
int MakeSMTP(Auth_Server_Nodes* s, const char* setting)
{
    // Running without mail is a valid setup: s->smtp stays null and the result is still 0, so
    // Initialize goes on.
    if (!setting || !*setting) {
        wrintf("No mail server is set: account mails are not sent\r\n");
        return 0;
    }
    // The last colon splits the setting: "mail:587" has it at index 4, which gives hostLength 4
    // and port 587. Plain "mail" keeps hostLength -1 and port 25. The text is not cut at the
    // colon, so the length must be passed along with it.
    const char* colon = strrchr(setting, ':');
    uint16_t port = AUTH_SMTP_PORT;
    int hostLength = -1;
    if (colon) {
        port = uint16_t(atoi(colon + 1));
        hostLength = int(colon - setting);
    }
    // No login: the store's server takes mail from the controller without one.
    return SMTPClient_Initialize(setting, hostLength, port, nullptr, 0, nullptr, 0, &s->smtp) == 0 ? 0 : -1;
}

// Looks the special ids up among the loaded nodes, so it has to follow Auth_Server_Nodes_Load. A
// special node that is not found is only logged and its slot stays null; code that uses a slot
// must test it first.
void Identify(Auth_Server_Nodes* s)
{
    struct {
        const char* id;
        Auth_Server_Node** slot;
        const char* name;
    } special[] = {{AUTH_MASTER_NODE, &s->master, "master"},
                   {AUTH_ADMINISTRATOR_NODE, &s->administrator, "Administrator"},
                   {AUTH_PUBLIC_NODE, &s->publicNode, "public"}};
    for (auto& sp : special) {
        if (Auth_Server_Nodes_Get(s, sp.id, sp.slot) == 0)
            wrintf("The %s node has been identified.\r\n", sp.name);
        else
            wrintf("Failed to find %s node!\r\n", sp.name);
    }
    if (s->administrator)
        Auth_Server_Node_GenerateHash(s->administrator);  // its login text is its name
}

}  // namespace

int Auth_Server_Nodes_Initialize(Auth_Server_Nodes* s, const char* folder, const char* smtpHost, const char* webHost)
{
    *s = {};
    // Copied: an endpoint text lives only until the next lookup.
    char smtpSetting[256], webSetting[256];
    // An argument that is given wins over the configured endpoint, even when it is an empty
    // string.
    snprintf(smtpSetting, sizeof smtpSetting, "%s",
             smtpHost ? smtpHost : VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_SMTP));
    snprintf(webSetting, sizeof webSetting, "%s",
             webHost ? webHost : VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_WEBOS));
    smtpHost = smtpSetting;
    webHost = webSetting;
    // The chain stops at the first failing step. The store was zeroed above, so Dispose can then
    // run on strings that were never reached.
    if (wString_Initialize(&s->nodesFolder, 64) || wString_Initialize(&s->licensesFolder, 64) ||
        wString_Initialize(&s->webHost, 32) || wString_Set(&s->nodesFolder, folder) ||
        wString_sprintf(&s->licensesFolder, "%s/licenses", folder) < 0 ||
        wString_Set(&s->webHost, webHost ? webHost : "")) {
        Auth_Server_Nodes_Dispose(s);
        return -5;
    }
    if (MakeFolder("nodes", folder) != 0 || MakeFolder("license", s->licensesFolder.text) != 0) {
        Auth_Server_Nodes_Dispose(s);
        return -5;
    }
    if (MakeSMTP(s, smtpHost) != 0) {
        Auth_Server_Nodes_Dispose(s);
        return -3;
    }
    Auth_Server_Nodes_Load(s);
    // Zero makes the first Work call due at once, whatever the scheduler clock shows.
    s->nextWork = 0;
    Identify(s);
    return 0;
}

int Auth_Server_Nodes_Work(Auth_Server_Nodes* s, uint64_t now)
{
    // With a step of 100 ms, a run at now = 1000 sets nextWork to 1100; a call at 1050 returns 1
    // and a call at 1100 runs the nodes again. The next time counts from now and not from the old
    // due time, so steps missed in a delay are not made up.
    if (now < s->nextWork)
        return 1;
    s->nextWork = now + AUTH_NODES_STEP_MS;
    for (uint32_t i = 0; i < s->nodes.count; i++)
        Auth_Server_Node_Work(At(s->nodes, i), now);
    return 0;
}

int Auth_Server_Nodes_StartTask(Auth_Server_Nodes* s)
{
    // A second call keeps the existing task and returns 0. The task holds the store's address as
    // its context, so the store must not be moved while the task exists.
    if (!s->task)
        s->task = StateMachineWorker_CreateTask(
            s,
            [](StateMachineTask* task, uint64_t now) {
                Auth_Server_Nodes_Work((Auth_Server_Nodes*)task->context, now);
            },
            "Auth_Server_Nodes", "");
    return s->task ? 0 : -1;
}

int Auth_Server_Nodes_Load(Auth_Server_Nodes* s)
{
    DIR* dir = opendir(Folder_GetFullPath(s->nodesFolder.text));
    // A folder that cannot be opened skips the loop and counts as empty: the function still
    // returns 0 and the log shows what the list holds.
    for (struct dirent* e; dir && (e = readdir(dir));) {
        char path[1024];
        snprintf(path, sizeof path, "%s/%s", s->nodesFolder.text, e->d_name);
        struct stat st;
        // Skips "." and ".." as well as the licenses folder, which lies inside the nodes folder.
        if (stat(Folder_GetFullPath(path), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        size_t length = strlen(e->d_name);
        // Names that end in '~' are deleted, not loaded. This comes before the id test, which
        // would otherwise leave them in place as foreign files.
        if (length && e->d_name[length - 1] == '~') {
            wrintf("Removing file: \"%s\"\r\n", path);
            unlink(Folder_GetFullPath(path));
            continue;
        }
        // Only files named by an id are nodes; the zero id means everyone in rights texts.
        uuid id;
        if (!uuid_Validate(e->d_name) || uuid_Parse(&id, e->d_name) != 0 || uuid_IsEmpty(id.bytes)) {
            wrintf("Not a node file, left alone: \"%s\"\r\n", path);
            continue;
        }
        Auth_Server_Node* n;
        if (Auth_Server_Node_Initialize(s, e->d_name, &n) != 0)
            continue;
        // A file that fails to load costs only its own node; the loop goes on with the next entry.
        // The node is disposed here because the list takes ownership only when the add succeeds.
        if (Auth_Server_Node_Load(n, path) != 0 || Auth_Server_NodeList_Add(&s->nodes, n) != 0)
            Auth_Server_Node_Dispose(n, 0);
    }
    if (dir)
        closedir(dir);
    wrintf("%u nodes loaded into memory.\r\n", s->nodes.count);
    // A separate pass, since readdir gives no useful order: a node may be read before the others
    // it has to find, so none is told until the list is complete.
    for (uint32_t i = 0; i < s->nodes.count; i++)
        Auth_Server_Node_AllNodesLoaded(At(s->nodes, i));
    BubbleSortLinkedList(&s->nodes);
    for (uint32_t i = 0; i < s->nodes.count; i++) {
        Auth_Server_Node* n = At(s->nodes, i);
        if (n->m_Type != Auth_Server_Node_Type_User)
            continue;
        DateTimeMS when{};
        // A last-seen time that cannot be converted leaves the date column empty instead of
        // dropping the row.
        const char* date = DateTimeMS_SetEpoch(&when, n->m_LastSeen) == 0 ? when.local_date : "";
        wrintf("%s;%s;%s;%s\r\n", n->m_MemberOf.count ? At(n->m_MemberOf, 0)->m_Name.text : "", n->m_Name.text,
               n->m_Mail.text, date);
    }
    return 0;
}

void BubbleSortLinkedList(Auth_Server_NodeList* l)
{
    // Stable, and linear for the usual case of a list that is almost in order.
    for (uint32_t i = 1; i < l->count; i++) {
        // Insertion sort: the item is lifted out and later entries move up until its place is
        // free. For last-seen values 10, 30, 20 the third step moves 30 to index 2 and puts 20 at
        // index 1. The strict comparison stops at equal values, which keeps their order.
        void* item = l->items[i];
        uint32_t j = i;
        for (; j > 0 && ((Auth_Server_Node*)l->items[j - 1])->m_LastSeen > ((Auth_Server_Node*)item)->m_LastSeen; j--)
            l->items[j] = l->items[j - 1];
        l->items[j] = item;
    }
}

int Auth_Server_Nodes_Create(Auth_Server_Nodes* s, const json_t* document, Auth_Server_Node** out)
{
    // The document's id is optional: a missing or non-string "uuid" leaves text null, and a random
    // id is drawn further down.
    const json_t* v = json_object_get(document, "uuid");
    const char* text = json_is_string(v) ? json_string_value(v) : nullptr;
    uuid id;
    if (text && *text && Auth_Server_Nodes_Get(s, text, nullptr) == 0)
        return 2;
    // The zero id means everyone in rights texts: it is never an account.
    if (!text || uuid_Parse(&id, text) != 0 || !uuid_Validate(text) || uuid_IsEmpty(id.bytes))
        Auth_RandomUUID(&id);
    uuid_Update(&id);
    Auth_Server_Node* n;
    int r = Auth_Server_Node_Initialize(s, id.string, &n);
    if (r != 0) {
        wrintf("Auth_Server_Node_Initialize: %i\r\n", r);
        return -1;
    }
    r = Auth_Server_Node_Read(n, document, 0);
    if (r != 0) {
        wrintf("Auth_Server_Node_Read: %i\r\n", r);
        Auth_Server_Node_Dispose(n, 0);
        return 3;
    }
    // Only the saved state is replaced; a save reason that the read has already set is kept.
    if (n->m_SaveReason == AUTH_NODE_SAVED)
        n->m_SaveReason = AUTH_NODE_SAVE_DIFFERS;  // a new node is written by its next step
    Auth_Server_Node_MapMemberOf(n);
    if (Auth_Server_NodeList_Add(&s->nodes, n) != 0) {
        // Disposal passes 1 once MapMemberOf has run and 0 before that, as in the failed read
        // above. Keep the flag in line with the steps already done.
        Auth_Server_Node_Dispose(n, 1);
        return -1;
    }
    if (out)
        *out = n;
    return 0;
}

int Auth_Server_Nodes_Remove(Auth_Server_Nodes* s, Auth_Server_Node* n)
{
    // Goes first, because a failure here must leave the node listed and usable. Only after success
    // is it taken from the list, cleared from the special slots and freed, so that no slot points
    // at freed memory.
    if (Auth_Server_Node_Remove(n) != 0)
        return -1;
    Auth_Server_NodeList_Remove(&s->nodes, n);
    Auth_Server_Node** special[] = {&s->master, &s->administrator, &s->publicNode};
    for (auto* slot : special)
        if (*slot == n)
            *slot = nullptr;
    Auth_Server_Node_Dispose(n, 1);
    return 0;
}

int Auth_Server_Nodes_Get(Auth_Server_Nodes* s, const char* idText, Auth_Server_Node** out)
{
    // Exact, case-sensitive comparison. A null id ends the loop at once and gives 1, and on a miss
    // *out is not written.
    for (uint32_t i = 0; idText && i < s->nodes.count; i++)
        if (strcmp(Auth_Server_Node_Id(At(s->nodes, i)), idText) == 0) {
            if (out)
                *out = At(s->nodes, i);
            return 0;
        }
    return 1;
}

int Auth_Server_Nodes_LookupByHash(Auth_Server_Nodes* s, const uint8_t* hash, int length, Auth_Server_Node** out)
{
    // The length picks the hash to compare, 20 or 64 bytes; other lengths are a miss before any
    // bytes are read.
    if (!hash || (length != 20 && length != 64))
        return 1;
    static const uint8_t zero[20] = {};
    for (uint32_t i = 0; i < s->nodes.count; i++) {
        Auth_Server_Node* n = At(s->nodes, i);
        // The master and public nodes cannot be found by a login hash. The administrator can,
        // unlike in the lookup by mail.
        if (n == s->master || n == s->publicNode)
            continue;
        // A login hash exists only while its secret does: without a legacy key
        // the SHA-1 hash is a function of the mail alone, without a key there is no password.
        bool match = length == 20 ? memcmp(n->m_LegacyKey, zero, 20) != 0 && memcmp(n->m_Hash1, hash, 20) == 0
                                  : n->m_License.hasKey && memcmp(n->m_Hash512, hash, 64) == 0;
        if (match) {
            if (out)
                *out = n;
            return 0;
        }
    }
    return 1;
}

int Auth_Server_Nodes_LookupByMail(Auth_Server_Nodes* s, const char* mail, Auth_Server_Node** out)
{
    for (uint32_t i = 0; mail && i < s->nodes.count; i++) {
        Auth_Server_Node* n = At(s->nodes, i);
        if (n == s->master || n == s->administrator || n == s->publicNode)
            continue;
        // Mail addresses match without regard to ASCII case, and the first match in list order
        // wins.
        if (strcasecmp(n->m_Mail.text, mail) == 0) {
            if (out)
                *out = n;
            return 0;
        }
    }
    return 1;
}

int Auth_Server_Nodes_LookupByResetCode(Auth_Server_Nodes* s, const char* codeText, Auth_Server_Node** out)
{
    for (uint32_t i = 0; codeText && i < s->nodes.count; i++) {
        Auth_Server_Node* n = At(s->nodes, i);
        if (strcmp(n->m_ResetCode.string, codeText) != 0)
            continue;
        // The timeout itself is already too late: with m_ResetTimeout at 5000, a request at 4999
        // is accepted and one at 5000 gets -1.
        if (uuid_IsEmpty(n->m_ResetCode.bytes) || SystemTimeMS(nullptr) >= n->m_ResetTimeout)
            return -1;
        if (out)
            *out = n;
        return 0;
    }
    return 1;
}

int Auth_Server_Nodes_GetList(Auth_Server_Nodes* s, wString* text, uint32_t type, int detail)
{
    bool first = true;
    for (uint32_t i = 0; i < s->nodes.count; i++) {
        Auth_Server_Node* n = At(s->nodes, i);
        // Type 0 selects nodes of every type.
        if (type != 0 && n->m_Type != type)
            continue;
        auto quoted = [&](const char* prefix, const wString& t) {
            return wString_sprintf(text, "%s\"", prefix) < 0 || Auth_AppendJSONText(text, t.text, t.length) != 0 ||
                   wString_Append(text, "\"", 1) != 0;
        };
        // Appends bare objects joined by commas; the enclosing brackets are the caller's job. The
        // comma goes before each object but the first, so nodes skipped by the type filter leave
        // no stray one. After a -1 the text keeps what was already appended.
        if (wString_sprintf(text, "%s{\"uuid\":\"%s\",\"type\":%u", first ? "" : ",", Auth_Server_Node_Id(n),
                            n->m_Type) < 0 ||
            quoted(",\"name\":", n->m_Name))
            return -1;
        // Mail and phone are personal data and appear only from detail 2 upwards.
        if (detail > 1 && (quoted(",\"mail\":", n->m_Mail) || quoted(",\"phone\":", n->m_Phone)))
            return -1;
        wString_sprintf(text, ",\"memberOf\":[");
        for (uint32_t j = 0; j < n->m_MemberOf.count; j++)
            wString_sprintf(text, "\"%s\"%s", Auth_Server_Node_Id(At(n->m_MemberOf, j)),
                            j + 1 < n->m_MemberOf.count ? "," : "");
        wString_sprintf(text, "]}");
        first = false;
    }
    return 0;
}

// Also the failure path of Initialize, so it runs with smtp and task still null and the list
// empty. The final reset leaves no stale pointers behind.
void Auth_Server_Nodes_Dispose(Auth_Server_Nodes* s)
{
    for (uint32_t i = 0; i < s->nodes.count; i++)
        Auth_Server_Node_Dispose(At(s->nodes, i), 0);
    Auth_Server_NodeList_Dispose(&s->nodes);
    if (s->task)
        StateMachineWorker_DeleteTask(s->task);
    SMTPClient_Dispose(s->smtp);
    wString_Dispose(&s->nodesFolder);
    wString_Dispose(&s->licensesFolder);
    wString_Dispose(&s->webHost);
    *s = {};
}
