/*
 * Keeps the registry of dashboard pages and answers the front end's requests for them over a cloud
 * session. Displays_JSONMessageReceived picks a handler by method name; the handlers read the page
 * list or the publishing client's file state and return a reply code, with the answer in data.
 * Publishing spans several requests: each one opens the file, reports its current state and closes
 * it again, so the front end has to ask repeatedly until a URL arrives. The registry outlives the
 * service, and a stop is refused while pages remain in it. The DisplaysVAPP functions tie the
 * service's start and stop to the application registry.
 */
#include "services/Displays.h"

#include <cstring>

#include <jansson.h>

#include <cstdlib>

#include "Libs/CString.h"
#include "Libs/ComID.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/MD5.h"
#include "Libs/UUID.h"
#include "Libs/WAllocator.h"
#include "com/CloudClient.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/VornCore.h"
#include "services/fishClient.h"

Displays g_Displays;

static const char* PageUUID(const json_t* page) { return js_getString(page, "uuid"); }

// Compares the text exactly, so letter case matters, and reads "uuid" from each page object at
// every call. The result is borrowed: the registry keeps its reference, and a caller that holds
// the page longer must take its own.
json_t* Displays_GetDisplay(Displays* displays, const char* uuidText)
{
    if (!uuidText)
        return nullptr;
    for (LinkedListNode* node = LinkedList_GetFirstNode(&displays->displays); node; node = node->next) {
        const char* id = PageUUID((json_t*)node->item);
        if (id && strcmp(id, uuidText) == 0)
            return (json_t*)node->item;
    }
    return nullptr;
}

int Displays_RegisterDisplay(Displays* displays, json_t* page)
{
    const char* id = PageUUID(page);
    if (!id)
        return -1;
    if (Displays_GetDisplay(displays, id))
        return 1;
    if (LinkedList_AddLast(&displays->displays, page) != 0)
        return -1;
    // Taken only after the list has accepted the page, so on 1 or -1 the caller's reference count
    // is unchanged.
    jansson_incref(page);
    return 0;
}

void Displays_UnregisterDisplay(Displays* displays, json_t* page)
{
    // The registered object may be a different one with the same "uuid". The reference released
    // below belongs to the object found, not to the one passed in.
    json_t* registered = Displays_GetDisplay(displays, PageUUID(page));
    if (!registered)
        return;
    LinkedList_Remove(&displays->displays, registered);
    jansson_decref(registered);
}

// ---- The service ----------------------------------------------------------------

