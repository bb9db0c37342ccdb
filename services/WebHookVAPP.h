#pragma once
// The "WebHook" application: outside systems exchange point values with the
// controller over HTTP. It registers the device model "webhook"; a device in
// "server" mode is read and written through the API under "/api/webhook/" on
// the application's HTTP(S) server, a device in "client" mode calls a URL per
// point on change, on an interval or both. The context owns the server; each
// device owns its WebHookDeviceContext (in its model slot) and the points the
// model made for it; the manager owns the devices.
#include <cstdint>

#include "Libs/ComValue.h"

struct App;
struct VirtualModel;
struct VirtualDevice;
struct VirtualPoint;
struct SimpleHTTPServer;
struct SimpleHTTPServer_Request;
struct SimpleHTTPServer_Connection;
struct SimpleHTTPClient;
struct json_t;

inline constexpr char WEBHOOKVAPP_UUID[] = "d3b07384-d113-4ec2-a386-1a7c2e5b8f00";
inline constexpr char WEBHOOK_PREFIX[] = "/api/webhook/";
constexpr uint16_t WEBHOOKVAPP_PORT = 8080;
constexpr int WEBHOOK_NAME_MAX = 256;  // device name in a target
constexpr uint64_t WEBHOOK_TIMEOUT_MS = 10000;
constexpr int WEBHOOK_URL_MAX = 1023;                  // a GET URL with its query
constexpr int WEBHOOK_BODY_MAX = 511;                  // a POST body
constexpr uint64_t WEBHOOKVAPP_RETRY_MS = 5000;        // a busy port is tried again after this
constexpr int WEBHOOKVAPP_WORK_PASSES = 4096;          // server passes per work call at most,
constexpr uint64_t WEBHOOKVAPP_WORK_BUDGET_US = 8000;  // no longer than this (most of a paced round)
constexpr uint32_t WEBHOOKVAPP_WORK_IDLE_US = 1000;    // nor waiting longer than this for a connection to move

struct WebHookVAPP {
    App* app;                  // the registered application
    VirtualModel* model;       // "webhook", registered at the first start
    SimpleHTTPServer* server;  // NULL while stopped
    uint16_t port;             // 8080 unless configured
    uint8_t tls;               // serve HTTPS
    uint64_t retryAt;          // monotonic ms before which a start after a failed listen does not try again
    int32_t clients;           // client-mode devices seen by the last walk: they work on every pass
};

extern WebHookVAPP* g_WebHookVAPP;

// One point's outgoing hook (client mode).
struct WebHookClientEntry {
    char* url;              // own copy; NULL or "": never fires
    uint32_t method;        // 0 GET, 1 POST
    uint32_t trigger;       // 0 on change, 1 on the interval ("poll"), 2 both
    uint32_t pollInterval;  // seconds; 0 no interval
    ComValue lastValue;     // the value sent last; NONE at first
    uint64_t lastFired;     // monotonic ms the last call started
    uint8_t inFlight;       // a call is under way
    uint32_t ticket;        // names the call under way to its completion; 0 none
};

struct WebHookDeviceContext {
    char* mode;                   // own copy, "server" when the data has none
    WebHookClientEntry* entries;  // client mode with points only, else NULL
    int32_t count;                // elements of "points"
    VirtualPoint** points;        // the points made here, count slots (NULL: not made)
};

int WebHookVAPP_Initialize();  // 0, 1 registered already, -1 no memory, -2 registration failed
// 0; -1 no context, -2 model, -3 server (also "tls" without both "cert_path" and "key_path"), -4 listen
// (also, without trying, within 5 s of a failed listen: the registry starts it again on every pass)
int WebHookVAPP_Start(void* context);
int WebHookVAPP_Stop(void* context);  // 0, -1 no context
void WebHookVAPP_Work(void* context, uint64_t now);
// Stops, frees every device context and the points made, unregisters the model and the application.
void WebHookVAPP_Dispose();

int WebHook_Create(VirtualModel* model, void* owner, json_t* data,
                   VirtualDevice* device);  // 0, -1 no device, -2 no memory
json_t* WebHook_Get(void* owner);
int WebHook_Destroy(void* owner, const char* idText);           // 0: the context and the points made are gone
void WebHook_FreeDeviceContext(WebHookDeviceContext* context);  // the texts and entries; count 0
VirtualDevice* WebHook_FindDeviceByName(const char* name);      // NULL none
// Takes over what came from outside or from a source into a server point
// (VirtualPoint_GetValue) and keeps it in the device file whatever the
// point's direction: VirtualPoint_GetValue's result.
int WebHook_FollowPoint(VirtualPoint* point);
uint32_t WebHook_ParseTrigger(const char* text);  // 1 "poll", 2 "both", else 0

// The HTTP API.
void WebHook_HTTPHandler(SimpleHTTPServer_Request* request, SimpleHTTPServer_Connection* connection, void* user);
void WebHook_HandleList(SimpleHTTPServer_Connection* connection);
void WebHook_HandleGetPoint(SimpleHTTPServer_Connection* connection, const char* device, const char* point);
void WebHook_HandleSetPoint(SimpleHTTPServer_Connection* connection, const char* device, const char* point,
                            const char* body);

// Outgoing hooks.
void WebHook_ClientWork(VirtualDevice* device, WebHookDeviceContext* context, uint64_t now);
void WebHook_FireWebhook(WebHookClientEntry* entry, VirtualPoint* point);
void WebHook_ClientCallback(void* entry, int event, SimpleHTTPClient* request);
// text percent-encoded into out (only RFC 3986 unreserved characters kept): the length, -1 does not fit.
int WebHook_PercentEncode(const char* text, char* out, int size);
// The GET URL of url for the point's value, name and unit: its length; -1 over 1023
// characters, -2 it would leave the scheme, host or port of url.
int WebHook_FormatGet(const char* url, const VirtualPoint* point, char* out, int size);
// The POST body: its length; -1 over 511 characters.
int WebHook_FormatPost(const VirtualPoint* point, char* out, int size);
