/*
 * Runs the alarm manager from start to shutdown and answers its cloud commands. Starting the
 * application builds the global manager, which prepares its folder, creates a worker task and
 * loads the stored alarms. The task then drives a step that attaches the relay channel and the
 * cloud session before it works the alarms. A cloud message passes from the session callback to a
 * dispatcher by command name, which finds alarms through the same list. Traffic and attachment
 * points go through a replaceable table of functions, so the manager compares the current network
 * and device with those it attached to.
 */
#include "schedules/wAlarms.h"

#include <cstring>

#include "Libs/ComID.h"
#include "Libs/ComMessage.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "com/Auth_Client.h"
#include "com/CloudClient.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "net/wNetwork.h"
#include "schedules/wAlarm.h"

wAlarms* g_Alarms;
wAlarmsVAPP* g_wAlarmsVAPP;

// ---- The outlet ----------------------------------------------------------------

namespace {

// The recipient is 16 raw bytes, not uuid text; the auth client's code is handed back unchanged,
// as the outlet's contract promises.
int Notify(const uint8_t recipient[16], const char* title, const char* message)
{
    return Auth_Client_SendNotification(g_AuthClient, recipient, title, message);
}

// How long an "Update" may wait in the uplink's queue. It is never resent, so
// its time-out only bounds that wait; the transport's shortest (100 ms) lost
// it behind a burst of messages (one leaves a pass) or after one long pass.
constexpr uint64_t kUpdateQueueMS = 10000;

int Update(wAlarms* manager, const char* uuidText, const char* function)
{
    // Until the step has opened a session there is nothing to send on: the update is given up with
    // -1 here, not kept for later.
    vOduSession* session = manager->session;
    if (!session)
        return -1;
    json_t* body = json_object();
    json_object_set_new(body, "uuid", json_string(uuidText));
    json_object_set_new(body, "function", json_string(function));
    ComMessage* m = nullptr;
    if (vOduSession_CreateJSONMessage(session, nullptr, ComMessage_Type_UnAck, "Update", body, &m) != 0)
        return -1;
    // A message that could not be queued still belongs to this function and must be destroyed
    // here. After a successful send it is the session's, so it is not touched again.
    if (vOduSession_SendMessage(session, m, kUpdateQueueMS, 1, nullptr, nullptr) != 0) {
        vOduSession_DestroyMessage(session, m);
        return -1;
    }
    return 0;
}

// The same length goes into creating the response and into the text added to it, so the two must
// be changed together.
int Reply(wNetworkChannel* channel, const TessorPacket* request, const char* text, uint32_t length)
{
    TessorPacket packet{};
    if (wNetworkChannel_CreateResponse(channel, &packet, request, length) != 0)
        return -1;
    TessorLayer_AddString(&packet, text, length);
    return wNetworkChannel_SendPacket(channel, &packet, nullptr, 0, nullptr);
}

wNetworkSubLayer* Relay() { return static_cast<wNetworkSubLayer*>(g_VornCore.core_network); }
// The cloud network may not exist yet, so its pointer is tested before the device is read. A null
// result makes the step try again a second later.
vOduDevice* Device() { return g_CloudNetwork ? g_CloudNetwork->device : nullptr; }

// The initializers are positional: they must stay in the order of the members of wAlarms_Outlet.
constexpr wAlarms_Outlet s_RealOutlet{Notify, Update, Reply, Relay, Device};

// A replaced outlet may leave this member null; that reads as "no relay network", the same as a
// function returning null.
wNetworkSubLayer* CurrentRelay() { return g_wAlarms_Outlet.relay ? g_wAlarms_Outlet.relay() : nullptr; }
vOduDevice* CurrentDevice() { return g_wAlarms_Outlet.device ? g_wAlarms_Outlet.device() : nullptr; }

}  // namespace

// Initialized from a constant, so the outlet is usable before any dynamic initialization runs.
// Resetting copies all five members back, which undoes partial replacements too.
wAlarms_Outlet g_wAlarms_Outlet = s_RealOutlet;
void wAlarms_ResetOutlet() { g_wAlarms_Outlet = s_RealOutlet; }

// ---- Set-up and the folder ------------------------------------------------------

