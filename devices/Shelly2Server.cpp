#include "devices/Shelly2Server.h"

#include <arpa/inet.h>
#include <jansson.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/CString.h"
#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "devices/VirtualManager.h"
#include "net/Socket.h"
#include "net/TCPServer.h"

Shelly2Server* g_Shelly2Server = nullptr;

namespace {

constexpr char kPrefix[] = "GET /shelly/";
constexpr char kVersion[] = " HTTP/1.1\r\n";
constexpr char kReply[] = "HTTP/1.1 %u %s\r\nServer: VornCore\r\nContent-Length: 0\r\nConnection: Closed\r\n\r\n";

void ServerTask(StateMachineTask* task, uint64_t now)
{
    Shelly2Server_Work(static_cast<Shelly2Server*>(task->context), now);
}

bool s_creating;  // set only while a Shelly device makes its own virtual device

// The models' create hook: only the creation a Shelly device makes for itself;
// the front end's "create" is refused.
int CreateHandle(VirtualModel*, void*, json_t*, VirtualDevice*) { return s_creating ? 0 : -1; }

// A Shelly device is configured through its file: the manager's destroy (only
// "commit" reaches it, "delete" refuses held devices) changes nothing.
int DestroyHandle(void*, const char*) { return -1; }

void DisposeDevice(Shelly2Device* device)
{
    if (device->instance)
        device->plugin->dispose(device->instance);
    VirtualManager_DestroyDevice(&device->virtualDevice);
    json_decref(device->data);
    free(device);
}

// The held virtual device of the type's model, id the device's, named by its "name" or id text.
int MakeVirtualDevice(Shelly2Device* device, const Shelly2Plugin* plugin)
{
    const char* name = json_string_value(json_object_get(device->data, "name"));
    json_t* document =
        json_pack("{s:s s:s}", "id", device->id.string, "name", name && *name ? name : device->id.string);
    s_creating = true;
    int result = VirtualManager_CreateDevice(plugin->type, document, &device->virtualDevice);
    s_creating = false;
    json_decref(document);
    return result == 0 || result == 1 ? 0 : -1;
}

// The id text at the file's own name: "<uuid>.json" in the devices folder.
int DevicePath(const Shelly2Server* server, const uuid* id, char* out, int size)
{
    return snprintf(out, size, "%s/%s.json", server->devicesFolder, id->string) < size ? 0 : -1;
}

// A template (no UUID "id") gets a new id, is rewritten in place first and
// then renamed, so a kill at any point leaves exactly one device file.
int LoadFile(Shelly2Server* server, const char* path)
{
    json_error_t error;
    json_t* data = jansson_load_file(path, 0, &error);
    if (!json_is_object(data)) {
        wrintf("Shelly2Server_LoadDevices: %s unreadable\r\n", path);
        json_decref(data);
        return -1;
    }
    uuid id;
    const char* idText = json_string_value(json_object_get(data, "id"));
    if (!idText || uuid_Parse(&id, idText) != 0) {
        uuid_Generate(&id);
        json_object_set_new(data, "id", json_string(id.string));
        if (jansson_dump_file(data, path, JSON_INDENT(1)) != 0) {
            json_decref(data);
            return -1;
        }
    }
    char target[512];
    if (DevicePath(server, &id, target, sizeof target) == 0 && strcmp(target, path) != 0 &&
        Folder_Rename(path, target) != 0) {
        wrintf("Shelly2Server_LoadDevices: %s not renamed\r\n", path);
    }
    int result = Shelly2Server_AddDevice(server, data, nullptr);
    json_decref(data);
    return result;
}

}  // namespace

int Shelly2_ParseId(const char* text, ComValue* value)
{
    ComValue_Clear(value);
    uuid id;
    if (strlen(text) == 36 && uuid_Parse(&id, text) == 0) {
        value->type = ComValue_Type_UUID;
        value->size = 16;
        memcpy(value->value.bytes, id.bytes, 16);
        return 0;
    }
    int used = ComValue_Parse(text, value);
    if (used > 0 && text[used] == '\0')
        return 0;
    ComValue_Clear(value);
    return ComValue_SetString(value, text, 0) == 0 ? 0 : -1;
}

