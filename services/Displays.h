#pragma once
// The display page registry: the dashboard pages the logic applications
// describe, kept in one process-wide record g_Displays that the display page
// service also uses. The registry holds one reference on each registered page
// object, the caller's own, so later changes to it show in later lists.
#include "Libs/LinkedList.h"
#include "Libs/wString.h"

struct json_t;
struct vOduSession;

struct Displays {
    wString folder;         // "Displays": the service's folder
    vOduSession* session;   // the service's cloud session, or NULL
    LinkedList displays;    // json_t* page objects in registration order, one reference each
};

extern Displays g_Displays;  // static: registering works whether or not the service runs

int Displays_RegisterDisplay(Displays* displays, json_t* page);     // 0, 1 that "uuid" is registered, -1 no "uuid" text
void Displays_UnregisterDisplay(Displays* displays, json_t* page);  // by the object's "uuid"; nothing when unknown
json_t* Displays_GetDisplay(Displays* displays, const char* uuidText);  // the first with that "uuid", or NULL
