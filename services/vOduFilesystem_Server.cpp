#include "services/vOduFilesystem_Server.h"

#include <fcntl.h>
#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/Path.h"
#include "Libs/WAllocator.h"
#include "com/CloudClient.h"
#include "com/vOduSession.h"
#include "core/StateMachineWorker.h"
#include "services/fishClient.h"
#include "services/vOduFilesystem_Path.h"

namespace {

const char* EventName(uint32_t event)
{
    constexpr uint32_t names = sizeof vOduSession_Event_PRI / sizeof vOduSession_Event_PRI[0];
    return event < names ? vOduSession_Event_PRI[event] : "UNKNOWN";
}

// Empty or nothing but "/": a root that would expose the whole file system.
bool IsBareRoot(const char* text) { return !text || text[0] == 0 || strspn(text, "/") == strlen(text); }

// A folder that exists after the call (Folder_Create also answers 1 for a file in the way).
bool MakeFolder(const char* path) { return Folder_Create(path) >= 0 && Folder_Exists(path); }

// The root, user trash and service-trash folder of a user id under the folder table.
struct UserFolders {
    std::string root, userTrash, trashFolder;
};

UserFolders FoldersOf(const vOduFilesystem_Server* s, const char* id)
{
    const std::string home = s->home.text, trash = s->trash.text;
    if (s->perUser == 1 && !home.empty())
        return {home + "/" + id, home + "/" + id + "/.trash/", trash + "/" + id};
    if (s->perUser == 1)
        return {id, std::string(id) + "/.trash/", trash + "/" + id};
    return {home, home + "/.trash/", trash};
}

// ".errorlog.dat" in the user's root: one JSON object per line; at 64 KiB the
// file moves to ".errorlog.dat.1" so refusals cannot fill the disk. Appended
// without following a link planted in its place.
void LogRefusal(const vOduFilesystem_Server_Instance* in, const char* input)
{
    std::string log = std::string(in->m_Root.text) + "/.errorlog.dat";
    wString a, b;
    wString_Initialize(&a, 64);
    wString_Initialize(&b, 64);
    wString_Set(&a, input);
    wString_Set(&b, in->m_Root.text);
    wString_ToJSONSafe(&a);
    wString_ToJSONSafe(&b);
    wString line;
    wString_Initialize(&line, 128);
    wString_sprintf(&line, "{\"input\": \"%s\", \"path\": \"%s\"}\r\n", a.text, b.text);
    wString_Dispose(&a);
    wString_Dispose(&b);
    const std::string full = Folder_GetFullPath(log.c_str());
    struct stat st;
    if (lstat(full.c_str(), &st) == 0 && st.st_size + line.length > vOduFilesystem_ERRORLOG_MAX)
        rename(full.c_str(), (full + ".1").c_str());
    const int fd = open(full.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, line.text, line.length) != ssize_t(line.length))
            wrintf("vOduFilesystem: .errorlog.dat write failed\r\n");
        close(fd);
    }
    wString_Dispose(&line);
}

// The shared path check: lexical, then on disk; follow 0 leaves a link in the last segment unfollowed.
int Check(vOduFilesystem_Server_Instance* in, const char* path, wString* full, wString* name, uint8_t log, bool follow)
{
    if (full)
        wString_Clear(full);
    if (name)
        wString_Clear(name);
    if (!path)
        return -1;
    std::string kept;
    std::string_view last;
    int r = vOduFilesystem_Path_Resolve(in->m_Root.text, path, vOduFilesystem_PATH_MAX, &kept, &last);
    if (r == 0 && !vOduFilesystem_Path_InsideOnDisk(in->m_Root.text, kept.c_str(), follow))
        r = -1;
    if (r != 0) {
        wrintf("vOduFilesystem: refused path \"%.200s\"\r\n", path);
        if (!log)
            return -2;
        std::string input = std::string(in->m_Root.text) + "/";
        const char* rest = path + strspn(path, "/");
        input.append(rest, std::min<size_t>(strlen(rest), vOduFilesystem_PATH_MAX));
        LogRefusal(in, input.c_str());
        return -1;
    }
    if (full)
        wString_SetBuffer(full, kept.data(), int(kept.size()));
    if (name)
        wString_SetBuffer(name, last.data(), int(last.size()));
    return 0;
}

