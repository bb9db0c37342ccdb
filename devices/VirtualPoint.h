#pragma once
// A virtual point: one named, typed value of a virtual device. Its owner feeds
// it with SetValue and takes outside writes with GetValue; everybody else
// writes with ReceivedValue. Up to 16 connections (destination texts "<device
// uuid>.<point name>") are pushed to on change or, for a point written from
// outside, pulled from once a second. A direction-1 point owes the value its
// owner gave it to every connection: a new one gets it, and one whose device
// is not there yet (still loading at start) is tried again once a second until
// it is. The device owns its points.
#include <cstdint>

#include "Libs/ComValue.h"

struct VirtualDevice;
struct json_t;

constexpr int VIRTUALPOINT_CONNECTIONS = 16;
constexpr uint64_t VIRTUALPOINT_PULSE_MS = 250;
constexpr uint64_t VIRTUALPOINT_PULL_MS = 1000;
constexpr uint64_t VIRTUALPOINT_PUSH_MS = 50;

struct VirtualPoint {
    VirtualDevice* device;                        // the owning device; not owned
    int32_t direction;                            // 0 written from outside, 1 set by the owner
    char* name;                                   // owned; "No name!" without one
    char* unit;                                   // owned; "" without one
    char* connections[VIRTUALPOINT_CONNECTIONS];  // owned destination texts; holes kept
    ComValue value;                               // the owner's view; its type is the point's
    ComValue received;                            // pending value, taken over by GetValue
    ComValue pulseValue;                          // NONE: an ordinary point
    ComValue defaultValue;                        // the value a pulse returns to
    uint8_t saveRequested;                        // the device file must be rewritten
    uint8_t transmitPending;                      // push the value to the connections
    uint8_t reportPending;                        // report the value to the front end
    uint8_t connected;                            // at least one slot is used
    uint8_t firstRead;                            // 1 until the owner's first GetValue
    uint64_t lastPull, lastPush, lastReport;      // task-clock ms
    uint64_t pulseEnd;                            // monotonic ms the running pulse ends; 0 none
    uint8_t valueSet;                             // 1 once the owner set or took the value
    uint16_t owed;                                // slots (bit i) a direction-1 point still owes its value
};

// Takes over the caller's reference to description; valueText (may be NULL)
// replaces its "value". Initialize: 0. InitializePtr: 0, -1 no memory, -2 set-up failed.
int VirtualPoint_Initialize(VirtualPoint* point, VirtualDevice* device, json_t* description, const char* valueText);
int VirtualPoint_InitializePtr(VirtualDevice* device, json_t* description, const char* valueText, VirtualPoint** point);
// 0, 1 equal, -1 NULL or another type. The owner's first value is taken (0)
// even when it equals the initial one, so that it reaches the connections.
int VirtualPoint_SetValue(VirtualPoint* point, const ComValue* value);
int VirtualPoint_ReceivedValue(VirtualPoint* point,
                               const ComValue* value);          // 0, 1 equal, 2 refused (fed by connections), -1
int VirtualPoint_GetValue(VirtualPoint* point, ComValue* out);  // 0 new value taken over, 1 unchanged
int VirtualPoint_Work(VirtualPoint* point, uint64_t now);       // 0
// The first task-clock ms at which Work has something to do (a pull, push,
// report or pulse end); now while a pulse runs, whose end is on another clock.
// Every operation that gives a point something to do wakes its device.
uint64_t VirtualPoint_NextDue(const VirtualPoint* point, uint64_t now);
int VirtualPoint_Connect(VirtualPoint* point, const char* destination);     // 0, 1 held already, -1 all slots used
int VirtualPoint_Disconnect(VirtualPoint* point, const char* destination);  // 0, 1 not held
bool VirtualPoint_IsConnected(const VirtualPoint* point, const char* destination);  // NULL: any slot used
json_t* VirtualPoint_GetData(const VirtualPoint* point);                            // new object, the caller owns it
void VirtualPoint_Dispose(VirtualPoint* point);
void VirtualPoint_DisposePtr(VirtualPoint** point);