int Shelly2Device_MatchComValue(const Shelly2Device* device, const ComValue* value)
{
    if (value->type == ComValue_Type_UUID)
        return memcmp(value->value.bytes, device->id.bytes, 16) == 0;
    if (value->type != ComValue_Type_STRING)
        return 0;
    const char* name = json_string_value(json_object_get(device->data, "name"));
    return name && strcmp(name, value->value.text) == 0;  // exact: "Kitchen" is not "kitchen"
}

int Shelly2Server_InitializeGlobal()
{
    if (g_Shelly2Server)
        return 0;
    int result = Shelly2Server_InitializePtr("Shelly", SHELLY2_PORT, &g_Shelly2Server);
    return result == 0 ? 0 : (result == -1 ? -1 : -2);
}

void Shelly2Server_DisposeGlobal() { Shelly2Server_DisposePtr(&g_Shelly2Server); }

int Shelly2Server_Initialize(Shelly2Server* server, const char* folder, uint16_t port)
{
    memset(server, 0, sizeof *server);
    LinkedList_Initialize(&server->connections);
    LinkedList_Initialize(&server->devices);
    server->port = port;
    server->maxConnections = SHELLY2_MAX_CONNECTIONS;
    server->folder = strdup(folder);
    if (!server->folder)
        return -1;
    size_t n = strlen(folder) + sizeof "/devices";
    server->devicesFolder = static_cast<char*>(malloc(n));
    if (!server->devicesFolder)
        return -2;
    snprintf(server->devicesFolder, n, "%s/devices", folder);
    if (Folder_CreateRecursive(server->folder) != 0)
        return -3;
    if (Folder_CreateRecursive(server->devicesFolder) != 0)
        return -4;
    if (Shelly2Server_ReadConfig(server) != 0)
        return -5;
    for (int i = 0; i < 2; i++) {
        const Shelly2Plugin& plugin = g_Shelly2Device_DeviceList[i];
        VirtualModel* model = VirtualManager_RegisterModel(server, "device", plugin.type, plugin.name);
        if (model) {
            model->create = CreateHandle;
            model->destroy = DestroyHandle;
        }
        server->models[i] = model;
    }
    Shelly2Server_LoadDevices(server);
    if (port) {
        if (TCPServer_InitializePtr(1, server, &server->tcp) != 0)
            return -6;
        if (TCPServer_Listen(server->tcp, port, Shelly2Server_TCPRequest) != 0)
            return -7;
        server->task = StateMachineWorker_CreateTask(server, ServerTask, "Shelly2Server", "");
    }
    return 0;
}

int Shelly2Server_InitializePtr(const char* folder, uint16_t port, Shelly2Server** out)
{
    auto setup = [&](Shelly2Server* s) {
        const int r = Shelly2Server_Initialize(s, folder, port);
        if (r != 0)
            wrintf("Shelly2Server_Initialize: %i\r\n", r);
        return r == -1 ? -2 : r;  // -1 stays "no memory for the record"
    };
    return HeapRecord_InitializePtr(out, {.failed = HeapRecord_OWN, .undo = Shelly2Server_Dispose}, setup);
}

void Shelly2Server_Dispose(Shelly2Server* server)
{
    if (server->task)
        StateMachineWorker_DeleteTask(server->task);
    server->task = nullptr;
    TCPServer_DisposePtr(&server->tcp);
    while (auto* c = static_cast<Shelly2Connection*>(LinkedList_RemoveFirst(&server->connections))) {
        Shelly2Connection_Dispose(c);
        free(c);
    }
    while (auto* d = static_cast<Shelly2Device*>(LinkedList_RemoveFirst(&server->devices)))
        DisposeDevice(d);
    for (VirtualModel*& model : server->models) {
        VirtualManager_UnregisterModel(model);
        model = nullptr;
    }
    json_decref(server->config);
    server->config = nullptr;
    free(server->folder);
    free(server->devicesFolder);
    server->folder = server->devicesFolder = nullptr;
}

void Shelly2Server_DisposePtr(Shelly2Server** server) { HeapRecord_DisposePtr(server, Shelly2Server_Dispose); }

int Shelly2Server_ReadConfig(Shelly2Server* server)
{
    if (server->config)
        return 0;
    char path[512];
    snprintf(path, sizeof path, "%s/config.json", server->folder);
    int loaded = jansson_load_stored(path, &server->config);  // a broken file is kept aside first
    if (loaded == 0)
        return 0;
    if (loaded < 0)
        return -1;
    server->config = json_pack("{s:i}", "version", 1);
    if (jansson_dump_file(server->config, path, JSON_INDENT(1)) != 0) {
        json_decref(server->config);
        server->config = nullptr;
        return -1;
    }
    return 0;
}