bool IsLink(const char* path)
{
    struct stat st;
    return lstat(Folder_GetFullPath(path), &st) == 0 && S_ISLNK(st.st_mode);
}

// A request's boolean: missing takes def.
bool Flag(const json_t* params, const char* key, bool def)
{
    const json_t* v = json_object_get(params, key);
    return v ? json_is_true(v) : def;
}

int Makefilefolder(vOduFilesystem_Server_Instance* in, json_t* params, json_t** data)
{
    const int version = int(json_integer_value(json_object_get(params, "version")));
    const char* path = json_string_value(json_object_get(params, "path"));
    wrintf("makeing folder\r\n");
    wrintf("json: %i, %s\r\n", version, path ? path : "(null)");
    if (version != 1)
        return 1;
    if (!path)
        return -1;
    wString full, name;
    wString_Initialize(&full, 512);
    wString_Initialize(&name, 64);
    int code = 0;
    // The root itself cannot be made or emptied.
    if (vOduFilesystem_Server_Instance_PathCheckItem(in, path, &full, &name, 1) != 0 || name.length == 0) {
        code = -2;
    } else if (Flag(params, "isFile", false)) {
        File_WriteAtomic(full.text, "", 0);  // empties a file that is there: the front end relies on it
    } else {
        wrintf("New folder path: %s\r\n", full.text);
        if (Folder_Create(full.text) < 0)
            code = -3;
    }
    if (code == 0)
        *data = json_string("Created");
    wString_Dispose(&full);
    wString_Dispose(&name);
    return code;
}

int Delete(vOduFilesystem_Server_Instance* in, json_t* params, json_t** data)
{
    const int version = int(json_integer_value(json_object_get(params, "version")));
    const char* path = json_string_value(json_object_get(params, "path"));
    wrintf("Delete\r\n");
    wrintf("json: %i, %s\r\n", version, path ? path : "(null)");
    if (version != 1)
        return -1;
    if (!path)
        return -2;
    wString full, name;
    wString_Initialize(&full, 512);
    wString_Initialize(&name, 64);
    // The root itself is refused: removing it would take the user's whole tree.
    if (vOduFilesystem_Server_Instance_PathCheckItem(in, path, &full, &name, 1) != 0 || name.length == 0) {
        wString_Dispose(&full);
        wString_Dispose(&name);
        return -3;
    }
    // A missing "isFile" or "force" counts as true: the front end's plain delete removes for good.
    const bool isFile = Flag(params, "isFile", true), force = Flag(params, "force", true);
    std::string destination = std::string(in->userTrash.text) + name.text;
    if (strncmp(full.text, destination.c_str(), destination.size()) == 0)
        destination = std::string(in->trashFolder.text) + "/" + name.text;
    wrintf("Delete(%s): %s to %s\r\n", json_is_true(json_object_get(params, "force")) ? "True" : "False", full.text,
           destination.c_str());
    int code = 0;
    if (isFile) {
        if (File_Move(full.text, destination.c_str()) != 0)
            code = -4;
    } else if (force) {
        // A link goes itself; its target is never walked.
        if (IsLink(full.text) ? unlink(Folder_GetFullPath(full.text)) != 0 : Folder_Remove(full.text) != 0)
            code = -6;
    } else if (Folder_Move(full.text, destination.c_str()) != 0) {
        code = -5;
    }
    if (code == 0)
        *data = json_string("Deleted");
    wString_Dispose(&full);
    wString_Dispose(&name);
    return code;
}

