/*
 * Runs the logic engine's module from registration to teardown. LogicsVAPP_Initialize puts the
 * application in the registry with start and stop callbacks that create and dispose the module.
 * The module in turn gives the virtual-device manager create and destroy callbacks, and those fill
 * and empty module->apps, the list that owns the top-level applications. The session is opened in
 * Logics_Initialize or, if the network id is not there yet, by a later Logics_Work. Logics_Dispose
 * takes down a complete module as well as a half-built one.
 */
#include "logics/Logics.h"

#include <cstring>

#include "Libs/CString.h"
#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "devices/VirtualManager.h"
#include "logics/LogicsApp.h"

LogicsVAPP* g_LogicsVAPP;

static Logics_NetworkSource s_NetworkSource;

void Logics_SetNetworkSource(Logics_NetworkSource source) { s_NetworkSource = source; }
const ComValue* Logics_GetNetworkID() { return s_NetworkSource ? s_NetworkSource() : nullptr; }

// ---- Settings file -----------------------------------------------------------

static void SettingsPath(const Logics* module, char* path, size_t size)
{
    snprintf(path, size, "%s/settings.json", module->folder);
}

int Logics_Load(Logics* module)
{
    // The old document is dropped and the pointer cleared before the file is read, so after a
    // failed load settings is NULL and Logics_Save can build the standard document.
    jansson_decref(module->settings);
    module->settings = nullptr;
    char path[512];
    SettingsPath(module, path, sizeof path);
    json_error_t error{};
    module->settings = jansson_load_file(path, 0, &error);
    if (module->settings)
        return 0;
    // The error record was zeroed above, so an unknown code with empty text means that no reason
    // was given; that case is told apart as -2.
    if (jansson_error_code(&error) != json_error_unknown || error.text[0]) {
        wrintf("Failed to load \"%s\"! Error %i in line: %i > %s\r\n", path, int(jansson_error_code(&error)),
               error.line, error.text);
        return -1;
    }
    wrintf("Failed to load \"%s\"! jansson_load_file returned NULL\r\n", path);
    return -2;
}

int Logics_Read(Logics* module)
{
    if (!module->settings)
        return -1;
    // The value has to be a number equal to 5: a missing version, the string "5" and the number 4
    // all give -2.
    return JSON_getObject(module->settings, "version") &&
                   jansson_is_number(JSON_getObject(module->settings, "version")) &&
                   JSON_getInt(module->settings, "version", 0) == LOGICS_SETTINGS_VERSION
               ? 0
               : -2;
}

int Logics_Save(Logics* module)
{
    // With no document in memory, the standard one holding only the version is made here and kept
    // in module->settings.
    if (!module->settings && !(module->settings = jansson_pack("{si}", "version", LOGICS_SETTINGS_VERSION)))
        return -1;
    char path[512];
    SettingsPath(module, path, sizeof path);
    if (jansson_dump_file(module->settings, path, JSON_INDENT(1)) != 0)
        return -2;  // a failure, not "already so"
    wrintf("Logics settings saved to \"%s\"", path);
    return 0;
}

static void LoadSettings(Logics* module)
{
    int code = 0;
    const char* reason = "not JSON";
    if (Logics_Load(module) != 0) {
        wrintf("Failed to load Logics settings, standard settings is used!");
    } else if ((code = Logics_Read(module)) < 0) {
        wrintf("Error %i when reading Logics settings, standard settings is used!", code);
        jansson_decref(module->settings);
        module->settings = nullptr;
        reason = "no known version";
    } else {
        return;
    }
    char path[512];
    SettingsPath(module, path, sizeof path);
    // Logics_Save writes to this same path, so it is reached only when File_KeepBroken has not
    // reported a failure.
    if (File_KeepBroken(path, reason) < 0)
        return;  // the standard settings stay in memory; the file is not written over
    if ((code = Logics_Save(module)) != 0)
        wrintf("Failed to save Logics settings! Errorcode: %i", code);
}

// ---- Applications ------------------------------------------------------------

int Logics_LoadApplication(Logics* module, VirtualDevice* device, json_t* document, LogicsApp** out)
{
    LogicsApp* app = nullptr;
    int result = LogicsApp_Initialize(module, device, document, nullptr, nullptr, &app);
    if (result != 0) {
        wrintf("LogicsApp_Initialize: %i", result);
        return -1;
    }
    // From here on the list owns the application. If it cannot be added, nothing else would free
    // it, so it is disposed at once.
    if (LinkedList_AddLast(&module->apps, app) != 0) {
        LogicsApp_Dispose(app);
        return -1;
    }
    if (out)
        *out = app;
    return 0;
}

LogicsApp* Logics_GetApplication(Logics* module, const char* uuidText)
{
    for (LinkedListNode* node = LinkedList_GetFirstNode(&module->apps); node; node = node->next)
        if (uuidText && strcmp(((LogicsApp*)node->item)->id.string, uuidText) == 0)
            return (LogicsApp*)node->item;
    return nullptr;
}