int Shelly2Server_LoadDevices(Shelly2Server* server)
{
    tinydir_dir dir;
    if (tinydir_open(&dir, server->devicesFolder) != 0)
        return 0;
    // Collect the names first: loading renames templates inside this folder.
    LinkedList names;
    LinkedList_Initialize(&names);
    while (dir.has_next) {
        tinydir_file file;
        size_t n;
        if (tinydir_readfile(&dir, &file) == 0 && file.is_reg && (n = strlen(file.name)) > 5 &&
            strcmp(file.name + n - 5, ".json") == 0)
            LinkedList_AddLast(&names, strdup(file.path));
        tinydir_next(&dir);
    }
    tinydir_close(&dir);
    int loaded = 0;
    while (auto* path = static_cast<char*>(LinkedList_RemoveFirst(&names))) {
        if (LoadFile(server, path) == 0)
            ++loaded;
        free(path);
    }
    return loaded;
}

int Shelly2Server_AddDevice(Shelly2Server* server, json_t* data, Shelly2Device** out)
{
    char* text = json_dumps(data, JSON_COMPACT);
    wrintf("Shelly2Server_AddDevice: %s\r\n", text ? text : "");
    JSON_FreeText(text);
    uuid id;
    const char* idText = json_string_value(json_object_get(data, "id"));
    if (!idText || uuid_Parse(&id, idText) != 0)
        return -1;
    for (auto* node = server->devices.head; node; node = node->next)
        if (memcmp(static_cast<Shelly2Device*>(node->item)->id.bytes, id.bytes, 16) == 0) {
            wrintf("Shelly2Server_AddDevice: %s loaded already\r\n", id.string);
            return -1;
        }
    const char* type = json_string_value(json_object_get(data, "type"));
    const Shelly2Plugin* plugin = nullptr;
    for (const Shelly2Plugin& p : g_Shelly2Device_DeviceList)
        if (type && strcmp(type, p.type) == 0)
            plugin = &p;
    if (!plugin) {
        wrintf("Shelly2Device_InitializePtr: %i\r\n", -3);
        return -1;
    }
    auto* device = static_cast<Shelly2Device*>(calloc(1, sizeof(Shelly2Device)));
    if (!device)
        return -1;
    device->id = id;
    device->data = json_incref(data);
    device->plugin = plugin;
    int failed = MakeVirtualDevice(device, plugin) != 0 ? -4 : 0;
    if (!failed && !Shelly2Device_Host(device))
        wrintf("Shelly2Device: %s has no usable \"ip\"; nothing is sent\r\n", id.string);
    if (!failed && !(device->instance = plugin->init(device)))
        failed = -5;
    if (!failed && LinkedList_AddLast(&server->devices, device) != 0)
        failed = -1;
    if (failed) {
        wrintf("Shelly2Device_InitializePtr: %i\r\n", failed);
        DisposeDevice(device);
        return -1;
    }
    if (out)
        *out = device;
    return 0;
}

int Shelly2Server_GetDevice(Shelly2Server* server, const ComValue* value, Shelly2Device** out)
{
    for (auto* node = server->devices.head; node; node = node->next) {
        auto* device = static_cast<Shelly2Device*>(node->item);
        if (Shelly2Device_MatchComValue(device, value)) {
            *out = device;
            return 0;
        }
    }
    return -1;
}

// Handled only for a known device whose "ip" is the request's IPv4 source:
// there is no authentication on the port, the source check stands in for it.
int Shelly2Server_HandleIncomming(Shelly2Server* server, ComMessage* message, uint64_t)
{
    ComMessage_Print("Shelly2Server_HandleIncomming", message);
    Shelly2Device* device;
    if (Shelly2Server_GetDevice(server, &message->dst, &device) != 0)
        return -1;
    const char* ip = json_string_value(json_object_get(device->data, "ip"));
    in_addr address;
    if (!ip || inet_pton(AF_INET, ip, &address) != 1 || message->src.type != ComValue_Type_IP ||
        memcmp(message->src.value.bytes, &address, 4) != 0)
        return -2;
    const char* query = message->buffer.m_DataSize ? reinterpret_cast<const char*>(message->buffer.m_Data) : "";
    return device->plugin->received(device->instance, query);
}

