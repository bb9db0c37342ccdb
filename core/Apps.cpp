// The application registry: registration, the task that works every App and
// the "Services" session's requests.
#include "core/Apps.h"

#include <cstring>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "core/App.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"

Apps* g_Apps = nullptr;

namespace {

json_t* List()
{
    json_t* list = json_array();
    for (LinkedListNode* node = g_Apps->applications.head; node && list; node = node->next) {
        const App* app = static_cast<const App*>(node->item);
        json_array_append_new(list, json_pack("{s:s s:s s:s s:b}", "id", app->id.string, "name", app->name, "icon",
                                              app->icon, "enabled", int(app->enabled)));
    }
    return list;
}

int SetEnabled(json_t* params, json_t** reply, bool enable)
{
    const char* id = js_getString(params, "id");
    if (!id)
        return -1;
    App* app;
    if (Apps_Get(id, &app) != 0)
        return -2;
    if (int code = enable ? App_Enable(app) : App_Disable(app); code != 0) {
        wrintf("Failed to %s app %s! Errorcode: %i", enable ? "enable" : "disable", id, code);
        return -3;
    }
    *reply = json_pack("{s:s s:b}", "id", app->id.string, "enabled", int(app->enabled));
    return 0;
}

}  // namespace

int Apps_InitializeGlobal()
{
    if (g_Apps)
        return 1;
    Apps* apps = static_cast<Apps*>(WAllocator_Calloc(sizeof(Apps)));
    if (!apps)
        return -1;
    Folder_Create("apps");
    LinkedList_Initialize(&apps->applications);
    apps->task = StateMachineWorker_CreateTask(apps, Apps_Work, "Apps", nullptr);
    if (!apps->task) {
        WAllocator_Free(apps);
        return -2;
    }
    g_Apps = apps;
    ComValue channel;
    ComValue_Clear(&channel);
    ComValue_SetString(&channel, "Services", 0);
    if (VornCore_SpawnSession(&channel, APPS_SESSION_UUID, &apps->session) == 0)
        App_SetSessionHandler(apps->session, apps, Apps_JSONMessageReceived);
    else
        apps->session = nullptr;
    return 0;
}

int Apps_Register(const char* uuid_text, const char* name, const char* icon, uint8_t enabled, void* context)
{
    if (!g_Apps)
        return -2;
    // Two Apps with one UUID would share a folder, a file and a session channel.
    if (uuid id; uuid_text && uuid_Parse(&id, uuid_text) == 0 && Apps_Get(id.string, nullptr) == 0) {
        wrintf("Apps_Register: App %s is already registered\r\n", id.string);
        return -3;
    }
    App* app;
    if (int code = App_InitializePtr(uuid_text, name, icon, enabled, &app); code != 0) {
        wrintf("Apps_Register: Failed to initialize App. Errorocode: %i\r\n", code);
        return -1;
    }
    if (LinkedList_AddLast(&g_Apps->applications, app) != 0) {
        App_DisposePtr(&app);
        return -1;
    }
    if (context)
        *static_cast<App**>(context) = app;
    return 0;
}

int Apps_Get(const char* uuid_text, App** app)
{
    if (!g_Apps || !uuid_text)
        return 1;
    for (LinkedListNode* node = g_Apps->applications.head; node; node = node->next) {
        App* item = static_cast<App*>(node->item);
        if (strcmp(item->id.string, uuid_text) == 0) {
            if (app)
                *app = item;
            return 0;
        }
    }
    return 1;
}

int Apps_Unregister(App* app)
{
    if (g_Apps && LinkedList_Remove(&g_Apps->applications, app))
        App_DisposePtr(&app);
    return 0;
}

void Apps_Work(StateMachineTask* task, uint64_t now_ms)
{
    Apps* apps = static_cast<Apps*>(task->context);
    // The next node is read after each App's work: Apps registered by a start
    // callback join the end of the list and start in this same pass.
    for (LinkedListNode* node = apps->applications.head; node; node = node->next)
        App_Work(static_cast<App*>(node->item), now_ms);
}

int Apps_JSONMessageReceived(void* user, ComMessage* message, json_t* params, json_t** reply, uint64_t now_ms)
{
    (void)user;
    (void)now_ms;
    ComMessage_Print("Apps_JSONMessageReceived", message);
    if (message->method.type != ComValue_Type_STRING || !g_Apps)
        return 0;
    const char* method = message->method.value.text;
    if (strcmp(method, "Discover") == 0) {
        *reply = json_object();
        return 0;
    }
    if (strcmp(method, "list") == 0) {
        *reply = List();
        return 0;
    }
    if (strcmp(method, "enable") == 0)
        return SetEnabled(params, reply, true);
    if (strcmp(method, "disable") == 0)
        return SetEnabled(params, reply, false);
    return 0;
}

void Apps_DisposeGlobal()
{
    if (!g_Apps)
        return;
    // Each App leaves the list before its stop runs, so a stop that looks up
    // the registry never meets an App being freed.
    while (App* app = static_cast<App*>(LinkedList_RemoveFirst(&g_Apps->applications)))
        App_DisposePtr(&app);
    LinkedList_Dispose(&g_Apps->applications);
    VornCore_ReleaseSession(&g_Apps->session);
    StateMachineWorker_DeleteTask(g_Apps->task);
    WAllocator_Free(g_Apps);
    g_Apps = nullptr;
}
