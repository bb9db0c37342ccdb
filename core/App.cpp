// The App record: its settings file, the two requests every application
// answers ("read_config", "write_config") and the start/stop state machine
// the registry drives on its task.
#include "core/App.h"

#include <cstdio>
#include <cstring>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "core/VornConfig.h"
#include "core/VornCore.h"

namespace {

// "apps/<uuid>/config.json".
struct ConfigPath {
    char text[96];
    explicit ConfigPath(const App* app) { snprintf(text, sizeof text, "apps/%s/config.json", app->id.string); }
};

json_t* AppObject(const App* app)
{
    json_t* settings = json_object_get(app->configuration, "app");
    return json_is_object(settings) ? settings : nullptr;
}

json_t* DefaultDocument(const App* app)
{
    return json_pack("{ s:i s:b s:o }", "version", 1, "enabled", int(app->enabled), "app", json_object());
}

// Enable and Disable: the flag and "enabled" change together and come back
// together when the file cannot be saved.
int SetEnabled(App* app, uint8_t enabled, const char* op)
{
    if (!app)
        return -1;
    if (app->enabled == enabled)
        return 0;
    json_t* previous = json_incref(json_object_get(app->configuration, "enabled"));
    app->enabled = enabled;
    if (app->configuration)
        json_object_set_new(app->configuration, "enabled", json_boolean(enabled));
    int code = App_SaveConfig(app, 0);
    if (code != 0) {
        wrintf("%s(%s): Failed to save config.json > Errorcode = %i\r\n", op, app->id.string, code);
        app->enabled = !enabled;
        if (previous)
            json_object_set(app->configuration, "enabled", previous);
        else
            json_object_del(app->configuration, "enabled");
        json_decref(previous);
        return -2;
    }
    json_decref(previous);
    wrintf("%s(%s): %s\r\n", op, app->id.string, app->name);
    return 0;
}

}  // namespace

int App_Initialize(App* app, const char* uuid_text, const char* name, const char* icon, uint8_t enabled)
{
    memset(app, 0, sizeof *app);
    if (!uuid_text || uuid_Parse(&app->id, uuid_text) != 0)
        return -1;
    snprintf(app->name, sizeof app->name, "%s", name ? name : "");
    snprintf(app->icon, sizeof app->icon, "%s", icon ? icon : "");
    char folder[48];
    snprintf(folder, sizeof folder, "apps/%s", app->id.string);
    Folder_Create(folder);
    app->enabled = enabled;

    if (int loaded = App_LoadConfig(app); loaded != 0) {
        // What could not be used is kept beside the fresh default.
        const char* reason = loaded == -2 ? "unknown version" : loaded == 1 ? "no \"enabled\"" : "not an object";
        if (File_KeepBroken(ConfigPath(app).text, reason) < 0)
            return -2;
        if (int code = App_SaveConfig(app, 1); code != 0) {
            wrintf("App_Initialize(%s): Failed to save config.json > Errorcode = %i\r\n", app->id.string, code);
            return -2;
        }
    }

    ComValue channel;
    ComValue_Clear(&channel);
    channel.type = ComValue_Type_UUID;
    channel.size = 16;
    memcpy(channel.value.bytes, app->id.bytes, 16);
    if (int code = VornCore_SpawnSession(&channel, APP_SESSION_UUID, &app->session); code != 0) {
        app->session = nullptr;
        wrintf("vOduSession_Spawn(%s): %i", app->id.string, code);
    } else {
        App_SetSessionHandler(app->session, app, App_MessageReceived);
        wrintf("vOduSession_Spawn(%s): Success", app->id.string);
    }
    wrintf("App_Initialize(%s): %s (started: %s)\r\n", app->id.string, app->name, BoolStr(app->running));
    return 0;
}

int App_InitializePtr(const char* uuid_text, const char* name, const char* icon, uint8_t enabled, App** app)
{
    const HeapRecord_Rule<App> rule{.log = "App_InitializePtr: Failed to initialize App. Errorocode: %i\r\n",
                                    .undo = [](App* failed) { json_decref(failed->configuration); }};
    App* created;
    const int code =
        HeapRecord_InitializePtr(app ? app : &created, rule, App_Initialize, uuid_text, name, icon, enabled);
    if (code == 0 && !app)
        App_DisposePtr(&created);  // nobody would own it
    return code;
}

int App_LoadConfig(App* app)
{
    json_decref(app->configuration);
    app->configuration = nullptr;
    json_error_t error;
    json_t* doc = jansson_load_file(ConfigPath(app).text, 0, &error);
    if (doc && !json_is_object(doc)) {
        json_decref(doc);
        doc = nullptr;
        snprintf(error.text, sizeof error.text, "not an object");
    }
    if (!doc) {
        wrintf("App_LoadConfig(%s): Failed to load config.json > %s\r\n", app->id.string, error.text);
        return -1;
    }
    app->configuration = doc;
    if (int version = JSON_getInt(doc, "version", 1); version != 1) {
        wrintf("App_LoadConfig(%s): Unknown version > %i\r\n", app->id.string, version);
        return -2;
    }
    uint8_t enabled;
    if (jansson_extend_getBoolValueByName(doc, "enabled", &enabled) != 0)
        return 1;
    app->enabled = enabled;
    return 0;
}