int wAlarms_InitializeGlobal()
{
    // A second start keeps the manager that already exists and reports success, so its alarms and
    // connections are left alone.
    if (g_Alarms)
        return 0;
    return wAlarms_InitializePtr("alarms", ComID_ToString(&g_VornCore.device_id),
                                 JSON_getString(g_VornCore.config, "area", ""),
                                 JSON_getString(g_VornCore.config, "name", ""), &g_Alarms);
}

int wAlarms_InitializePtr(const char* folder, const char* idText, const char* area, const char* name, wAlarms** out)
{
    // Every failure gives -1; the failing step's code is printed, no memory's -1 too.
    const HeapRecord_Rule<wAlarms> rule{.failed = -1, .log = "wAlarms_Initialize: %i\r\n", .noMemory = [] {
                                            wrintf("wAlarms_Initialize: %i\r\n", -1);
                                        }};
    return HeapRecord_InitializePtr(out, rule, wAlarms_Initialize, folder, idText, area, name);
}

int wAlarms_Initialize(wAlarms* m, const char* folder, const char* idText, const char* area, const char* name)
{
    wrintf("wAlarms_Initialize();\r\n");
    // Everything is zeroed and the list initialized before the first step that can fail. The
    // failure paths below hand a half-built manager to wAlarms_Dispose, which tests the task,
    // session and channel pointers for null.
    memset(static_cast<void*>(m), 0, sizeof *m);
    m->port = wAlarms_PORT;
    LinkedList_Initialize(&m->alarms);
    if (wString_Initialize(&m->folder, 512) != 0 || wString_Initialize(&m->area, 16) != 0 ||
        wString_Initialize(&m->name, 16) != 0) {
        wAlarms_Dispose(m);
        return -1;
    }
    if (Folder_Create(folder) < 0) {
        wAlarms_Dispose(m);
        return -1;
    }
    // The folder field serves as scratch space here: for "alarms" it holds "alarms/internal" just
    // long enough to create the subfolder, then is cleared and set back to "alarms". Loading and
    // saving build their paths from it, so it must be restored before wAlarms_Load.
    wString_sprintf(&m->folder, "%s/internal", folder);
    if (Folder_Create(m->folder.text) < 0) {
        wAlarms_Dispose(m);
        return -2;
    }
    wString_Set(wString_Clear(&m->folder), folder);
    // A missing or unparsable id is no failure: the manager starts with a cleared uuid.
    if (!idText || uuid_Parse(&m->uuid, idText) != 0)
        uuid_Clear(&m->uuid);
    wString_Set(&m->area, area ? area : "");
    wString_Set(&m->name, name ? name : "");
    // The channel and the session are opened by the step, which never waits for them.
    m->nextSecond = 0;
    // The manager is the task's context, so it must stay at the same address until wAlarms_Dispose
    // deletes the task.
    m->task = StateMachineWorker_CreateTask(m, wAlarms_Work, "wAlarms", nullptr);
    if (!m->task) {
        wAlarms_Dispose(m);
        return -7;
    }
    int r = wAlarms_Load(m);
    if (r == 0)
        return 0;
    wrintf("wAlarms_Load: %i\r\n", r);
    // A positive result (2 or 3) means the old "data.json" was put aside and the alarms were still
    // loaded, so a new one is written and the start succeeds. The negative results -1, -2 and -3
    // all end as -8.
    if (r > 0) {
        wAlarms_Save(m);
        return 0;
    }
    wAlarms_Dispose(m);
    return -8;  // a "data.json" of another version is refused rather than overwritten
}

int wAlarms_RegisterAlarm(wAlarms* m, wAlarm* a)
{
    // An alarm may be in the list once only; a second entry would step it twice a second and leave
    // a stale pointer after one removal. The manager link is set only after the insertion
    // succeeded, so a failed registration leaves the alarm as it was.
    if (LinkedList_IndexOf(&m->alarms, a) >= 0)
        return 1;
    wrintf("wAlarm \"%s\" is registered.\r\n", a->title.text);
    if (LinkedList_AddLast(&m->alarms, a) != 0)
        return -1;
    a->manager = m;
    return 0;
}

int wAlarms_UnregisterAlarm(wAlarms* m, wAlarm* a)
{
    // The link is cleared only if the alarm was in this list and still points to this manager, so
    // an alarm that meanwhile belongs to another manager keeps its link. An alarm not listed here
    // changes nothing and still gives 0.
    if (LinkedList_Remove(&m->alarms, a) && a->manager == m)
        a->manager = nullptr;
    wrintf("wAlarm \"%s\" is unregistered.\r\n", a->title.text);
    return 0;
}