namespace {

DisplaysVAPP* s_DisplaysVAPP;  // the application's context

json_t* Version() { return json_pack("{s:i}", "version", 1); }

json_t* NewStartpage()
{
    uuid id;
    uuid_Generate(&id);
    return json_pack("{s:i s:s s:i s:s s:s s:s s:b s:[]}", "version", 1, "uuid", id.string, "time", 0, "path",
                     "Startpage", "description", "", "network", JSON_getString(g_VornCore.config, "network", ""),
                     "editable", 1, "list");
}

// Gives "" for a missing member, because json_pack fails on a null string and the whole entry
// would be lost.
const char* MemberText(const json_t* page, const char* key) { return JSON_getString(page, key, ""); }

// {"uuid", "name", "area", "apps"}; the hash is taken over its compact text.
json_t* ListObject(Displays* d)
{
    json_t* apps = json_array();
    for (LinkedListNode* n = LinkedList_GetFirstNode(&d->displays); n; n = n->next) {
        auto* page = (json_t*)n->item;
        json_t* editable = json_object_get(page, "editable");
        // The "I" format reads a json_int_t from the variable arguments, hence the cast. A page
        // without "time" is listed with 0, and one without "editable" as false.
        json_array_append_new(apps, json_pack("{s:s s:s s:s s:s s:b s:I}", "uuid", MemberText(page, "uuid"), "path",
                                              MemberText(page, "path"), "description", MemberText(page, "description"),
                                              "icon", MemberText(page, "icon"), "editable", json_is_true(editable),
                                              "time", (json_int_t)json_integer_value(json_object_get(page, "time"))));
    }
    json_t* area = json_object_get(g_VornCore.config, "area");
    // The "o" format takes over a reference. The area belongs to the configuration, so it needs an
    // extra one; apps is handed over as it is.
    return json_pack("{s:s s:s s:o s:o}", "uuid", ComID_ToString(&g_VornCore.device_id), "name",
                     JSON_getString(g_VornCore.config, "name", ""), "area", area ? json_incref(area) : json_string(""),
                     "apps", apps);
}

// Returns 0 with the list, 1 without data when the caller's hash still matches, or -1 when the
// list cannot be turned into text. A caller that sends no hash gets the full list.
int GetList(Displays* d, json_t* params, json_t** data)
{
    const char* asked = JSON_getString(params, "hash", nullptr);
    json_t* list = ListObject(d);
    char* text = json_dumps(list, JSON_COMPACT);
    if (!text) {
        json_decref(list);
        return -1;
    }
    wrintf("%s\r\n", text);
    // 32 hexadecimal digits and the terminator.
    char hash[33];
    MD5_HashToStringBuffer(text, int(strlen(text)), hash, sizeof hash);
    JSON_FreeText(text);
    if (asked && strcmp(asked, hash) == 0) {
        json_decref(list);
        return 1;
    }
    // Added after hashing, so the hash covers the list without itself. Hashing the finished object
    // would give another value, and the comparison above would no longer match what was sent.
    json_object_set_new(list, "hash", json_string(hash));
    wrintf("LOAD SENT: %s\r\n", hash);
    *data = list;
    return 0;
}

// "state" and what goes with it for a published file: 14 "url", 8 "progress".
void AddFileState(json_t* data, fishClientFile* file, int state)
{
    json_object_set_new(data, "state", json_integer(state));
    if (state == fishClientFile_State_Done)
        json_object_set_new(data, "url", json_string(fishClientFile_GetURL(file, 0)));
    else if (state == fishClientFile_State_Sending)
        json_object_set_new(data, "progress", json_real(file->progress));
}

// Returns 0 published (with "url"), 1 for a state not named below, 2 sending, 3 no local file, -1
// not opened, -3 failed. Data is set in every case.
int GetStartpage(json_t** data)
{
    fishClientFile* file = nullptr;
    const int opened = fishClient_OpenFile(DISPLAYS_STARTPAGE, &file);
    wrintf("fishClient_OpenFile: %i\r\n", opened);
    *data = Version();
    if (opened != 0)
        return -1;  // answered, so the front end does not wait for its time-out
    const int state = fishClientFile_GetState(file);
    AddFileState(*data, file, state);
    int code = 1;
    if (state == fishClientFile_State_Done)
        code = 0;
    else if (state == fishClientFile_State_Error)
        code = -3;
    else if (state == fishClientFile_State_NoLocalFile) {
        // The fresh page goes out only in the reply and is not written to disk, so each request in
        // this state gets a new "uuid" until SetStartpage stores a page.
        json_object_set_new(*data, "fileData", NewStartpage());
        code = 3;
    } else if (state == fishClientFile_State_Sending)
        code = 2;
    fishClient_CloseFile(&file);
    wrintf("GetStartpage: %i\r\n", code);
    return code;
}

// Writes the page to disk first and then asks for it to be published. 0 means the sending was
// requested, not that it is finished; GetStartpage reports how it goes on. -2 stands for a missing
// "file" or a failed write, -1 for a file that cannot be opened for publishing.
int SetStartpage(json_t* params, json_t** data)
{
    json_t* page = json_object_get(params, "file");
    int code = 0;
    const int written = page ? jansson_dump_file(page, DISPLAYS_STARTPAGE, JSON_INDENT(1)) : -1;
    if (written != 0) {
        wrintf("jansson_dump_file: %i\r\n", written);
        code = -2;
    } else {
        fishClientFile* file = nullptr;
        const int opened = fishClient_OpenFile(DISPLAYS_STARTPAGE, &file);
        if (opened != 0) {
            wrintf("fishClient_OpenFile: %i\r\n", opened);
            code = -1;
        } else {
            fishClientFile_Send(file);
            fishClient_CloseFile(&file);
        }
    }
    wrintf("SetStartpage: %i\r\n", code);
    *data = Version();
    return code;
}

// Publishes one registered page on request. The first request finds no local file, writes one and
// returns 1; later ones return 2 with "progress" while it is being sent, and finally 0 with "url".
// -1 means no such page, -2 no usable path or file, -3 a failed write or transfer.
int GetDisplay(Displays* d, json_t* params, json_t** data)
{
    const char* id = JSON_getString(params, "uuid", nullptr);
    json_t* page = id ? Displays_GetDisplay(d, id) : nullptr;
    if (!page)
        return -1;
    // The service's own folder, never a shared one; the name must be a plain UUID.
    char path[128];
    // Registration accepts any text as "uuid", so the id is checked before it becomes part of a
    // path. With the default folder the path takes 9 + 36 + 5 = 50 characters; snprintf returns
    // the full length needed, so a longer folder name that would be cut off is refused.
    if (!uuid_Validate(id) || snprintf(path, sizeof path, "%s/%s.json", d->folder.text, id) >= int(sizeof path)) {
        wrintf("GetDisplay: \"%s\" names no page file\r\n", id);
        return -2;
    }
    fishClientFile* file = nullptr;
    const int opened = fishClient_OpenFile(path, &file);
    wrintf("fishClient_OpenFile: %i\r\n", opened);
    if (opened != 0)
        return -2;
    *data = Version();
    const int state = fishClientFile_GetState(file);
    AddFileState(*data, file, state);
    int code = 1;
    if (state == fishClientFile_State_Done) {
        // Only the local copy goes; the page stays registered and the URL is already in the reply.
        File_Remove(path);
        code = 0;
    } else if (state == fishClientFile_State_Error) {
        code = -3;
    } else if (state == fishClientFile_State_NoLocalFile) {
        const int written = jansson_dump_file(page, path, 0);
        if (written != 0)
            wrintf("jansson_dump_file: %i\r\n", written);
        // A successful write still gives 1, since nothing is published yet and the front end must
        // ask again.
        code = written == 0 ? 1 : -3;
    } else if (state == fishClientFile_State_Sending) {
        code = 2;
    } else {
        wrintf("Unhandled fishClientFile_State: %i\r\n", state);
    }
    fishClient_CloseFile(&file);
    wrintf("GetDisplay: %i\r\n", code);
    return code;
}

}  // namespace

