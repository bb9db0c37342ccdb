#include "devices/DozedAri.h"

#include <cstring>
#include <string>

#include "Libs/Buffer.h"
#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/Args.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"

DozedAriVAPP* g_DozedAriVAPP = nullptr;

namespace {

int SerialConnect(void* s)
{
    return Serial_Open(static_cast<Serial*>(s)) == 0 ? ComCarrier_State_Connected : ComCarrier_State_Failed;
}
int SerialRead(void* s, void* b, int n) { return Serial_Read(static_cast<Serial*>(s), b, n); }
int SerialWrite(void* s, const void* d, int n) { return Serial_Write(static_cast<Serial*>(s), d, n); }
int SerialClose(void* s) { return Serial_Close(static_cast<Serial*>(s)); }

DozedAriDevice* Node(LinkedListNode* n) { return static_cast<DozedAriDevice*>(n->item); }

bool EndsWith(const char* text, const char* tail)
{
    size_t a = strlen(text), b = strlen(tail);
    return a >= b && strcmp(text + a - b, tail) == 0;
}

// The node a file names, read before a record is made: two files of one node give one record.
bool FileNodeId(const char* path, ComID* id)
{
    char* text = File_LoadString(path);
    json_t* doc = text ? json_loads(text, 0, nullptr) : nullptr;
    WAllocator_Free(text);
    ComValue remote{};
    bool found = ComValue_ParseJSON(doc, "remote", &remote) > 0 && ComID_FromComValue(id, &remote) == 0;
    json_decref(doc);
    return found;
}

}  // namespace

int DozedAri_Initialize(DozedAri* net, const char* folder, const char* defaultPort)
{
    memset(net, 0, sizeof *net);
    if (Folder_Create(folder) < 0)
        return -1;
    net->folder = strdup_(folder);
    const char* port = Args_Read("port");
    if (!port || !*port)
        port = defaultPort;
    Serial_Initialize(&net->serial, port, DOZEDARI_BAUD, 'n', 8, 1);
    DataLink_Initialize(&net->link);
    DataLink_Carrier carrier{&net->serial, SerialConnect, SerialRead, SerialWrite, nullptr, SerialClose};
    DataLink_Setup(&net->link, &carrier);
    vOduNetwork_Initialize(&net->network, nullptr, nullptr);
    vOduTransport_Initialize(&net->transport);
    ComValue deviceId{};
    ComID_ToComValue(&g_VornCore.device_id, &deviceId);
    if (vOduTransport_CreateDevice(&net->transport, &deviceId, &g_VornCore.network_id, &net->device) != 0)
        return -2;
    if (vOduDevice_CreateSession(net->device, DOZEDARI_SESSION_UUID, nullptr, nullptr, nullptr, &net->session) != 0)
        return -2;
    ComMessage_FuncOut_Set(&net->link.funcOut, &net->network, vOduNetwork_NextMessage, vOduNetwork_MessageReceived,
                           nullptr);
    ComMessage_FuncOut_Set(&net->network.m_FuncOut, &net->transport, vOduTransport_NextMessage,
                           vOduTransport_MessageReceived, nullptr);
    ComMessage_FuncOut_Set(&net->session->funcOut, net, nullptr, DozedAri_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&net->network.funcIn, &net->link, DataLink_GetMaxSize);
    ComMessage_FuncIn_Set(&net->transport.funcIn, &net->network, vOduNetwork_GetMaxSize);
    LinkedList_Initialize(&net->nodes);
    DozedAri_Load(net, folder);
    net->listenUntil = 0;
    net->task = StateMachineWorker_CreatePrio(net, DozedAri_Work);
    return net->task ? 0 : -2;
}

int DozedAri_InitializePtr(const char* folder, const char* defaultPort, DozedAri** out)
{
    return HeapRecord_InitializePtr(out, {.undo = DozedAri_Dispose}, DozedAri_Initialize, folder, defaultPort);
}

