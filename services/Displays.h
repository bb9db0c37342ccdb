#pragma once
// The display pages: the registry of the dashboard pages the logic
// applications describe, and the service that lists and publishes them to the
// front end over its cloud session ("STRING(Displays)", "UI8(1)"). Pages and
// the start page "startpage.widget" travel as files published through the
// file publishing client; the service hands out their read URLs.
//
// g_Displays is one static record: registering works whether or not the
// service runs, and a start keeps the pages registered before it. The
// registry holds one reference on each page object, the caller's own, so
// later changes to it show in later lists. The service (started and stopped
// by the application "Displays") owns the folder text and the session.
#include "Libs/LinkedList.h"
#include "Libs/wString.h"

struct App;
struct ComMessage;
struct json_t;
struct vOduSession;

inline constexpr char DISPLAYS_UUID[] = "383375b8-09c4-4b0e-8add-ace43cf7e2b6";  // application and session
inline constexpr char DISPLAYS_FOLDER[] = "Displays";
inline constexpr char DISPLAYS_STARTPAGE[] = "startpage.widget";

struct Displays {
    wString folder;        // "Displays": the service's folder, where page files are written
    vOduSession* session;  // the service's cloud session, or NULL while it does not run
    LinkedList displays;   // json_t* page objects in registration order, one reference each
};

extern Displays g_Displays;

int Displays_RegisterDisplay(Displays* displays, json_t* page);     // 0, 1 that "uuid" is registered, -1 no "uuid" text
void Displays_UnregisterDisplay(Displays* displays, json_t* page);  // by the object's "uuid"; nothing when unknown
json_t* Displays_GetDisplay(Displays* displays, const char* uuidText);  // the first with that "uuid", or NULL

// The service.
int Displays_InitializeGlobal();  // Displays_Initialize(&g_Displays, "Displays")
// 0 (also when already running); -1 the folder or the session (no cloud device yet) cannot be made
int Displays_Initialize(Displays* displays, const char* folderName);
int Displays_InitializePtr(const char* folderName, Displays** out);  // 0, -1 no memory, -2 failed
int Displays_LoadPath(Displays* displays, const char* path);         // 0; looks at ".display" names only
// The session's JSON handler: the reply code (0 without data: no reply).
int Displays_JSONMessageReceived(void* user, ComMessage* message, json_t* params, json_t** data, uint64_t now);
int Displays_Dispose(Displays* displays);      // 1 while pages are registered (nothing released), else 0
int Displays_DisposePtr(Displays** displays);  // Dispose's 1 keeps the record; 0 freed
void Displays_DisposeGlobal();

// The application "Displays".
struct DisplaysVAPP {
    App* app;  // first: Apps_Register stores it here
};
int DisplaysVAPP_Initialize();          // 0, 1 already registered, -1 no memory, -2 registration failed
int DisplaysVAPP_Start(void* context);  // 0, -1 (retried by the registry)
int DisplaysVAPP_Stop(void* context);   // 0, -1 without context
void DisplaysVAPP_Dispose();