// One copy of a checked source into a recipient's desktop: true when it was made.
bool CopyToDesktop(vOduFilesystem_Server_Instance* in, const char* id, const char* source, const char* name,
                   bool isFolder)
{
    const UserFolders to = FoldersOf(in->server, id);
    const std::string desktop = to.root + "/desktop";
    if (!Folder_Exists(desktop.c_str()))
        Folder_CreateRecursive(desktop.c_str());
    // The desktop must be a folder of the recipient's root, not a link out of it.
    if (IsLink(desktop.c_str()) || !vOduFilesystem_Path_InsideOnDisk(to.root.c_str(), desktop.c_str(), true))
        return false;
    const std::string destination = desktop + "/" + name;
    wrintf("Des: %s\r\n", destination.c_str());
    if (IsLink(destination.c_str()))
        return false;
    return (isFolder ? Folder_Copy(source, destination.c_str()) : File_Copy(source, destination.c_str())) == 0;
}

int SendTo(vOduFilesystem_Server_Instance* in, json_t* params, json_t** data)
{
    if (json_integer_value(json_object_get(params, "version")) != 1)
        return 0;
    json_t* srcs = json_object_get(params, "srcs");
    json_t* emails = json_object_get(params, "emails");
    const size_t sources = json_array_size(srcs), addresses = json_array_size(emails);
    uint32_t successes = 0;
    if (sources > vOduFilesystem_SENDTO_MAX || addresses > vOduFilesystem_SENDTO_MAX) {
        *data = json_pack("{s:i}", "success", -1);
        return 0;
    }
    wString full, name;
    wString_Initialize(&full, 512);
    wString_Initialize(&name, 64);
    for (size_t i = 0; i < sources; ++i) {
        json_t* src = json_array_get(srcs, i);
        const char* path = json_string_value(json_object_get(src, "src"));
        const bool isFolder = json_is_true(json_object_get(src, "isFolder"));
        if (vOduFilesystem_Server_Instance_PathCheck(in, path, &full, &name, 1) != 0 || name.length == 0)
            continue;  // the root itself is no source
        for (size_t k = 0; k < addresses; ++k) {
            const char* mail = json_string_value(json_object_get(json_array_get(emails, k), "name"));
            uuid id;
            const int found = mail ? ComPublicKey_MailToID(mail, &id) : 1;
            wrintf("ComPublicKey_MailToID: %i\r\n", found);
            if (found != 0)
                continue;
            wrintf("email: %s with UUID(%i): %s, src: %s | isFolder: %s\r\n", mail, 0, id.string, full.text,
                   isFolder ? "TRUE" : "FALSE");
            successes += CopyToDesktop(in, id.string, full.text, name.text, isFolder);
        }
    }
    wrintf("successes: %i == %u\r\n", int(successes), unsigned(sources * addresses));
    *data = json_pack("{s:i}", "success", successes == sources * addresses ? 0 : -1);
    wString_Dispose(&full);
    wString_Dispose(&name);
    return 0;
}

void DisposeTexts(vOduFilesystem_Server_Instance* in)
{
    wString_Dispose(&in->m_Root);
    wString_Dispose(&in->userTrash);
    wString_Dispose(&in->trashFolder);
}

void Unhook(vOduFilesystem_Server_Instance* in)
{
    if (!in->session)
        return;
    EventHooks_Unhook(&in->session->events, in->sessionHook);
    ComMessage_FuncOut_Set(&in->session->funcOut, nullptr, nullptr, nullptr, nullptr);
    in->session = nullptr;
    in->sessionHook = nullptr;
}

}  // namespace

// ---- Service --------------------------------------------------------------------