int Displays_InitializeGlobal() { return Displays_Initialize(&g_Displays, DISPLAYS_FOLDER); }

int Displays_Initialize(Displays* d, const char* folderName)
{
    // A set session is the sign that the service runs, so both failure paths below leave it null
    // for the next attempt.
    if (d->session)
        return 0;  // kept by a stop while pages were registered
    // The page list stays: pages registered before the start (or a restart) are still listed.
    if (wString_Initialize(&d->folder, 16) != 0 || wString_Set(&d->folder, folderName) != 0 ||
        Folder_Create(folderName) < 0) {
        wString_Dispose(&d->folder);
        return -1;
    }
    vOduDevice* device = g_CloudNetwork ? g_CloudNetwork->device : nullptr;
    ComValue function, channel;
    ComValue_Parse("STRING(Displays)", &function);
    ComValue_Parse("UI8(1)", &channel);
    // Without a cloud device the start fails with -1 and the folder text is released, so a later
    // attempt begins afresh.
    if (!device || vOduDevice_CreateSession(device, DISPLAYS_UUID, &function, &channel, nullptr, &d->session) != 0 ||
        !d->session) {
        d->session = nullptr;
        wString_Dispose(&d->folder);
        return -1;
    }
    ComMessage_FuncOut_Set(&d->session->funcOut, d, nullptr, nullptr, Displays_JSONMessageReceived);
    return 0;
}

int Displays_InitializePtr(const char* folderName, Displays** out)
{
    // The record has to start zeroed: Displays_Initialize tests session before setting it and does
    // not set up the page list.
    return HeapRecord_InitializePtr(out, {.zeroed = true}, Displays_Initialize, folderName);
}

int Displays_LoadPath(Displays*, const char* path)
{
    tinydir_dir dir;
    if (tinydir_open(&dir, path) != 0)
        return 0;
    for (; dir.has_next; tinydir_next(&dir)) {
        tinydir_file file;
        if (tinydir_readfile(&dir, &file) == 0 && !file.is_dir)
            strEndsWith(file.name, ".display");  // recognised, nothing taken from it
    }
    tinydir_close(&dir);
    return 0;
}

