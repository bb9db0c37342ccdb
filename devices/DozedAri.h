#pragma once
// The DozedAri expansion-module bus: the controller is master of a serial line
// at 9600 8N1 running the vOdu stack (link, network header, transport, one
// device), answers the modules' "Bind" while a listening window is open and
// keeps one node record per module, loaded from the files in its folder. The
// network owns the whole stack, the serial port and the node records; the
// application "DozedAri" (g_DozedAriVAPP) owns the network while it runs.
#include <cstdint>

#include "Libs/ComID.h"
#include "Libs/ComMessage.h"
#include "Libs/LinkedList.h"
#include "com/DataLink.h"
#include "com/vOduNetwork.h"
#include "com/vOduTransport.h"
#include "devices/DozedAriDevice.h"
#include "net/Serial.h"

struct App;
struct StateMachineTask;
struct vOduDevice;
struct vOduSession;

inline constexpr char DOZEDARI_SESSION_UUID[] = "4dadc5de-c799-4c85-bbbc-f03003ed7241";
inline constexpr char DOZEDARIVAPP_UUID[] = "6d6f90ce-ba4c-4431-8d40-97641758cfe9";
inline constexpr char DOZEDARI_FOLDER[] = "DozedAri";
constexpr int DOZEDARI_BAUD = 9600;
constexpr uint64_t DOZEDARI_REPLY_TIMEOUT_MS = 1000;

struct DozedAri {
    char* folder;  // the node files' folder, owned
    Serial serial;
    DataLink link;
    vOduNetwork network;
    vOduTransport transport;
    vOduDevice* device;      // the transport's
    vOduSession* session;    // the network session for "Bind", owned
    StateMachineTask* task;  // priority task running DozedAri_Work
    LinkedList nodes;        // DozedAriDevice*, creation order, owned
    uint64_t listenUntil;    // monotonic ms "Bind" is answered until; 0 closed
    uint64_t due;            // monotonic ms before which the line has nothing to do while no node exists
};

// 0; -1 folder not made, -2 no device, session or task
int DozedAri_Initialize(DozedAri* net, const char* folder, const char* defaultPort);
int DozedAri_InitializePtr(const char* folder, const char* defaultPort,
                           DozedAri** out);           // 0, -1 no memory, -2 set-up failed
void DozedAri_Load(DozedAri* net, const char* path);  // every ".json" below path, subfolders included
DozedAriDevice* DozedAri_CreateDevice(DozedAri* net, const char* path,
                                      const DozedAriDevice_Descriptor* descriptor);  // NULL failed
DozedAriDevice* DozedAri_GetDevice(DozedAri* net, const ComID* nodeId);              // by device type and six-byte id
DozedAriPeripheral* DozedAri_GetPeripheral(DozedAri* net, const ComID* peripheralId);
void DozedAri_ListenForDevices(DozedAri* net, uint64_t ms);
void DozedAri_StopListeningForDevices(DozedAri* net);
int DozedAri_MessageReceived(void* net, ComMessage* message, uint64_t now);  // 1 answered, else 0
void DozedAri_Work(StateMachineTask* task, uint64_t now);
void DozedAri_Dispose(DozedAri* net);
void DozedAri_DisposePtr(DozedAri** net);

struct DozedAriVAPP {
    App* app;           // first field: the registry stores the App here
    char* port;         // owned copy of the default port
    DozedAri* network;  // while started
};
extern DozedAriVAPP* g_DozedAriVAPP;

int DozedAriVAPP_Initialize(const char* defaultPort);  // 0, 1 exists, -1 no memory, -2 not registered
int DozedAriVAPP_Start(void* user);                    // 0, -1 no record, -2 network not made
int DozedAriVAPP_Stop(void* user);                     // 0, -1 no record
void DozedAriVAPP_Dispose();