int vOduFilesystem_Server_Initialize(vOduFilesystem_Server* s, void*, const char* root, const char* home,
                                     uint8_t perUser)
{
    memset(static_cast<void*>(s), 0, sizeof *s);
    s->perUser = perUser;
    for (wString* text : {&s->root, &s->home, &s->trash, &s->defaultFolder})
        wString_Initialize(text, 64);
    LinkedList_Initialize(&s->instances);
    auto fail = [&](int code) {
        for (wString* text : {&s->root, &s->home, &s->trash, &s->defaultFolder})
            wString_Dispose(text);
        return code;
    };
    // An empty or "/" root (and a shared home) would put users' paths at the file system's root.
    if (IsBareRoot(root))
        return fail(-2);
    wString_Set(&s->root, root);
    if (!MakeFolder(s->root.text))
        return fail(-2);
    if (perUser != 1 && IsBareRoot(home))
        return fail(-3);
    wString_Set(&s->home, home ? home : "");
    wString_sprintf(&s->trash, "%s/trash", s->root.text);
    wString_sprintf(&s->defaultFolder, "%s/default", s->root.text);
    if (s->home.length && !MakeFolder(s->home.text)) {
        wrintf("Cant create folder %s\r\n", s->home.text);
        return fail(-3);
    }
    for (wString* folder : {&s->trash, &s->defaultFolder})
        if (!MakeFolder(folder->text)) {
            wrintf("Cant create folder %s\r\n", folder->text);
            return fail(-4);
        }
    if (CloudClientNetwork_OpenSession(g_CloudNetwork, ComValue_QuickParse("STRING(Global)"), nullptr, nullptr,
                                       &s->session) == 0) {
        s->sessionHook = EventHooks_Hook(&s->session->session->events, s, vOduFilesystem_Server_SessionEvent);
        ComMessage_FuncOut_Set(&s->session->session->funcOut, s, nullptr, vOduFilesystem_Server_MessageReceived,
                               vOduFilesystem_Server_JSONMessageReceived);
    } else {
        s->session = nullptr;
    }
    fishClient_Initialize();  // "read_new" publishes through it
    s->task = StateMachineWorker_CreateTask(s, vOduFilesystem_Server_Work, "vOduFilesystem_Server", "");
    return 0;
}

int vOduFilesystem_Server_InitializePtr(void* context, const char* root, const char* home, uint8_t perUser,
                                        vOduFilesystem_Server** out)
{
    return HeapRecord_InitializePtr(
        out, {.zeroed = true, .failed = HeapRecord_OWN, .heap = &vOduFilesystem_Server::allocated},
        vOduFilesystem_Server_Initialize, context, root, home, perUser);
}

int vOduFilesystem_Server_NewInstance(vOduFilesystem_Server* s, vOduSession* session)
{
    wrintf("vOduFilesystem_Server_NewInstance: %s", ComValue_ToString(&session->remote));
    vOduFilesystem_Server_Instance* in = nullptr;
    if (vOduFilesystem_Server_Instance_InitializePtr(s, session, &in) != 0)
        return -1;
    if (LinkedList_AddLast(&s->instances, in) != 0) {
        vOduFilesystem_Server_Instance_Dispose(in);
        return -1;
    }
    return 0;
}

int vOduFilesystem_Server_GetInstances(vOduFilesystem_Server* s, const char* userId,
                                       vOduFilesystem_Server_Instance** out)
{
    for (LinkedListNode* n = s->instances.head; n; n = n->next) {
        auto* in = static_cast<vOduFilesystem_Server_Instance*>(n->item);
        if (strcmp(in->userId.string, userId) == 0) {
            *out = in;
            return 0;
        }
    }
    return 1;
}

int vOduFilesystem_Server_RemoveInstance(vOduFilesystem_Server* s, vOduFilesystem_Server_Instance* in)
{
    LinkedList_Remove(&s->instances, in);
    return 0;
}

int vOduFilesystem_Server_SessionEvent(EventHooks*, uint32_t event, EventHook* hook, void* argument)
{
    wrintf("vOduFilesystem_Server_SessionEvent: %s", EventName(event));
    if (event != vOduSession_Event_NewEncryptSpawn || !argument)
        return 0;
    return vOduFilesystem_Server_NewInstance(static_cast<vOduFilesystem_Server*>(hook->user),
                                             static_cast<vOduSession*>(argument));
}

int vOduFilesystem_Server_MessageReceived(void*, ComMessage* m, uint64_t)
{
    ComMessage_Print("vOduFilesystem_Server_MessageReceived", m);
    wrintf("\r\n");
    return 0;
}

