#pragma once
// The Shelly listener: devices on the local network send "GET /shelly/<id>?query"
// to TCP port 8181; each accepted connection carries one request head, which
// becomes a SHELLY message for the server, and one fixed reply. The server owns
// its connections (and their sockets) and the device records loaded from
// "<folder>/devices", each with a held virtual device of its "type" model on
// which its plug-in (Plug S, Plus i4) keeps its points; the creator owns the server.
#include <cstddef>
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/UUID.h"

struct json_t;
struct Socket;
struct TCPServer;
struct ComMessage;
struct ComValue;
struct StateMachineTask;
struct VirtualDevice;
struct VirtualModel;
struct Shelly2Device;

// One kind of device: init returns the plug-in instance or NULL, work runs on
// every turn, received takes the device's requests (1 handled), dispose frees.
struct Shelly2Plugin {
    const char* type;
    const char* name;
    void* (*init)(Shelly2Device* device);
    int (*work)(void* instance, uint64_t now);
    int (*received)(void* instance, const char* query);
    void (*dispose)(void* instance);
};
extern const Shelly2Plugin g_Shelly2Device_DeviceList[2];

constexpr uint16_t SHELLY2_PORT = 8181;
constexpr int SHELLY2_MAX_CONNECTIONS = 5;
constexpr uint64_t SHELLY2_DEADLINE_MS = 20000;
constexpr int SHELLY2_BUFFER = 4096;

struct Shelly2Device {
    uuid id;                       // the file's "id"
    json_t* data;                  // the device file, kept whole; one reference
    VirtualDevice* virtualDevice;  // held; destroyed once, by Shelly2Server's device disposal
    const Shelly2Plugin* plugin;
    void* instance;  // the plug-in's
};

struct Shelly2Server {
    char* folder;         // "Shelly"
    char* devicesFolder;  // "<folder>/devices"
    json_t* config;       // "<folder>/config.json"
    uint16_t port;
    int32_t maxConnections;
    TCPServer* tcp;
    LinkedList connections;   // Shelly2Connection records, owned
    LinkedList devices;       // Shelly2Device records, owned
    StateMachineTask* task;   // "Shelly2Server"; NULL when driven by hand
    VirtualModel* models[2];  // registered for the plug-in types; unregistered at dispose
};

// A head is text: printable ASCII, tab, CR and LF, and in header lines also
// bytes above 127; anything else is answered 400 at once. A head longer than
// the buffer is read on to its end (only its last 3 bytes kept, to find it)
// and answered 431.
enum Shelly2Connection_State : uint32_t {
    Shelly2Connection_State_New = 0,
    Shelly2Connection_State_Reading = 1,   // the request head
    Shelly2Connection_State_Writing = 2,   // the reply
    Shelly2Connection_State_Sent = 3,      // the socket is closed next
    Shelly2Connection_State_TooLong = 4,   // the same
    Shelly2Connection_State_Expired = 5,   // the deadline passed: the same
    Shelly2Connection_State_Finished = 6,  // removed and disposed by the server
};

struct Shelly2Connection {
    Shelly2Server* server;
    Socket* socket;     // owned
    uint32_t state;     // Shelly2Connection_State
    uint64_t deadline;  // monotonic ms; 0 until the first turn
    char buffer[SHELLY2_BUFFER];
    int32_t cursor;    // next free byte while reading, next byte to send while writing
    int32_t length;    // bytes read, then reply bytes still to send
    uint8_t headers;   // 1 once the request line has ended
    uint8_t overflow;  // 1 once the head outgrew the buffer
};

extern Shelly2Server* g_Shelly2Server;

int Shelly2Server_InitializeGlobal();  // 0, -1 no memory, -2 set-up failed
void Shelly2Server_DisposeGlobal();
// 0, -1 folder text, -2 devices-folder text, -3/-4 folders not made, -5 config,
// -6 TCP server not made, -7 port not listened on. port 0: no listener (tests).
int Shelly2Server_Initialize(Shelly2Server* server, const char* folder, uint16_t port);
int Shelly2Server_InitializePtr(const char* folder, uint16_t port, Shelly2Server** out);  // -1 no memory, else as above
void Shelly2Server_Dispose(Shelly2Server* server);
void Shelly2Server_DisposePtr(Shelly2Server** server);
void Shelly2Server_Work(Shelly2Server* server, uint64_t now);
// 0 taken, -1 full (closed by the TCP server), -2 no memory. With every slot
// taken the oldest connection that has not completed a request gives way.
int Shelly2Server_TCPRequest(Socket* socket, void* server);
int Shelly2Server_LoadDevices(Shelly2Server* server);  // the number of devices loaded
int Shelly2Server_AddDevice(Shelly2Server* server, json_t* data,
                            Shelly2Device** out);  // 0, -1 no "id" UUID or no memory
int Shelly2Server_GetDevice(Shelly2Server* server, const ComValue* value, Shelly2Device** out);  // 0, -1 none
int Shelly2Server_HandleIncomming(Shelly2Server* server, ComMessage* message, uint64_t now);     // 1 handled, else not
// 0, -1 not written (also when a broken file there cannot be kept aside as ".broken")
int Shelly2Server_ReadConfig(Shelly2Server* server);

// A UUID value, else the TYPE(value) form, else a STRING: 0, -1 none fits (too long).
int Shelly2_ParseId(const char* text, ComValue* value);
// "meters"[0]."power" of a Plug S status reply, in single precision: 0, 1 none, -1 not JSON.
int Shelly2_PlugS_ReadPower(const char* body, size_t length, double* power);
// The host in the device's "ip" when it is an IPv4 address or a host name
// (letters, digits, '.', '-') with an optional ":port"; NULL otherwise.
const char* Shelly2Device_Host(const Shelly2Device* device);
int Shelly2Device_MatchComValue(const Shelly2Device* device, const ComValue* value);  // 1 matches, 0 not

int Shelly2Connection_Initialize(Shelly2Connection* connection, Shelly2Server* server, Socket* socket);  // 0
int Shelly2Connection_Work(Shelly2Connection* connection, uint64_t now);                                 // the state
// 0 handled; -1 not "GET /shelly/", -2 no " HTTP/1.1\r\n", -3 empty id, -4 unusable id, -7 not handled.
int Shelly2Connection_HandleIncomming(Shelly2Connection* connection, uint64_t now);
void Shelly2Connection_Dispose(Shelly2Connection* connection);