int Shelly2Server_TCPRequest(Socket* socket, void* user)
{
    auto* server = static_cast<Shelly2Server*>(user);
    wrintf("Shelly2Server_TCPRequest\r\n");
    if (server->connections.count >= server->maxConnections) {
        // Idle sockets must not lock the devices out: the oldest one still
        // reading its head gives way; one answering keeps its slot.
        Shelly2Connection* oldest = nullptr;
        for (auto* node = server->connections.head; node && !oldest; node = node->next)
            if (auto* c = static_cast<Shelly2Connection*>(node->item); c->state <= Shelly2Connection_State_Reading)
                oldest = c;
        if (!oldest)
            return -1;
        wrintf("Shelly2Server_TCPRequest: %i connections open, the oldest unfinished one is closed\r\n",
               int(server->connections.count));
        LinkedList_Remove(&server->connections, oldest);
        Shelly2Connection_Dispose(oldest);
        free(oldest);
    }
    auto* connection = static_cast<Shelly2Connection*>(malloc(sizeof(Shelly2Connection)));
    if (!connection) {
        wrintf("Shelly2Connection_InitializePtr: %i\r\n", -1);
        return -2;
    }
    Shelly2Connection_Initialize(connection, server, socket);
    if (LinkedList_AddLast(&server->connections, connection) != 0) {
        connection->socket = nullptr;  // the TCP server closes it
        free(connection);
        return -2;
    }
    return 0;
}

void Shelly2Server_Work(Shelly2Server* server, uint64_t now)
{
    if (server->tcp)
        TCPServer_Work(server->tcp);
    for (auto* node = server->devices.head; node; node = node->next) {
        auto* device = static_cast<Shelly2Device*>(node->item);
        device->plugin->work(device->instance, now);
    }
    for (auto* node = server->connections.head; node;) {
        auto* connection = static_cast<Shelly2Connection*>(node->item);
        node = node->next;
        if (Shelly2Connection_Work(connection, now) == Shelly2Connection_State_Finished) {
            LinkedList_Remove(&server->connections, connection);
            Shelly2Connection_Dispose(connection);
            free(connection);
        }
    }
}

int Shelly2Connection_Initialize(Shelly2Connection* connection, Shelly2Server* server, Socket* socket)
{
    connection->server = server;
    connection->socket = socket;
    if (socket)
        StateMachineWorker_Watch(socket->descriptor, StateMachineWorker_READ);  // read only once the peer has sent
    connection->state = Shelly2Connection_State_New;
    connection->deadline = 0;
    connection->cursor = 0;
    connection->length = 0;
    connection->buffer[0] = '\0';
    connection->headers = 0;
    connection->overflow = 0;
    wrintf("Shelly2Connection_Initialize\r\n");
    return 0;
}

void Shelly2Connection_Dispose(Shelly2Connection* connection)
{
    wrintf("Shelly2Connection_Dispose\r\n");
    Socket_DisposePtr(&connection->socket);
}

int Shelly2Connection_HandleIncomming(Shelly2Connection* connection, uint64_t now)
{
    char* head = connection->buffer;
    char escaped[SHELLY2_BUFFER * 4];
    String_Escape(head, connection->length, escaped, sizeof escaped);
    wrintf("%s\r\n", escaped);
    if (strncmp(head, kPrefix, sizeof kPrefix - 1) != 0) {
        char first[14];
        String_Escape(head, connection->length < 13 ? connection->length : 13, first, sizeof first);
        wrintf("\"%s\" != \"%s\"\r\n", first, kPrefix);
        return -1;
    }
    char* target = head + sizeof kPrefix - 1;
    char* end = strstr(target, kVersion);
    if (!end)
        return -2;
    *end = '\0';
    char* query = strchr(target, '?');
    if (query)
        *query++ = '\0';
    if (*target == '\0')
        return -3;
    ComMessage message;
    ComMessage_Clear(&message);
    if (Shelly2_ParseId(target, &message.dst) != 0)
        return -4;
    int bodySize = query ? static_cast<int>(strlen(query)) + 1 : 0;
    if (ComMessage_Initialize(&message, ComMessage_Type_UnAck, bodySize) != 0)
        return -4;
    Shelly2_ParseId(target, &message.dst);
    message.proto = ComMessage_ProtoType_SHELLY;
    message.content = ComMessage_Content_STRING;
    message.src.type = ComValue_Type_IP;
    message.src.size = 4;
    memcpy(message.src.value.bytes, &connection->socket->address.sin_addr, 4);
    ComValue_SetString(&message.function, "shelly", 0);
    ComValue_SetString(&message.channel, "server", 0);
    if (query)
        Buffer_AddBuffer(&message.buffer, query, bodySize);
    int result = Shelly2Server_HandleIncomming(connection->server, &message, now);
    if (result != 1) {
        wrintf("Shelly2Manager_HandleIncomming: %i\r\n", result);
        ComMessage_Print("Shelly2Manager_HandleIncomming", &message);
    }
    ComMessage_Dispose(&message);
    return result == 1 ? 0 : -7;
}