int Logics_RemoveApplication(Logics* module, LogicsApp* app)
{
    // This only unlinks; the application lives on and the caller has to dispose it.
    LinkedList_Remove(&module->apps, app);
    return 0;
}

int Logics_CreateHandleText(VirtualModel* model, void* module, const char* data, size_t length, VirtualDevice* device)
{
    auto* m = (Logics*)module;
    LogicsApp* app = nullptr;
    // The text is handed on unparsed. The rest follows Logics_LoadApplication: the list takes
    // ownership on success, and whichever step fails, the caller gets -1.
    int result = LogicsApp_CreateText(m, device, data, length, nullptr, nullptr, false, &app);
    if (result != 0)
        wrintf("LogicsApp_Initialize: %i", result);
    else if (LinkedList_AddLast(&m->apps, app) != 0)
        LogicsApp_Dispose(app);
    else
        return 0;
    wrintf("Logics_CreateHandle: Logics_LoadApplication result: %i", -1);
    return -1;
}

int Logics_CreateHandle(VirtualModel* model, void* module, json_t* document, VirtualDevice* device)
{
    int result = Logics_LoadApplication((Logics*)module, device, document, nullptr);
    if (result != 0) {
        wrintf("Logics_CreateHandle: Logics_LoadApplication result: %i", result);
        return -1;
    }
    return 0;
}

json_t* Logics_GetHandle(void* module) { return jansson_pack("{si}", "version", LOGICS_SETTINGS_VERSION); }

// By the device the manager names: an application's own uuid may differ from
// its device's id (a template import, a "file" without "uuid").
int Logics_DestroyHandle(void* owner, const char* deviceIdText)
{
    auto* module = (Logics*)owner;
    VirtualDevice* device = nullptr;
    LogicsApp* app = nullptr;
    // The device pointer decides first. Only when the id names no device, or no application in the
    // list has that device, is the text tried as an application's own uuid.
    if (VirtualManager_GetDeviceByID(deviceIdText, &device) == 0)
        for (LinkedListNode* node = LinkedList_GetFirstNode(&module->apps); node && !app; node = node->next)
            if (((LogicsApp*)node->item)->device == device)
                app = (LogicsApp*)node->item;
    if (!app)
        app = Logics_GetApplication(module, deviceIdText);
    if (!app)
        return 1;
    // Unlinked before it is freed, so the list does not keep a dangling pointer.
    Logics_RemoveApplication(module, app);
    LogicsApp_Dispose(app);
    return 0;
}

// ---- Requests ----------------------------------------------------------------

static int Answer(json_t** data, int code, const char* text)
{
    *data = jansson_string(text);
    return code;
}

// Returning 0 with *data NULL means the method was not Commit and is left unanswered. A Commit
// gets a negative code and a text from the first check that fails, and one that passes them all is
// refused with -4.
int Logics_Command(Logics* module, const char* method, json_t* params, json_t** data)
{
    *data = nullptr;
    if (!method || strcmp(method, "Commit") != 0)
        return 0;
    json_t* version = jansson_object_get(params, "version");
    if (!jansson_is_number(version) || JSON_getInt(params, "version", 0) != 1)
        return Answer(data, -1, "Unknown request version!");
    const char* id = js_getString(params, "uuid");
    if (!id)
        return Answer(data, -2, "No uuid in request!");
    if (!Logics_GetApplication(module, id))
        return Answer(data, -3, "Failed to find app!");
    // Replacing a document goes through the manager's "set" and "commit".
    wrintf("LogicsApp_Commit: %i", -1);
    return Answer(data, -4, "Failed to commit .save file!");
}

int Logics_JSONMessageReceived(void* module, ComMessage* message, json_t* params, json_t** data, uint64_t now)
{
    *data = nullptr;
    // The type is checked before value.text is read, since the text member has a meaning only for
    // a string.
    if (!message || message->method.type != ComValue_Type_STRING)
        return 0;
    return Logics_Command((Logics*)module, message->method.value.text, params, data);
}

// ---- Module ------------------------------------------------------------------

// The child session of "Core", once the cloud network's local device exists. 0, 1 not yet, -1 failed.
static int OpenSession(Logics* module)
{
    // An open session gives 0 without asking for the network id again. With no session, a missing
    // id gives 1, which Logics_Initialize accepts because only a negative result stops it.
    if (module->session || !Logics_GetNetworkID())
        return module->session ? 0 : 1;
    ComValue channel;
    ComValue_Clear(&channel);
    ComValue_SetString(&channel, "Logics", 0);
    if (VornCore_SpawnSession(&channel, LOGICS_SESSION_UUID, &module->session) != 0) {
        module->session = nullptr;
        return -1;
    }
    App_SetSessionHandler(module->session, module, Logics_JSONMessageReceived);
    return 0;
}

void Logics_Work(StateMachineTask* task, uint64_t ms)
{
    auto* module = (Logics*)task->context;
    // A result of 1 or -1 leaves session NULL, so the next call of the task tries again.
    if (!module->session)
        OpenSession(module);
}