wAlarm* wAlarms_GetAlarm(wAlarms* m, const char* uuidText)
{
    // The comparison is by text, so the same uuid written in another letter case is not found.
    // Callers that start from a file name look up the parsed uuid's own text instead.
    for (LinkedListNode* n = m->alarms.head; n; n = n->next)
        if (strcmp(static_cast<wAlarm*>(n->item)->uuid.string, uuidText) == 0)
            return static_cast<wAlarm*>(n->item);
    return nullptr;
}

int wAlarms_ScanName(const char* name, struct uuid* out)
{
    size_t n = strlen(name);
    // The name needs at least one character before the suffix: ".json" alone has length 5 and is
    // skipped. This test also keeps name + n - 5 inside the string.
    if (n <= 5 || strcmp(name + n - 5, ".json") != 0)
        return 1;
    char stem[TINYDIR_FILENAME_MAX];
    // Equality is refused as well, because the terminating zero needs the last byte of the buffer.
    if (n - 5 >= sizeof stem)
        return 1;
    memcpy(stem, name, n - 5);
    stem[n - 5] = 0;
    return uuid_Parse(out, stem) == 0 ? 0 : 1;
}

int wAlarms_Read(wAlarms* m, const json_t* json)
{
    int error = 0;
    int version = JSON_getInt(json, "version", 0, &error);
    // A missing version is told apart from a wrong one here, but wAlarms_Load turns both into -2.
    if (error != 0)
        return -1;
    return version == int(wAlarms_VERSION) ? 0 : -2;
}

int wAlarms_Load(wAlarms* m)
{
    if (Folder_Create(m->folder.text) < 0)
        return -1;
    char path[600];
    snprintf(path, sizeof path, "%s/data.json", m->folder.text);
    int result = 0;
    wString text;
    if (wString_Initialize(&text, 64) != 0)
        return -1;
    if (wString_ReadFromFile(&text, path, 2) != 0) {
        result = File_KeepBroken(path, "unreadable") < 0 ? -3 : 2;  // kept before it is written anew
    } else if (json_t* json = jansson_parse(text.text); !json) {
        result = File_KeepBroken(path, "not JSON") < 0 ? -3 : 3;
    } else {
        result = wAlarms_Read(m, json) < 0 ? -2 : 0;
        jansson_free(json);
    }
    // None of the branches above returns on its own, so the text is released here once whatever
    // the outcome, before a negative result leaves the function.
    wString_Dispose(&text);
    if (result < 0)
        return result;  // the start fails: no alarm is loaded for nothing
    tinydir_dir dir;
    if (Folder_Open(&dir, m->folder.text) != 0)
        return result;
    for (; Folder_HasNext(&dir); Folder_Next(&dir)) {
        Folder_Item item;
        struct uuid id;
        if (Folder_ReadItem(&dir, &item) != 0 || item.is_folder || wAlarms_ScanName(item.name, &id) != 0)
            continue;
        if (wAlarms_GetAlarm(m, id.string))
            continue;  // "<uuid>.old.json" beside "<uuid>.json": one alarm per file
        wAlarm* a = nullptr;
        int loaded = wAlarm_Initialize(m, id.string, nullptr, 0, &a);
        // An alarm that could not be set up is passed over, and the remaining files are still
        // loaded.
        if (loaded < 0)
            continue;
        if (loaded >= 2)
            wAlarm_Save(a);  // its file was kept aside: the alarm comes back at the next start
        // This mark decides ownership at shutdown: wAlarms_Dispose frees marked alarms and merely
        // detaches the others. If registration fails, no list holds the alarm, so it is disposed
        // right away.
        a->userAlarm = 1;
        if (wAlarms_RegisterAlarm(m, a) != 0)
            wAlarm_Dispose(a);
    }
    Folder_Close(&dir);
    return result;
}

int wAlarms_Save(wAlarms* m)
{
    wString text;
    if (wString_Initialize(&text, 32) != 0)
        return -1;
    char path[600];
    snprintf(path, sizeof path, "%s/data.json", m->folder.text);
    // The version is the only content, and it is what wAlarms_Read checks at the next start.
    // Raising wAlarms_VERSION therefore makes existing files fail with -2.
    wString_sprintf(&text, "{\r\n\t\"version\":%u\r\n}", wAlarms_VERSION);
    int r = wString_SaveToFile(&text, path, 4);
    wString_Dispose(&text);
    return r;
}