namespace {

// False at the first byte of the n new ones that a head cannot hold.
bool Text(Shelly2Connection* c, const char* bytes, int n)
{
    for (int i = 0; i < n; i++) {
        const uint8_t b = uint8_t(bytes[i]);
        if (b == '\n')
            c->headers = 1;
        if ((b < 0x20 && b != '\t' && b != '\r' && b != '\n') || b == 0x7F || (b > 0x7F && !c->headers))
            return false;
    }
    return true;
}

void Reply(Shelly2Connection* c, unsigned status, const char* reason)
{
    c->length = snprintf(c->buffer, sizeof c->buffer, kReply, status, reason);
    c->cursor = 0;
    c->state = Shelly2Connection_State_Writing;
}

}  // namespace

int Shelly2Connection_Work(Shelly2Connection* c, uint64_t now)
{
    if (c->state == Shelly2Connection_State_New) {
        c->deadline = now + SHELLY2_DEADLINE_MS;
        c->state = Shelly2Connection_State_Reading;
    }
    const bool exchanging = c->state == Shelly2Connection_State_Reading || c->state == Shelly2Connection_State_Writing;
    if (exchanging && now >= c->deadline)
        c->state = Shelly2Connection_State_Expired;
    switch (c->state) {
    case Shelly2Connection_State_Reading: {
        int n = Socket_Read(c->socket, c->buffer + c->length, SHELLY2_BUFFER - 1 - c->length);
        if (n < 0)
            return c->state = Shelly2Connection_State_Finished;
        const char* fresh = c->buffer + c->length;
        c->length += n;
        c->buffer[c->length] = '\0';
        if (!Text(c, fresh, n)) {
            wrintf("Shelly2Connection: the request head is not text\r\n");
            Reply(c, 400, "Bad Request");
        } else if (strstr(c->buffer, "\r\n\r\n")) {
            if (c->overflow) {
                wrintf("Shelly2Connection: the request head is over %i bytes\r\n", SHELLY2_BUFFER - 1);
                Reply(c, 431, "Request Header Fields Too Large");
                break;
            }
            int result = Shelly2Connection_HandleIncomming(c, now);
            if (result != 0)
                wrintf("Shelly2Connection_HandleIncomming: %i\r\n", result);
            Reply(c, result == 0 ? 200u : 400u, result == 0 ? "OK" : "Bad Request");
        } else if (c->length >= SHELLY2_BUFFER - 1) {
            memmove(c->buffer, c->buffer + c->length - 3, 4);  // the end may straddle reads
            c->length = 3;
            c->overflow = 1;
        }
        break;
    }
    case Shelly2Connection_State_Writing: {
        int n = Socket_Write(c->socket, c->buffer + c->cursor, c->length);
        if (n < 0)
            return c->state = Shelly2Connection_State_Finished;
        c->cursor += n;
        c->length -= n;
        if (c->length == 0)
            c->state = Shelly2Connection_State_Sent;
        break;
    }
    case Shelly2Connection_State_Sent:
        // What the peer sent beyond the head is read first: closing over
        // unread bytes resets the connection, which can cost it the reply.
        for (int i = 0; i < 16 && Socket_Read(c->socket, c->buffer, sizeof c->buffer) > 0; i++) {}
        [[fallthrough]];
    case Shelly2Connection_State_TooLong:
    case Shelly2Connection_State_Expired:
        if (c->socket->descriptor < 0)
            return c->state = Shelly2Connection_State_Finished;
        Socket_Disconnect(c->socket);
        break;
    default: break;
    }
    return c->state;
}