void DozedAri_Load(DozedAri* net, const char* path)
{
    wrintf("DozedAri_Load: \"%s\"\r\n", path);
    tinydir_dir dir;
    if (tinydir_open(&dir, path) != 0)
        return;
    for (; dir.has_next; tinydir_next(&dir)) {
        tinydir_file file;
        if (tinydir_readfile(&dir, &file) != 0 || strcmp(file.name, ".") == 0 || strcmp(file.name, "..") == 0)
            continue;
        if (file.is_dir) {
            DozedAri_Load(net, file.path);
            continue;
        }
        if (!EndsWith(file.name, ".json"))
            continue;
        wrintf("DozedAri: \"%s\"\r\n", file.path);
        ComID id;
        if (FileNodeId(file.path, &id) && DozedAri_GetDevice(net, &id)) {
            wrintf("DozedAri: node %s already loaded, \"%s\" dropped\r\n", ComID_ToString(&id), file.path);
            continue;
        }
        DozedAriDevice_Descriptor descriptor{};
        descriptor.role = DozedAriDevice_Role_Master;
        if (!DozedAri_CreateDevice(net, file.path, &descriptor))
            wrintf("DozedAri_CreateDevice failed!\r\n");
    }
    tinydir_close(&dir);
}

DozedAriDevice* DozedAri_CreateDevice(DozedAri* net, const char* path, const DozedAriDevice_Descriptor* d)
{
    if (DozedAriDevice* known = DozedAri_GetDevice(net, &d->nodeId))
        return known;
    DozedAriDevice* record = nullptr;
    if (int r = DozedAriDevice_InitializePtr(net->session, path, d, &record); r != 0) {
        wrintf("DozedAriDevice_InitializePtr failed: %i\r\n", r);
        return nullptr;
    }
    record->network = net;
    LinkedList_AddLast(&net->nodes, record);
    return record;
}

DozedAriDevice* DozedAri_GetDevice(DozedAri* net, const ComID* nodeId)
{
    if (!nodeId)
        return nullptr;
    for (LinkedListNode* n = net->nodes.head; n; n = n->next) {
        const DozedAriDevice* r = Node(n);
        if (r->hasNodeId && memcmp(r->nodeId.deviceType, nodeId->deviceType, 4) == 0 &&
            memcmp(r->nodeId.DeviceID, nodeId->DeviceID, 6) == 0)
            return Node(n);
    }
    return nullptr;
}

DozedAriPeripheral* DozedAri_GetPeripheral(DozedAri* net, const ComID* peripheralId)
{
    DozedAriDevice* r = DozedAri_GetDevice(net, peripheralId);
    return r ? DozedAriDevice_GetPeripheral(r, peripheralId) : nullptr;
}

void DozedAri_ListenForDevices(DozedAri* net, uint64_t ms) { net->listenUntil = SystemMonotonicMS(nullptr) + ms; }

void DozedAri_StopListeningForDevices(DozedAri* net) { net->listenUntil = 0; }

int DozedAri_MessageReceived(void* user, ComMessage* m, uint64_t now)
{
    auto* net = static_cast<DozedAri*>(user);
    ComMessage_Print("DozedAri_MessageReceived", m);
    if (m->method.type != ComValue_Type_STRING || strcmp(m->method.value.text, "Bind") != 0 || now > net->listenUntil)
        return 0;
    uint8_t version = 0;
    ComValue function{}, channel{};
    if (Buffer_ReadUInt8(&m->buffer, &version) != 0 || Buffer_ReadComValue(&m->buffer, &function) != 0 ||
        Buffer_ReadComValue(&m->buffer, &channel) != 0)
        return 0;
    // Only a UUID source names a node: nothing of a peer's text reaches a file name.
    ComID nodeId;
    if (ComID_FromComValue(&nodeId, &m->src) != 0)
        return 0;
    int8_t known = 1;
    DozedAriDevice* record = DozedAri_GetDevice(net, &nodeId);
    if (!record) {
        known = 0;
        DozedAriDevice_Descriptor d{};
        d.role = DozedAriDevice_Role_Master;
        d.nodeId = nodeId;
        d.network = net->device->networkId;
        d.function = function;
        d.channel = channel;
        d.remote = m->src;
        std::string path = std::string(net->folder) + "/" + ComValue_ToString(&m->src) + ".json";
        record = DozedAri_CreateDevice(net, path.c_str(), &d);
    }
    ComMessage* reply = nullptr;
    if (!record || !net->session || vOduSession_CreateResponseMessage(net->session, -64, m, &reply) != 0)
        return 0;
    Buffer_AddUInt8(&reply->buffer, 1);
    Buffer_AddInt8(&reply->buffer, known);
    Buffer_AddComValue(&reply->buffer, &net->device->networkId);
    if (vOduSession_SendMessage(net->session, reply, DOZEDARI_REPLY_TIMEOUT_MS, 1, nullptr, nullptr) != 0)
        vOduSession_DestroyMessage(net->session, reply);
    return 1;
}

