#pragma once
// One application of the controller: identity, enabled and running state, its
// settings file "apps/<uuid>/config.json" and its own session, plus the
// callbacks through which the registry (core/Apps.h) starts, configures,
// works and stops it. The registry owns every App; the module owns user data.
#include <cstdint>

#include "Libs/FaultLog.h"
#include "Libs/UUID.h"

struct json_t;
struct ComMessage;
struct vOduSession;

constexpr int APP_NAME_MAX = 64;
constexpr int APP_ICON_MAX = 16;
inline constexpr char APP_SESSION_UUID[] = "2e52ee94-b3e4-409e-9985-c25f4537de63";  // every app's session

using App_StartFunc = int (*)(void* user);  // 0 started
using App_StopFunc = int (*)(void* user);   // 0 stopped
using App_ConfigureFunc = json_t* (*)(void* user,
                                      json_t* config);  // the settings to keep (new reference), NULL refused
using App_MessageFunc = int (*)(void* user, ComMessage* message, json_t* params, json_t** reply, uint64_t now_ms);
using App_WorkFunc = void (*)(void* user, uint64_t now_ms);

struct App {
    uuid id;  // its text names the folder and the settings file
    char name[APP_NAME_MAX + 1];
    char icon[APP_ICON_MAX + 1];  // front-end icon code, a decimal number as text
    json_t* configuration;        // the settings file's document, or NULL
    vOduSession* session;         // child of the "Core" session, or NULL
    uint8_t enabled;              // 1: the registry keeps it running
    uint8_t running;              // 1 after a successful start, 0 after a successful stop
    void* user;                   // first argument of every callback
    App_StartFunc start;
    App_ConfigureFunc configure;  // optional
    App_MessageFunc message;      // optional: the app's own session requests
    App_WorkFunc work;            // optional: every registry pass while running
    App_StopFunc stop;
    FaultLog startFault;  // a start that keeps failing, retried on every pass
    FaultLog stopFault;   // the same for a stop
};

// 0, -1 the UUID text does not parse, -2 the default settings file cannot be written (or an
// unusable one there cannot be kept aside as ".broken" first).
int App_Initialize(App* app, const char* uuid_text, const char* name, const char* icon, uint8_t enabled);
// 0 and *app (when given); -1 no memory; -2 initialisation failed (printed).
int App_InitializePtr(const char* uuid_text, const char* name, const char* icon, uint8_t enabled, App** app);
// 0 loaded, "enabled" valid; 1 loaded, "enabled" missing or not a boolean or number;
// -1 not loaded; -2 "version" other than 1 (missing counts as 1).
int App_LoadConfig(App* app);
int App_SaveConfig(App* app, int fresh);  // fresh 1 (or nothing loaded): the default first. 0, -2
json_t* App_GetConfig(App* app);          // new reference to "app", or NULL
// 0 changed and saved, 1 no change, -1 no configure callback, -2 refused, -3 not saved.
int App_SetConfig(App* app, json_t* config);
int App_UpdateConfig(App* app, json_t* update);  // App_SetConfig's result, -1 for NULL
// The app session's JSON handler; user is the App.
int App_MessageReceived(void* user, ComMessage* message, json_t* params, json_t** reply, uint64_t now_ms);
// A start or stop that keeps failing is retried on every pass but printed as
// a lasting fault (Libs/FaultLog.h): its line first, then at most once a
// minute with a count, and a last line once it succeeds.
int App_Start(App* app);  // 0, 1 already running, -1 start failed
int App_Stop(App* app);   // 0, 1 not running, -1 stop failed
void App_Work(App* app, uint64_t now_ms);
int App_Enable(App* app);   // 0 (also when already enabled), -1 NULL, -2 not saved
int App_Disable(App* app);  // the same
void App_Dispose(App* app);
void App_DisposePtr(App** app);

// Installs handler as the session's JSON request handler with user: 0, -1 no
// session. Its body lives with the core's start-up, which reaches the sessions.
int App_SetSessionHandler(vOduSession* session, void* user, App_MessageFunc handler);
