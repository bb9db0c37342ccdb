#pragma once
// The file server: a directory listing ("ls") of one folder on the cloud
// session "STRING(FS)"/"UI8(0)", plus "Discover". The session is not
// encrypted: whatever root a host sets is listed to anyone on the cloud
// network. The application wrapper "FileServer" holds one service from its
// start to its stop; g_FileServer is the process-wide one.
#include <cstdint>

#include "Libs/wString.h"

struct App;
struct CloudClientSession;
struct ComMessage;
struct json_t;

inline constexpr char FileServer_APP_ID[] = "f14912c6-9ff4-42e4-8aca-2235b4161bde";

struct FileServer {
    wString root;                 // the folder "ls" lists; empty lists nothing
    CloudClientSession* session;  // the service's session, or NULL
};

struct FileServerVAPP {
    App* app;           // the registered application (first: the registry stores it here)
    FileServer server;  // held in place from start to stop
};

extern FileServer g_FileServer;
extern FileServerVAPP g_FileServerVAPP;

int FileServer_Initialize(const char* root, FileServer* server);   // 0, -1 no session
int FileServer_InitializePtr(const char* root, FileServer** out);  // 0, -1 no memory, -2 not made
int FileServer_InitializeGlobal();                                 // g_FileServer with an empty root
int FileServer_JSONMessageReceived(void* server, ComMessage* message, json_t* params, json_t** data, uint64_t now);
void FileServer_Dispose(FileServer* server);
void FileServer_DisposePtr(FileServer** server);
void FileServer_DisposeGlobal();  // disposes g_FileServer when it was initialised

int FileServerVAPP_Initialize();  // 0, -1 not registered
// Lists the "root" of the application's "app" configuration ("" when none). That root is served
// unencrypted to anyone on the cloud network: set it only to a folder meant to be public.
int FileServerVAPP_Start(void* user);  // 0, -1 not started
int FileServerVAPP_Stop(void* user);   // 0
void FileServerVAPP_Dispose();