// ---- The step ------------------------------------------------------------------

static void OpenChannel(wAlarms* m)
{
    wNetworkSubLayer* network = CurrentRelay();
    // The channel is kept only while the relay network is the one it was opened on. A replaced
    // network makes the pointers differ, so the code below drops the old channel and listens
    // again.
    if (m->channel && network == m->network)
        return;
    m->channel = nullptr;  // a new relay network: the old channel went with the old one
    m->network = nullptr;
    if (!network) {
        // The flag limits the message to one line per wait, though the step comes here each
        // second. A successful listen clears it, so a later loss of the network is logged again.
        if (!m->waiting)
            wrintf("Waiting for Tessor network...\r\n");
        m->waiting = 1;
        return;
    }
    wNetworkChannel* channel = wNetworkSubLayer_Listen(network, m->port, nullptr, nullptr);
    if (!channel) {
        wrintf("wAlarms: listening on channel %u failed, tried again in a second\r\n", unsigned(m->port));
        return;
    }
    // The manager is stored as the channel's user, which is how wAlarms_PacketReceived finds it.
    // The fields are filled in last; after a failed listen they stay null and the next step
    // retries.
    wNetworkChannel_SetUtilizer(channel, wAlarms_APP_UUID, wAlarms_PacketReceived, m);
    m->channel = channel;
    m->network = network;
    m->waiting = 0;
}

static void OpenSession(wAlarms* m)
{
    vOduDevice* device = CurrentDevice();
    // The same test as for the channel: a different device means the session is no longer usable.
    // Its pointer is just forgotten, without a destroy call on the former device.
    if (m->session && device == m->device)
        return;
    m->session = nullptr;
    m->device = nullptr;
    if (!device)
        return;
    ComValue function{}, channel{};
    ComValue_SetString(&function, "Alarms", 0);
    ComValue_SetUInt8(&channel, 0);
    vOduSession* session = nullptr;
    if (int r = vOduDevice_CreateSession(device, wAlarms_APP_UUID, &function, &channel, nullptr, &session); r != 0) {
        wrintf("vOduDevice_CreateSession: %i, tried again in a second\r\n", r);
        return;
    }
    // Incoming messages reach wAlarms_JSONMessageReceived with the manager as user. The session is
    // published in the manager after that, and from then on Update can send.
    ComMessage_FuncOut_Set(&session->funcOut, m, nullptr, nullptr, wAlarms_JSONMessageReceived);
    m->session = session;
    m->device = device;
}

void wAlarms_Step(wAlarms* m)
{
    // Connections come first, so a session opened in this step is already there for the alarms
    // worked below. The next link is read after wAlarm_Work returns, so an alarm's work must not
    // take its own node out of the list.
    OpenChannel(m);
    OpenSession(m);
    for (LinkedListNode* n = m->alarms.head; n; n = n->next)
        wAlarm_Work(static_cast<wAlarm*>(n->item));
}

void wAlarms_Work(StateMachineTask* task, uint64_t)
{
    auto* m = static_cast<wAlarms*>(task->context);
    uint32_t now = uint32_t(SystemMonotonic());
    // The worker may call far more often than once a second. With now = 50 the step runs and
    // nextSecond becomes 51, so further calls during second 50 return. After a delay until 55
    // there is one step, not five: missed seconds are not made up. The initial 0 lets the first
    // call step at once.
    if (now < m->nextSecond)
        return;
    m->nextSecond = now + 1;
    wAlarms_Step(m);
}