// Methods are matched by exact name. An unknown one is printed and returns 0 with data unset,
// which sends no reply.
int Displays_JSONMessageReceived(void* user, ComMessage* message, json_t* params, json_t** data, uint64_t)
{
    auto* d = static_cast<Displays*>(user);
    if (message->method.type != ComValue_Type_STRING)
        return 0;
    const char* method = message->method.value.text;
    wrintf("Displays_JSONMessageReceived: %s\r\n", method);
    if (strcmp(method, "Discover") == 0) {
        *data = json_pack("{s:s}", "uuid", ComID_ToString(&g_VornCore.device_id));
        return 0;
    }
    if (strcmp(method, "GetStartpage") == 0)
        return GetStartpage(data);
    if (strcmp(method, "SetStartpage") == 0)
        return SetStartpage(params, data);
    if (strcmp(method, "GetList") == 0)
        return GetList(d, params, data);
    if (strcmp(method, "GetDisplay") == 0)
        return GetDisplay(d, params, data);
    if (strcmp(method, "get") == 0) {
        const char* id = JSON_getString(params, "uuid", nullptr);
        if (!id)
            return -1;
        if (!Displays_GetDisplay(d, id))
            return -2;
    }
    ComMessage_Print("Displays_JSONMessageReceived", message);
    return 0;
}

int Displays_Dispose(Displays* d)
{
    // Checked before anything is released, so a refusal leaves session, folder and list fully
    // working.
    if (d->displays.count > 0)
        return 1;  // the pages' applications still hold them: the service keeps answering
    LinkedList_Dispose(&d->displays);
    if (d->session) {
        // The handler is detached first, as it would otherwise keep a pointer to this record while
        // the session is being destroyed.
        ComMessage_FuncOut_Clear(&d->session->funcOut);
        if (d->session->device)
            vOduDevice_DestroySession(d->session->device, d->session);
        else
            vOduSession_Dispose(d->session);
    }
    d->session = nullptr;
    wString_Dispose(&d->folder);
    return 0;
}

int Displays_DisposePtr(Displays** d) { return HeapRecord_DisposePtrUnlessRefused(d, Displays_Dispose); }

void Displays_DisposeGlobal() { Displays_Dispose(&g_Displays); }

// ---- The application --------------------------------------------------------------

int DisplaysVAPP_Initialize()
{
    App* registered = nullptr;
    // A context alone does not prove registration. The registry must still hold this very App; if
    // not, the existing context is reused below.
    if (s_DisplaysVAPP && Apps_Get(DISPLAYS_UUID, &registered) == 0 && registered == s_DisplaysVAPP->app)
        return 1;
    // A context whose registry was disposed (the core shut down and came up again) registers anew.
    auto* ctx = s_DisplaysVAPP ? s_DisplaysVAPP : static_cast<DisplaysVAPP*>(WAllocator_Calloc(sizeof(DisplaysVAPP)));
    if (!ctx)
        return -1;
    // Drops a pointer that may belong to an earlier registry; Apps_Register stores the new one.
    ctx->app = nullptr;
    s_DisplaysVAPP = ctx;
    if (int r = Apps_Register(DISPLAYS_UUID, "Displays", "5881095", 1, ctx); r != 0) {
        wrintf("Apps_Register: Failed to initialize App for %s. Errorocode: %i\r\n", "Displays", r);
        WAllocator_Free(ctx);
        s_DisplaysVAPP = nullptr;
        return -2;
    }
    ctx->app->user = ctx;
    ctx->app->start = DisplaysVAPP_Start;
    ctx->app->stop = DisplaysVAPP_Stop;
    return 0;
}

int DisplaysVAPP_Start(void* context)
{
    if (!context)
        return -1;
    wrintf("DisplaysVAPP_Start();\r\n");
    if (int r = Displays_InitializeGlobal(); r != 0) {
        wrintf("Failed to initialize Displays_InitializeGlobal! Errorcode: %i\r\n", r);
        return -1;
    }
    return 0;
}

int DisplaysVAPP_Stop(void* context)
{
    if (!context)
        return -1;
    wrintf("DisplaysVAPP_Stop();\r\n");
    // A refusal by Displays_Dispose is not passed on: with pages registered the application counts
    // as stopped while the service keeps answering, and the next start finds the session and
    // returns 0.
    Displays_DisposeGlobal();
    return 0;
}

void DisplaysVAPP_Dispose()
{
    DisplaysVAPP* ctx = s_DisplaysVAPP;
    if (!ctx)
        return;
    // The context is the App's user pointer, so it is freed only after the App has been stopped
    // and unregistered.
    if (ctx->app && ctx->app->running)
        App_Stop(ctx->app);
    if (ctx->app)
        Apps_Unregister(ctx->app);
    WAllocator_Free(ctx);
    s_DisplaysVAPP = nullptr;
}
