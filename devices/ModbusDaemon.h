#pragma once
// The supervisor of one external Modbus process (a master or a slave, on a
// serial line or over TCP): starts the executable with the bus settings as
// its arguments, connects to the Unix-domain socket it opens, exchanges the
// frames of devices/ModbusProtocol.h with it, and restarts it with a back-off
// of 2 s doubling to 60 s whenever it dies or the link fails. The record
// lives inside its owner (a master or a slave device), which gets every frame
// and a ready/lost notice through two callbacks and sends with the operations
// below.
#include <cstddef>
#include <cstdint>

#include "devices/ModbusProtocol.h"

struct StateMachineTask;

enum ModbusDaemon_Kind : uint32_t {
    ModbusDaemon_MasterRTU = 0,
    ModbusDaemon_MasterTCP = 1,
    ModbusDaemon_SlaveRTU = 2,
    ModbusDaemon_SlaveTCP = 3,
};

enum ModbusDaemon_State : uint32_t {
    ModbusDaemon_Start = 0,
    ModbusDaemon_Spawned = 1,
    ModbusDaemon_Connecting = 2,
    ModbusDaemon_Ready = 3,
    ModbusDaemon_Dead = 4,
};

constexpr int MODBUSDAEMON_NAME = 64;
constexpr int MODBUSDAEMON_PATH = 256;
constexpr int MODBUSDAEMON_RECV = ModbusProtocol_FRAME_MAX;
constexpr uint32_t MODBUSDAEMON_QUEUE_MAX = 256 * 1024;
constexpr uint64_t MODBUSDAEMON_BACKOFF_MS = 2000;
constexpr uint64_t MODBUSDAEMON_BACKOFF_MAX_MS = 60000;
constexpr uint64_t MODBUSDAEMON_RETRY_MS = 500;
inline constexpr char MODBUSDAEMON_DEFAULT_PATH[] = "/usr/bin/ModbusDaemon";

using ModbusDaemon_MessageCallback = void (*)(const uint8_t* head, const uint8_t* payload, void* user);
using ModbusDaemon_StateCallback = void (*)(int ready, void* user);

struct ModbusDaemon {
    uint32_t kind;                 // ModbusDaemon_Kind
    char name[MODBUSDAEMON_NAME];  // device path, "host:port" or "slave:bind:port"
    int32_t baud;
    char parity;  // 'N', 'E' or 'O'
    int32_t dataBits, stopBits;
    char host[MODBUSDAEMON_NAME];  // TCP host or bind address
    int32_t port;
    int32_t coils, discreteInputs, holdingRegisters, inputRegisters;  // a slave's map
    char executablePath[MODBUSDAEMON_PATH];
    char socketPath[MODBUSDAEMON_NAME];
    uint32_t state;    // ModbusDaemon_State
    int32_t pid;       // -1 none
    uint64_t backoff;  // ms before the next restart
    uint32_t attempt;  // restarts since the last Ready
    int32_t socket;    // -1 closed
    uint8_t recvBuffer[MODBUSDAEMON_RECV];
    int32_t recvCount;
    StateMachineTask* task;
    ModbusDaemon_MessageCallback onMessage;
    ModbusDaemon_StateCallback onState;
    void* user;
    uint32_t skip;   // bytes of an oversized frame still to drop
    uint8_t* queue;  // frames the socket would not take yet (malloc'd)
    uint32_t queueCount, queueSize;
};

// The four socket paths: 0, -1 text or buffer missing, buffer under 16 bytes, or cut.
int ModbusProtocol_SocketPath(char* out, int size, const char* device);
int ModbusProtocol_SocketPath_TCP(char* out, int size, const char* host, int port);
int ModbusProtocol_SlaveSocketPath(char* out, int size, const char* device);
int ModbusProtocol_SlaveSocketPath_TCP(char* out, int size, const char* bind, int port);