int App_SaveConfig(App* app, int fresh)
{
    if (fresh == 1 || !app->configuration) {
        json_decref(app->configuration);
        app->configuration = DefaultDocument(app);
    }
    int code = app->configuration ? jansson_dump_file(app->configuration, ConfigPath(app).text, JSON_INDENT(1)) : -1;
    if (code != 0) {
        wrintf("App_SaveConfig(%s): Failed to save config.json > Errorcode = %i\r\n", app->id.string, code);
        return -2;
    }
    return 0;
}

json_t* App_GetConfig(App* app) { return json_incref(AppObject(app)); }

int App_SetConfig(App* app, json_t* config)
{
    if (!app->configure)
        return -1;
    json_t* current = AppObject(app);
    wrintf("old_config: %s\r\n", VornConfig_OneLine(current));
    json_t* empty = config ? nullptr : json_object();
    json_t* settings = app->configure(app->user, config ? config : empty);
    json_decref(empty);
    if (!settings) {
        wrintf("Failed to configure app %s!", app->id.string);
        return -2;
    }
    wrintf("new_config: %s\r\n", VornConfig_OneLine(settings));
    if (current && json_equal(settings, current)) {
        wrintf("no change in config!\r\n");
        json_decref(settings);
        return 1;
    }
    if (!app->configuration)
        app->configuration = DefaultDocument(app);
    json_object_set_new(app->configuration, "app", settings);
    if (int code = App_SaveConfig(app, 0); code != 0) {
        wrintf("Failed to save app config! Errorcode: %i", code);
        return -3;
    }
    return 0;
}

int App_UpdateConfig(App* app, json_t* update)
{
    if (!update) {
        wrintf("App_UpdateConfig: _Config is NULL\r\n");
        return -1;
    }
    json_t* merged = VornConfig_Merge(AppObject(app), update);
    int result = merged ? App_SetConfig(app, merged) : -1;
    json_decref(merged);
    return result;
}

int App_MessageReceived(void* user, ComMessage* message, json_t* params, json_t** reply, uint64_t now_ms)
{
    App* app = static_cast<App*>(user);
    if (!message->cryptography.RSA_Decrypted && !message->cryptography.AES_Decrypted) {
        ComMessage_Print("App_MessageReceived: Message not decrypted!", message);
        return -1;
    }
    if (message->method.type == ComValue_Type_STRING) {
        const char* method = message->method.value.text;
        if (strcmp(method, "read_config") == 0) {
            *reply = App_GetConfig(app);
            return 0;
        }
        if (strcmp(method, "write_config") == 0) {
            if (int code = App_UpdateConfig(app, params); code != 0) {
                wrintf("App_UpdateConfig: %i\r\n", code);
                return -1;
            }
            *reply = App_GetConfig(app);
            return 0;
        }
    }
    return app->message ? app->message(app->user, message, params, reply, now_ms) : 0;
}

int App_Start(App* app)
{
    if (app->running)
        return 1;
    // The retries of a failing start find the settings the first try applied:
    // applying them again would only print them again, on every pass.
    if (!FaultLog_Active(&app->startFault)) {
        json_t* settings = App_GetConfig(app);
        App_SetConfig(app, settings);
        json_decref(settings);
    }
    if (int code = app->start ? app->start(app->user) : 0; code != 0) {
        FaultLog_Seen(&app->startFault, "App_Work(%s): Failed to start > Errorcode = %i", app->id.string, code);
        return -1;
    }
    FaultLog_End(&app->startFault, "App_Work(%s): Started after failing", app->id.string);
    app->running = 1;
    return 0;
}

int App_Stop(App* app)
{
    if (!app->running)
        return 1;
    if (int code = app->stop ? app->stop(app->user) : 0; code != 0) {
        FaultLog_Seen(&app->stopFault, "App_Work(%s): Failed to stop > Errorcode = %i", app->id.string, code);
        return -1;
    }
    FaultLog_End(&app->stopFault, "App_Work(%s): Stopped after failing", app->id.string);
    app->running = 0;
    return 0;
}

void App_Work(App* app, uint64_t now_ms)
{
    if (!app->enabled) {
        if (app->running)
            App_Stop(app);
        return;
    }
    if (!app->running)
        App_Start(app);
    if (app->running && app->work)
        app->work(app->user, now_ms);
}

int App_Enable(App* app) { return SetEnabled(app, 1, "App_Enable"); }
int App_Disable(App* app) { return SetEnabled(app, 0, "App_Disable"); }

void App_Dispose(App* app)
{
    wrintf("App_Dispose(%s): %s\r\n", app->id.string, app->name);
    if (App_Stop(app) < 0) {
        wrintf("App_Dispose(%s): Failed to stop app!\r\n", app->id.string);
        return;
    }
    json_decref(app->configuration);
    app->configuration = nullptr;
    VornCore_ReleaseSession(&app->session);
}

void App_DisposePtr(App** app)
{
    HeapRecord_DisposePtr(app, [](App* record) {
        App_Dispose(record);
        json_decref(record->configuration);  // kept by a failed stop, but the record goes now
        VornCore_ReleaseSession(&record->session);
    });
}