void wAlarms_Dispose(wAlarms* m)
{
    wrintf("wAlarms_Dispose();\r\n");
    // The task goes first, since its step uses the list, the session and the channel released
    // below.
    if (m->task)
        StateMachineWorker_DeleteTask(m->task);
    m->task = nullptr;
    // Each alarm leaves the list before it is disposed or detached, so the list holds no pointer
    // to a freed alarm.
    while (auto* a = static_cast<wAlarm*>(LinkedList_RemoveFirst(&m->alarms))) {
        if (a->userAlarm) {
            wAlarm_Dispose(a);
        } else {
            // An owner's alarm stays the owner's: it only loses its manager.
            a->manager = nullptr;
            wrintf("wAlarm \"%s\" is unregistered.\r\n", a->title.text);
        }
    }
    LinkedList_Dispose(&m->alarms);
    // The session is destroyed only if its device is still the current one; otherwise the stored
    // device pointer may be stale and is only compared, not used. The channel below follows the
    // same rule with its relay network.
    if (m->session && CurrentDevice() == m->device)
        vOduDevice_DestroySession(m->device, m->session);
    m->session = nullptr;
    if (m->channel && CurrentRelay() == m->network) {
        // Callback and user are cleared before the channel is given up, so a late packet finds no
        // manager.
        wNetworkChannel_SetUtilizer(m->channel, wAlarms_APP_UUID, nullptr, nullptr);
        wNetworkChannel_Unlisten(m->channel);
    }
    m->channel = nullptr;
    wString_Dispose(&m->folder);
    wString_Dispose(&m->area);
    wString_Dispose(&m->name);
}

void wAlarms_DisposePtr(wAlarms** m) { HeapRecord_DisposePtr(m, wAlarms_Dispose); }

void wAlarms_DisposeGlobal() { wAlarms_DisposePtr(&g_Alarms); }

void wAlarms_PrintEventName(int event, wString* out)
{
    static constexpr const char* names[] = {
        "normal", "active", " returned but is yet to be signed", "signed", "unasigned", "blocked", "unblocked"};
    if (event >= 0 && event < int(sizeof names / sizeof *names))
        wString_Put(out, names[event]);
}

int wAlarms_Notification_Priority_Value_Get(const char* text)
{
    static constexpr const char* values[] = {"mail", "sms"};
    wrintf("length: %i\r\n", int(sizeof values / sizeof *values));
    for (int i = 0; i < int(sizeof values / sizeof *values); i++)
        if (strcmp(values[i], text) == 0)
            return i;
    return -1;
}

// ---- Requests on the cloud session -------------------------------------------

static bool Admits(const wAlarm* a, int active, int state, int signed_, int blocked)
{
    // A negative filter admits any value; others must equal the flag. With active = 1 and the rest
    // -1, all alarms whose active flag is 1 pass, whatever their other flags.
    auto ok = [](int filter, uint8_t flag) { return filter < 0 || filter == flag; };
    return ok(active, a->active) && ok(state, a->state) && ok(signed_, a->signed_) && ok(blocked, a->blocked);
}

// Plain texts: jansson escapes them once on the way out.
static json_t* Summary(const wAlarm* a)
{
    json_t* o = json_object();
    json_object_set_new(o, "uuid", json_string(a->uuid.string));
    json_object_set_new(o, "path", json_string(a->path.text));
    json_object_set_new(o, "title", json_string(a->title.text));
    json_object_set_new(o, "description", json_string(a->description.text));
    json_object_set_new(o, "active", json_boolean(a->active));
    json_object_set_new(o, "state", json_boolean(a->state));
    json_object_set_new(o, "signed", json_boolean(a->signed_));
    json_object_set_new(o, "blocked", json_boolean(a->blocked));
    return o;
}