// Checks of the texts and numbers that reach the process's arguments; each true when plain.
bool ModbusDaemon_PlainPort(const char* device);  // absolute under /dev/, no ".."
bool ModbusDaemon_PlainHost(const char* host);    // letters, digits, ".", "-", ":"; not starting with "-"
bool ModbusDaemon_PlainBind(const char* bind);    // an IPv4 or IPv6 literal
// NULL when the serial settings are plain, else the key refused.
const char* ModbusDaemon_CheckSerial(int baud, char parity, int dataBits, int stopBits);
const char* ModbusDaemon_CheckMap(int coils, int discreteInputs, int holdingRegisters, int inputRegisters);
// All checks of one bus as Initialize makes them, the name and socket path
// fitting whole included: NULL, or the configuration key refused.
const char* ModbusDaemon_CheckBus(uint32_t kind, const char* text, int port, int baud, char parity, int dataBits,
                                  int stopBits, int coils, int discreteInputs, int holdingRegisters,
                                  int inputRegisters);

// Each 0, -1 no task, -2 a text or number that is not plain, or a name or
// socket path that would be cut (printed). The process starts on the first turn.
int ModbusDaemon_Initialize(ModbusDaemon* daemon, const char* device, int baud, char parity, int dataBits, int stopBits,
                            const char* executable, ModbusDaemon_MessageCallback onMessage,
                            ModbusDaemon_StateCallback onState, void* user);
int ModbusDaemon_InitializeTCP(ModbusDaemon* daemon, const char* host, int port, const char* executable,
                               ModbusDaemon_MessageCallback onMessage, ModbusDaemon_StateCallback onState, void* user);
int ModbusDaemon_InitializeSlaveRTU(ModbusDaemon* daemon, const char* device, int baud, char parity, int dataBits,
                                    int stopBits, int coils, int discreteInputs, int holdingRegisters,
                                    int inputRegisters, const char* executable, ModbusDaemon_MessageCallback onMessage,
                                    ModbusDaemon_StateCallback onState, void* user);
int ModbusDaemon_InitializeSlaveTCP(ModbusDaemon* daemon, const char* bind, int port, int coils, int discreteInputs,
                                    int holdingRegisters, int inputRegisters, const char* executable,
                                    ModbusDaemon_MessageCallback onMessage, ModbusDaemon_StateCallback onState,
                                    void* user);
void ModbusDaemon_Work(ModbusDaemon* daemon, uint64_t now);
// Bytes from the process: every complete frame goes to the message callback,
// an oversized one is dropped whole. 0, -1 the link was lost meanwhile.
int ModbusDaemon_Feed(ModbusDaemon* daemon, const uint8_t* data, size_t n);
// Closes the socket, stops and reaps the process, removes the socket file, deletes the task; no callback.
void ModbusDaemon_Dispose(ModbusDaemon* daemon);
int ModbusDaemon_IsReady(const ModbusDaemon* daemon);  // 1 Ready with the socket open
// 0 sent or queued; -1 not ready (nothing sent); -2 the queue is full or the
// socket failed: the process is restarted.
int ModbusDaemon_Send(ModbusDaemon* daemon, const ModbusProtocol_Head* head, const uint8_t* payload);
void ModbusDaemon_SendSubscribe(ModbusDaemon* daemon, const uint8_t payload[10]);   // a ModbusProtocol_Subscribe
void ModbusDaemon_SendUnsubscribe(ModbusDaemon* daemon, const uint8_t payload[6]);  // a ModbusProtocol_Registers
int ModbusDaemon_SendWrite(ModbusDaemon* daemon, const uint8_t* payload);  // a ModbusProtocol_Registers, its words
int ModbusDaemon_SendSetRegister(ModbusDaemon* daemon,
                                 const uint8_t* payload);  // a ModbusProtocol_MapRegisters, its words
// The executable is run only when absolute and, if it exists, a regular file
// owned by root or this user and writable by nobody else: 0, -1 refused (printed).
int ModbusDaemon_CheckExecutable(const char* name, const char* path);