int vOduFilesystem_Server_JSONMessageReceived(void*, ComMessage* m, json_t* params, json_t** data, uint64_t)
{
    if (m->method.type != ComValue_Type_STRING) {
        ComMessage_Print("vOduFilesystem_Server_JSONMessageReceived", m);
        return 0;
    }
    char* text = json_dumps(params, JSON_COMPACT);
    wrintf("vOduFilesystem_Server_JSONMessageReceived(%s): %s\r\n", m->method.value.text, text ? text : "");
    JSON_FreeText(text);
    if (strcmp(m->method.value.text, "Discover") == 0) {
        *data = json_pack("{s:i}", "version", 1);
        wrintf("vOduFilesystem_Server_JSONMessageReceived: Discover response *(_OutgoingJSON) = %p\r\n",
               static_cast<void*>(*data));
    }
    return 0;
}

void vOduFilesystem_Server_Work(StateMachineTask* task, uint64_t now)
{
    auto* s = static_cast<vOduFilesystem_Server*>(task->context);
    for (LinkedListNode *n = s->instances.head, *next; n; n = next) {
        next = n->next;
        auto* in = static_cast<vOduFilesystem_Server_Instance*>(n->item);
        if (vOduFilesystem_Server_Instance_Work(in, now) == 1) {
            vOduFilesystem_Server_RemoveInstance(s, in);
            vOduFilesystem_Server_Instance_Dispose(in);
        }
    }
}

void vOduFilesystem_Server_Dispose(vOduFilesystem_Server* s)
{
    wrintf("vOduFilesystem_Server_Dispose\r\n");
    fishClient_Dispose();
    if (s->session) {
        EventHooks_Unhook(&s->session->session->events, s->sessionHook);
        ComMessage_FuncOut_Set(&s->session->session->funcOut, nullptr, nullptr, nullptr, nullptr);
    }
    while (auto* in = static_cast<vOduFilesystem_Server_Instance*>(LinkedList_RemoveFirst(&s->instances)))
        vOduFilesystem_Server_Instance_Dispose(in);
    if (s->session)
        CloudClientNetwork_CloseSession(s->session->network, s->session);
    if (s->task)
        StateMachineWorker_DeleteTask(s->task);
    for (wString* text : {&s->root, &s->home, &s->trash, &s->defaultFolder})
        wString_Dispose(text);
    LinkedList_Dispose(&s->instances);
    const bool allocated = s->allocated;
    memset(static_cast<void*>(s), 0, sizeof *s);
    if (allocated)
        WAllocator_Free(s);
}

// ---- Instance -------------------------------------------------------------------

int vOduFilesystem_Server_Instance_Initialize(vOduFilesystem_Server_Instance* in, vOduFilesystem_Server* s,
                                              vOduSession* session)
{
    memset(static_cast<void*>(in), 0, sizeof *in);
    // The user is the key the session proved: an unsigned or foreign-claimed "Encrypt" gets no tree.
    char keyId[37];
    if (vOduSession_ProvenKeyId(session, keyId) != 0) {
        wrintf("vOduFilesystem_Server: refused an encrypted session that did not prove its key: %s\r\n",
               ComValue_ToString(&session->remote));
        return -1;
    }
    in->server = s;
    in->session = session;
    in->sessionHook = EventHooks_Hook(&session->events, in, vOduFilesystem_Server_Instance_SessionEvent);
    uuid_Parse(&in->userId, keyId);
    wrintf("vOduFilesystem_Server_Instance_Initialize(%s): %p\r\n", in->userId.string, static_cast<void*>(in));
    ComMessage_FuncOut_Set(&session->funcOut, in, nullptr, vOduFilesystem_Server_Instance_MessageReceived,
                           vOduFilesystem_Server_Instance_JSONMessageReceived);
    const UserFolders f = FoldersOf(s, in->userId.string);
    wString_Initialize(&in->m_Root, 512);
    wString_Initialize(&in->userTrash, 512);
    wString_Initialize(&in->trashFolder, 512);
    wString_Set(&in->m_Root, f.root.c_str());
    wString_Set(&in->userTrash, f.userTrash.c_str());
    wString_Set(&in->trashFolder, f.trashFolder.c_str());
    auto fail = [&](int code) {
        Unhook(in);
        DisposeTexts(in);
        return code;
    };
    if (s->perUser == 1) {
        if (!Folder_Exists(in->m_Root.text)) {
            // The template's links are copied as links; the path check keeps requests from following them out.
            const bool made = s->defaultFolder.length ? Folder_Copy(s->defaultFolder.text, in->m_Root.text) == 0
                                                      : MakeFolder(in->m_Root.text);
            if (!made || !Folder_Exists(in->m_Root.text))
                return fail(-2);
        }
        const std::string share = f.root + "/.share", desktop = f.root + "/desktop";
        if (!MakeFolder(share.c_str()) || !MakeFolder(desktop.c_str()))
            return fail(-5);
    }
    wrintf("_Instance->m_Root.str: %s\r\n", in->m_Root.text);
    if (!MakeFolder(in->userTrash.text))
        return fail(-3);
    if (!MakeFolder(in->trashFolder.text))
        return fail(-4);
    wrintf("vOduFilesystem_Server_Instance_Initialize: %s\r\n", in->userId.string);
    return 0;
}