int Logics_Initialize(const char* folder, Logics** out)
{
    auto* module = (Logics*)WAllocator_Calloc(sizeof(Logics));
    if (!module)
        return -1;
    LinkedList_Initialize(&module->apps);
    module->folder = strdup_(folder);
    // The code is set ahead of each step, so a jump to fail returns the number of the step that
    // failed. The record starts zeroed, which lets Logics_Dispose tell what was made.
    int code = -1;
    if (!module->folder || wString_Initialize(&module->storageFolder, 64) != 0)
        goto fail;
    code = -2;
    if (Folder_Create(folder) < 0)
        goto fail;
    // A refused model is no failure: module->model stays NULL and the set-up goes on without the
    // manager's callbacks.
    if ((module->model = VirtualManager_RegisterModel(module, "process", "LOGIC", "Logic application"))) {
        module->model->create = Logics_CreateHandle;
        module->model->get = Logics_GetHandle;
        module->model->destroy = Logics_DestroyHandle;
        module->model->createText = Logics_CreateHandleText;  // a large application is never parsed whole
    }
    wString_sprintf(&module->storageFolder, "%s/apps", folder);
    code = -3;
    if (Folder_Create(module->storageFolder.text) < 0)
        goto fail;
    // The same buffer served for the apps path; from here on it keeps the storage path.
    wString_Clear(&module->storageFolder);
    wString_sprintf(&module->storageFolder, "%s/storage", folder);
    code = -4;
    if (Folder_Create(module->storageFolder.text) < 0)
        goto fail;
    LoadSettings(module);
    code = -5;
    if (OpenSession(module) < 0) {
        wrintf("Failed to initialize session for Logics!\r\n");
        goto fail;
    }
    code = -6;
    if (!(module->task = StateMachineWorker_CreateTask(module, Logics_Work, "Logics", folder)))
        goto fail;
    *out = module;
    return 0;
fail:
    Logics_Dispose(module);
    return code;
}

void Logics_Dispose(Logics* module)
{
    // NULL is accepted because LogicsVAPP_Stop passes the module on unchecked, and it is NULL
    // after a failed start.
    if (!module)
        return;
    // Applications go while their devices and points still exist: the
    // manager takes a model's devices out of memory when it is unregistered.
    while (auto* app = (LogicsApp*)LinkedList_RemoveFirst(&module->apps))
        LogicsApp_Dispose(app);
    if (module->model)
        VirtualManager_UnregisterModel(module->model);
    VornCore_ReleaseSession(&module->session);
    if (module->task)
        StateMachineWorker_DeleteTask(module->task);
    LinkedList_Dispose(&module->apps);
    jansson_decref(module->settings);
    wString_Dispose(&module->storageFolder);
    WAllocator_Free(module->folder);
    WAllocator_Free(module);
}

// ---- The registry's application ----------------------------------------------

int LogicsVAPP_Start(void* user)
{
    auto* context = (LogicsVAPP*)user;
    if (!context)
        return -1;
    wrintf("LogicsVAPP_Start();\r\n");
    int code = Logics_Initialize("Logics", &context->module);
    if (code != 0) {
        // Logics_Initialize has already freed the half-built module, so NULL keeps a later stop
        // from touching it.
        context->module = nullptr;
        wrintf("Failed to initialize Logics! Errorcode: %i", code);
        return -1;
    }
    return 0;
}

int LogicsVAPP_Stop(void* user)
{
    auto* context = (LogicsVAPP*)user;
    if (!context)
        return -1;
    wrintf("LogicsVAPP_Stop();\r\n");
    Logics_Dispose(context->module);
    context->module = nullptr;
    return 0;
}

int LogicsVAPP_Initialize()
{
    if (g_LogicsVAPP)
        return 0;
    auto* context = (LogicsVAPP*)WAllocator_Calloc(sizeof(LogicsVAPP));
    if (!context)
        return -1;
    int code = Apps_Register(LOGICS_APP_UUID, "Logics", "3132438", 1, context);
    if (code != 0) {
        wrintf("Apps_Register: Failed to initialize App for %s. Errorocode: %i\r\n", "Logics", code);
        WAllocator_Free(context);
        return -2;
    }
    // Apps_Register fills context->app, so the user pointer and callbacks can be set only after it
    // succeeds. g_LogicsVAPP is set last, which leaves a failed attempt free to be repeated.
    context->app->user = context;
    context->app->start = LogicsVAPP_Start;
    context->app->stop = LogicsVAPP_Stop;
    g_LogicsVAPP = context;
    return 0;
}

void LogicsVAPP_Dispose()
{
    LogicsVAPP* context = g_LogicsVAPP;
    if (!context)
        return;
    // A running application is stopped through App_Stop; the other branch covers a module that is
    // still there while the application does not count as running.
    if (context->app && context->app->running)
        App_Stop(context->app);
    else if (context->module)
        LogicsVAPP_Stop(context);
    if (context->app)
        Apps_Unregister(context->app);  // the controller refuses a second registration of this uuid
    // Freed only after unregistering, because the App's user pointer is this context.
    WAllocator_Free(context);
    g_LogicsVAPP = nullptr;
}