int wAlarms_HandleJSON(wAlarms* m, const char* command, const json_t* request, json_t** data)
{
    if (!command)
        return 0;
    // A reply is sent when data is set, so each branch that answers creates the object itself. The
    // _new setters take over the reference of the value passed in, so nothing is released here.
    if (strcmp(command, "Discover") == 0) {
        *data = json_object();
        json_object_set_new(*data, "uuid", json_string(m->uuid.string));
        json_object_set_new(*data, "area", json_string(m->area.text));
        json_object_set_new(*data, "name", json_string(m->name.text));
        return 0;
    }
    if (strcmp(command, "GetList") == 0) {
        // JSON_getInt takes integers, reals and numeric texts; a boolean counts as absent here.
        int active = JSON_getInt(request, "active", -1), state = JSON_getInt(request, "state", -1);
        int signed_ = JSON_getInt(request, "signed", -1), blocked = JSON_getInt(request, "blocked", -1);
        wrintf("active: %i, state: %i, signed: %i, blocked: %i\r\n", active, state, signed_, blocked);
        json_t* list = json_array();
        for (LinkedListNode* n = m->alarms.head; n; n = n->next) {
            auto* a = static_cast<wAlarm*>(n->item);
            if (Admits(a, active, state, signed_, blocked))
                json_array_append_new(list, Summary(a));
            else
                wrintf("Alarm \"%s\" is ignored\r\n", a->title.text);
        }
        *data = json_object();
        json_object_set_new(*data, "area", json_string(m->area.text));
        json_object_set_new(*data, "name", json_string(m->name.text));
        json_object_set_new(*data, "list", list);
        return 0;
    }
    static constexpr struct {
        const char* command;
        bool sign;  // else block
        uint8_t value;
    } setters[] = {{"Sign", true, 1}, {"Unsign", true, 0}, {"Block", false, 1}, {"Unblock", false, 0}};
    bool getAlarm = strcmp(command, "GetAlarm") == 0;
    // "GetAlarm" is not in the table: it passes the test on the first entry, shares the uuid
    // lookup and returns before the entry's sign or value is used.
    for (const auto& s : setters) {
        if (!getAlarm && strcmp(command, s.command) != 0)
            continue;
        const char* id = js_getString(request, "uuid");
        wAlarm* a = id ? wAlarms_GetAlarm(m, id) : nullptr;
        if (!a)
            return 0;  // a missing "uuid" and an unknown alarm alike get no reply
        if (getAlarm) {
            *data = Summary(a);
            return 0;
        }
        int code = s.sign ? wAlarm_SetSigned(a, s.value) : wAlarm_SetBlocked(a, s.value);
        *data = json_object();
        json_object_set_new(*data, "version", json_integer(1));
        // The setter's code becomes the handler's result, while the data carries only a version.
        return code;
    }
    return 0;
}

int wAlarms_JSONMessageReceived(void* user, ComMessage* message, json_t* request, json_t** data, uint64_t)
{
    ComMessage_Print("wAlarms_JSONMessageReceived", message);
    // The method is read as text only if it is a string; another type ends with 0 and no data,
    // which means no reply.
    if (message->method.type != ComValue_Type_STRING)
        return 0;
    return wAlarms_HandleJSON(static_cast<wAlarms*>(user), message->method.value.text, request, data);
}

// ---- The application "Alarms" -------------------------------------------------

int wAlarmsVAPP_Start(void* user)
{
    if (!user)
        return -1;
    wrintf("wAlarmsVAPP_Start();\r\n");
    // The detailed code is only logged; the caller sees -1 for any failure.
    if (int r = wAlarms_InitializeGlobal(); r != 0) {
        wrintf("Failed to initialize wAlarms! Errorcode: %i\r\n", r);
        return -1;
    }
    return 0;
}

int wAlarmsVAPP_Stop(void* user)
{
    if (!user)
        return -1;
    wrintf("wAlarmsVAPP_Stop();\r\n");
    wAlarms_DisposeGlobal();
    return 0;
}

int wAlarmsVAPP_Initialize()
{
    if (g_wAlarmsVAPP)
        return 0;
    auto* context = static_cast<wAlarmsVAPP*>(WAllocator_Calloc(sizeof(wAlarmsVAPP)));
    if (!context)
        return -1;
    // Registration stores the App in the context's first field, so context->app may be used only
    // after it succeeded. On failure the context is freed and the global stays null, so a later
    // call can try again.
    if (int code = Apps_Register(wAlarms_APP_UUID, "Alarms", "4737783", 1, context); code != 0) {
        wrintf("Apps_Register: Failed to initialize App for %s. Errorocode: %i\r\n", "Alarms", code);
        WAllocator_Free(context);
        return -2;
    }
    context->app->user = context;
    context->app->start = wAlarmsVAPP_Start;
    context->app->stop = wAlarmsVAPP_Stop;
    g_wAlarmsVAPP = context;
    return 0;
}

void wAlarmsVAPP_Dispose()
{
    wAlarmsVAPP* context = g_wAlarmsVAPP;
    if (!context)
        return;
    // A manager can exist without the application running, since wAlarms_InitializeGlobal can be
    // called directly; it is then stopped by hand. Stopping and unregistering come before the
    // free, because the App's user pointer refers to this context.
    if (context->app && context->app->running)
        App_Stop(context->app);
    else if (g_Alarms)
        wAlarmsVAPP_Stop(context);
    if (context->app)
        Apps_Unregister(context->app);
    WAllocator_Free(context);
    g_wAlarmsVAPP = nullptr;
}