int vOduFilesystem_Server_Instance_InitializePtr(vOduFilesystem_Server* s, vOduSession* session,
                                                 vOduFilesystem_Server_Instance** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true, .heap = &vOduFilesystem_Server_Instance::allocated},
                                    vOduFilesystem_Server_Instance_Initialize, s, session);
}

int vOduFilesystem_Server_Instance_SessionEvent(EventHooks*, uint32_t event, EventHook* hook, void*)
{
    if (event == vOduSession_Event_Disposed) {
        auto* in = static_cast<vOduFilesystem_Server_Instance*>(hook->user);
        in->session = nullptr;  // its hooks go with it
        in->sessionHook = nullptr;
    }
    return 0;
}

int vOduFilesystem_Server_Instance_Work(vOduFilesystem_Server_Instance* in, uint64_t) { return in->session ? 0 : 1; }

void vOduFilesystem_Server_Instance_Dispose(vOduFilesystem_Server_Instance* in)
{
    wrintf("vOduFilesystem_Server_Instance_Dispose: %p\r\n", static_cast<void*>(in));
    Unhook(in);
    DisposeTexts(in);
    const bool allocated = in->allocated;
    memset(static_cast<void*>(in), 0, sizeof *in);
    if (allocated)
        WAllocator_Free(in);
}

int vOduFilesystem_Server_Instance_JSONMessageReceived(void* user, ComMessage* m, json_t* params, json_t** data,
                                                       uint64_t)
{
    auto* in = static_cast<vOduFilesystem_Server_Instance*>(user);
    if (!in->session)
        return 0;
    if (m->method.type != ComValue_Type_STRING) {
        ComMessage_Print("vOduFilesystem_Server_JSONMessageReceived", m);
        return 0;
    }
    const char* method = m->method.value.text;
    if (strcmp(method, "Makefilefolder") == 0)
        return Makefilefolder(in, params, data);
    if (strcmp(method, "Delete") == 0)
        return Delete(in, params, data);
    if (strcmp(method, "SendTo") == 0)
        return SendTo(in, params, data);
    return 0;
}

int vOduFilesystem_Server_Instance_PathCheck(vOduFilesystem_Server_Instance* in, const char* path, wString* full,
                                             wString* name, uint8_t log)
{
    return Check(in, path, full, name, log, true);
}

int vOduFilesystem_Server_Instance_PathCheckItem(vOduFilesystem_Server_Instance* in, const char* path, wString* full,
                                                 wString* name, uint8_t log)
{
    return Check(in, path, full, name, log, false);
}

void vOduFilesystem_Server_Instance_GetPath(vOduFilesystem_Server_Instance* in, const char* text, wString* out)
{
    // m_Root is never empty: the service refuses the configurations that would make it so.
    wString_Set(out, in->m_Root.text);
    wString_Put(out, text);
}
