#pragma once
// The application registry: every App of the controller in registration
// order, worked by the one task "Apps", and the "Services" session through
// which the front end lists, enables and disables them. The registry owns its
// Apps from Apps_Register until Apps_DisposeGlobal.
//
// An application module offers <Name>VAPP_Initialize(): it allocates a context
// whose first field is App*, calls Apps_Register(uuid, name, icon, 1, context)
// (negative: it prints its own message and returns -2), then fills the App's
// start and stop callbacks and, as it needs them, work, configure, message and
// user. The registry starts it on its next pass and stops it when disabled.
#include <cstdint>

#include "Libs/LinkedList.h"

struct App;
struct ComMessage;
struct StateMachineTask;
struct vOduSession;
struct json_t;

inline constexpr char APPS_SESSION_UUID[] = "ad12608c-d1be-4e02-bdfc-3ba71151f3c6";  // "Services"

struct Apps {
    StateMachineTask* task;   // "Apps": App_Work for every App on each of its passes
    vOduSession* session;     // "Services" child of the "Core" session, or NULL
    LinkedList applications;  // App*, in registration order
};

extern Apps* g_Apps;

int Apps_InitializeGlobal();  // 0, 1 exists, -1 no memory, -2 no task
// 0 and the App stored in context's first field (when given); -1 the App was
// not created (printed), -2 no registry, -3 an App with that UUID is registered.
int Apps_Register(const char* uuid_text, const char* name, const char* icon, uint8_t enabled, void* context);
int Apps_Get(const char* uuid_text, App** app);  // 0 found, 1 none
int Apps_Unregister(App* app);                   // 0; the App is freed
void Apps_Work(StateMachineTask* task, uint64_t now_ms);
// The "Services" session's JSON handler; user is g_Apps.
int Apps_JSONMessageReceived(void* user, ComMessage* message, json_t* params, json_t** reply, uint64_t now_ms);
void Apps_DisposeGlobal();