void DozedAri_Work(StateMachineTask* task, uint64_t now)
{
    auto* net = static_cast<DozedAri*>(task->context);
    // Without a line the link pauses between connect attempts; with no node
    // and nothing due in the transport, a pass ends here.
    if (net->nodes.count == 0 && now < net->due && now < net->transport.due)
        return;
    DataLink_Work(&net->link, now);
    vOduTransport_Work(&net->transport, now);
    for (LinkedListNode* n = net->nodes.head; n; n = n->next)
        DozedAriDevice_Work(Node(n), now);
    net->due = DataLink_NextDue(&net->link, now);
}

void DozedAri_Dispose(DozedAri* net)
{
    wrintf("DozedAri_Dispose(%p): %i\r\n", (void*)net, net->nodes.count);
    while (auto* r = static_cast<DozedAriDevice*>(LinkedList_RemoveFirst(&net->nodes)))
        DozedAriDevice_DisposePtr(&r);
    if (net->session && net->device)
        vOduDevice_DestroySession(net->device, net->session);
    net->session = nullptr;
    if (net->device)
        vOduTransport_RemoveDevice(&net->transport, &net->device);
    vOduTransport_Dispose(&net->transport);
    vOduNetwork_Dispose(&net->network);
    DataLink_Dispose(&net->link);
    Serial_Dispose(&net->serial);
    if (net->task)
        StateMachineWorker_DeleteTask(net->task);
    net->task = nullptr;
    WAllocator_Free(net->folder);
    net->folder = nullptr;
}

void DozedAri_DisposePtr(DozedAri** net) { HeapRecord_DisposePtr(net, DozedAri_Dispose); }

// ----------------------------------------------------------------- application

int DozedAriVAPP_Initialize(const char* defaultPort)
{
    App* registered = nullptr;
    if (g_DozedAriVAPP && Apps_Get(DOZEDARIVAPP_UUID, &registered) == 0 && registered == g_DozedAriVAPP->app)
        return 1;
    DozedAriVAPP_Dispose();  // a record whose registry went (the core came up again) registers anew
    auto* v = static_cast<DozedAriVAPP*>(WAllocator_Calloc(sizeof(DozedAriVAPP)));
    if (!v || !(v->port = strdup_(defaultPort ? defaultPort : ""))) {
        WAllocator_Free(v);
        return -1;
    }
    g_DozedAriVAPP = v;
    if (int r = Apps_Register(DOZEDARIVAPP_UUID, "DozedAri", "5881095", 1, v); r != 0) {
        wrintf("Apps_Register: Failed to initialize App for %s. Errorocode: %i\r\n", "DozedAri", r);
        DozedAriVAPP_Dispose();
        return -2;
    }
    v->app->user = v;
    v->app->start = DozedAriVAPP_Start;
    v->app->stop = DozedAriVAPP_Stop;
    return 0;
}

int DozedAriVAPP_Start(void* user)
{
    wrintf("DozedAriVAPP_Start();\r\n");
    auto* v = static_cast<DozedAriVAPP*>(user);
    if (!v)
        return -1;
    if (v->network)
        return 0;
    if (int r = DozedAri_InitializePtr(DOZEDARI_FOLDER, v->port, &v->network); r != 0) {
        wrintf("Failed to initialize DozedAri! Errorcode: %i\r\n", r);
        return -2;
    }
    return 0;
}

int DozedAriVAPP_Stop(void* user)
{
    auto* v = static_cast<DozedAriVAPP*>(user);
    if (!v)
        return -1;
    wrintf("DozedAriVAPP_Stop();\r\n");
    DozedAri_DisposePtr(&v->network);
    return 0;
}

void DozedAriVAPP_Dispose()
{
    if (!g_DozedAriVAPP)
        return;
    DozedAri_DisposePtr(&g_DozedAriVAPP->network);
    WAllocator_Free(g_DozedAriVAPP->port);
    WAllocator_Free(g_DozedAriVAPP);
    g_DozedAriVAPP = nullptr;
}
