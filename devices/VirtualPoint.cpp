#include "devices/VirtualPoint.h"

#include <algorithm>
#include <cstring>

#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"

// Prints the description as compact JSON, freed with jansson's own allocator.
static void PrintDescription(const char* valueText, const json_t* description)
{
    char* text = description ? json_dumps(description, JSON_COMPACT) : nullptr;
    wrintf("VirtualPoint_Initialize(%s): %s\r\n", valueText ? valueText : "NULL", text ? text : "NULL");
    if (text) {
        json_free_t free_fn = nullptr;
        json_malloc_t malloc_fn = nullptr;
        json_get_alloc_funcs(&malloc_fn, &free_fn);
        free_fn(text);
    }
}

static const char* DeviceId(const VirtualPoint* point) { return point->device ? point->device->id.string : ""; }

// An empty value of the point's type, what a pulse without "default" returns to.
static void EmptyOfType(ComValue* out, uint8_t type)
{
    ComValue_Clear(out);
    out->type = type;
}

// Puts value into the pending value keeping the point's type: same type as
// is, numbers converted, anything else refused with the mismatch line.
static int TakePending(VirtualPoint* point, const ComValue* value)
{
    if (value->type == point->received.type) {
        point->received = *value;
        VirtualDevice_Offer(point->device);
        return 0;
    }
    if (ComValue_IsNumber(value) && ComValue_IsNumber(&point->received)) {
        ComValue converted = point->received;
        if (ComValue_SetSmart(&converted, value) == 0) {
            point->received = converted;
            VirtualDevice_Offer(point->device);
            return 0;
        }
    }
    wrintf("VirtualPoint_ReceivedValue: Type mismatch receiving value for point %s.%s\r\n", DeviceId(point),
           point->name);
    return -1;
}

static void ParseMember(const json_t* description, const char* key, ComValue* out)
{
    ComValue_Clear(out);
    const char* text = js_getString(description, key);
    if (text && ComValue_Parse(text, out) <= 0)
        ComValue_Clear(out);
}

int VirtualPoint_Initialize(VirtualPoint* point, VirtualDevice* device, json_t* description, const char* valueText)
{
    memset(point, 0, sizeof(*point));
    point->device = device;
    const char* text = valueText ? valueText : js_getString(description, "value");
    PrintDescription(text, description);
    if (!text || ComValue_Parse(text, &point->value) <= 0)
        ComValue_Clear(&point->value);
    int direction = JSON_getInt(description, "direction", 0);
    point->direction = direction == 1 ? 1 : 0;
    const char* name = js_getString(description, "name");
    point->name = strdup_(name ? name : "No name!");
    point->unit = strdup_(jansson_readString(description, "unit"));
    int type = JSON_getInt(description, "type", 0);
    if (type < 0 || type >= ComValue_Type_Count)
        type = 0;
    if (point->value.type != type)
        EmptyOfType(&point->value, (uint8_t)type);
    point->received = point->value;
    point->firstRead = 1;
    ParseMember(description, "default", &point->defaultValue);
    ParseMember(description, "pulse", &point->pulseValue);
    jansson_decref(description);
    return point->name && point->unit ? 0 : -1;
}

int VirtualPoint_InitializePtr(VirtualDevice* device, json_t* description, const char* valueText, VirtualPoint** point)
{
    const int r = HeapRecord_InitializePtr(
        point, {.log = "VirtualPoint_InitializePtr failed with error code: %d\n", .undo = VirtualPoint_Dispose},
        VirtualPoint_Initialize, device, description, valueText);
    if (r == -1)
        jansson_decref(description);  // taken over even when no record could be made
    return r;
}

int VirtualPoint_SetValue(VirtualPoint* point, const ComValue* value)
{
    if (!value)
        return -1;
    bool equal = ComValue_Compare(value, &point->value) == 0;  // FLOAT against DOUBLE compares as numbers
    // The initial value is no one's: the owner's first value goes out even when
    // it is the same, so a destination left with another value by a restart follows.
    if (equal && (point->valueSet || value->type != point->value.type))
        return 1;
    if (value->type != point->value.type)
        return -1;
    point->value = *value;
    point->valueSet = 1;
    point->transmitPending = point->reportPending = 1;
    VirtualDevice_Wake(point->device);
    return 0;
}

int VirtualPoint_ReceivedValue(VirtualPoint* point, const ComValue* value)
{
    if (point->direction == 0 && point->connected)
        return 2;
    if (point->pulseValue.type != ComValue_Type_NONE) {
        point->pulseEnd = SystemMonotonicMS(nullptr) + VIRTUALPOINT_PULSE_MS;
        point->received = point->pulseValue;
        VirtualDevice_Wake(point->device);
        VirtualDevice_Offer(point->device);
        return 0;
    }
    if (!value) {
        wrintf("VirtualPoint_ReceivedValue: Non-pulse virtual point cannot receive NULL value\r\n");
        return -1;
    }
    if (ComValue_Compare(value, &point->received) == 0)
        return 1;
    if (TakePending(point, value) != 0)
        return -1;
    point->saveRequested = 1;
    VirtualDevice_Wake(point->device);
    return 0;
}

int VirtualPoint_GetValue(VirtualPoint* point, ComValue* out)
{
    if (!point->firstRead && ComValue_Compare(&point->value, &point->received) == 0) {
        if (out)
            *out = point->value;
        return 1;
    }
    point->value = point->received;
    point->transmitPending = point->reportPending = 1;
    point->firstRead = 0;
    point->valueSet = 1;
    VirtualDevice_Wake(point->device);
    if (out)
        *out = point->value;
    return 0;
}

// Writes the value into the connections of the slots in mask; the slots of a
// direction-1 point whose device does not exist (yet) are left owed.
static uint16_t Push(VirtualPoint* point, uint16_t mask)
{
    uint16_t owed = 0;
    for (int i = 0; i < VIRTUALPOINT_CONNECTIONS; i++)
        if (point->connections[i] && (mask & (1u << i)) &&
            VirtualDevice_TransmitPoint(point->device, point, point->connections[i], &point->value) == -4 &&
            point->direction == 1)
            owed |= uint16_t(1u << i);
    return owed;
}

// The shortest time between reports of a change, and the longest between any two.
static void ReportIntervals(uint64_t* interval, uint64_t* forced)
{
    bool watching = VirtualManager_Watching();
    *interval = watching ? 500 : 2000;
    *forced = watching ? 4000 : 5000;
}

int VirtualPoint_Work(VirtualPoint* point, uint64_t now)
{
    if (point->pulseValue.type != ComValue_Type_NONE && point->pulseEnd != 0 &&
        SystemMonotonicMS(nullptr) >= point->pulseEnd) {
        point->pulseEnd = 0;
        if (point->defaultValue.type == ComValue_Type_NONE)
            EmptyOfType(&point->received, point->value.type);
        else
            point->received = point->defaultValue;
        point->transmitPending = 1;
        VirtualDevice_Offer(point->device);
        wrintf("VirtualPoint_Work: Pulse ended for %s.%s, reverting to default value %s", DeviceId(point), point->name,
               ComValue_ToString(&point->received));
    }
    if (point->lastPull == 0)
        point->lastPull = now;
    if (point->direction == 0 && now >= point->lastPull + VIRTUALPOINT_PULL_MS) {
        for (const char* destination : point->connections) {
            if (!destination)
                continue;
            ComValue source;
            ComValue_Clear(&source);
            int result = VirtualDevice_ReceivePoint(point->device, destination, &source);
            if (result != 0) {
                wrintf("VirtualDevice_ReceivePoint(%s.%s) failed with error code: %d", DeviceId(point), point->name,
                       result);
                continue;
            }
            wrintf("VirtualDevice_ReceivePoint(%s.%s) from %s: %s", DeviceId(point), point->name, destination,
                   ComValue_ToString(&source));
            TakePending(point, &source);  // converted like a received value: the point keeps its type
        }
        point->lastPull = now;
    }
    if (point->transmitPending && now >= point->lastPush + VIRTUALPOINT_PUSH_MS) {
        point->owed = Push(point, 0xFFFF);
        point->lastPush = now;
        point->transmitPending = 0;
    } else if (point->owed && now >= point->lastPush + VIRTUALPOINT_PULL_MS) {
        point->owed = Push(point, point->owed);
        point->lastPush = now;
    }
    uint64_t interval, forced;
    ReportIntervals(&interval, &forced);
    if (point->lastReport != 0 && now < point->lastReport + interval)
        return 0;
    if (point->reportPending || point->lastReport == 0 || now >= point->lastReport + forced) {
        // A report the transport cannot take stays pending for the next interval.
        if (VirtualDevice_PointUpdate(point->device, point, 0, &point->value) == 0)
            point->reportPending = 0;
        point->lastReport = now;
    }
    return 0;
}

uint64_t VirtualPoint_NextDue(const VirtualPoint* point, uint64_t now)
{
    if (point->pulseEnd != 0 || point->lastPull == 0 || point->lastReport == 0)
        return now;
    uint64_t interval, forced;
    ReportIntervals(&interval, &forced);
    uint64_t due = point->lastReport + (point->reportPending ? interval : forced);
    if (point->direction == 0 && point->connected)  // a pull without connections does nothing
        due = std::min(due, point->lastPull + VIRTUALPOINT_PULL_MS);
    if (point->transmitPending)
        due = std::min(due, point->lastPush + VIRTUALPOINT_PUSH_MS);
    else if (point->owed)
        due = std::min(due, point->lastPush + VIRTUALPOINT_PULL_MS);
    return due;
}

int VirtualPoint_Connect(VirtualPoint* point, const char* destination)
{
    wrintf("VirtualPoint_Connect: %s.%s > %s", DeviceId(point), point->name, destination);
    char** free_slot = nullptr;
    for (char*& slot : point->connections) {
        if (slot && strcmp(slot, destination) == 0)
            return 1;
        if (!slot && !free_slot)
            free_slot = &slot;
    }
    if (!free_slot || !(*free_slot = strdup_(destination)))
        return -1;
    point->connected = point->saveRequested = 1;
    if (point->direction == 1 && point->valueSet)  // the new destination gets what the others have
        point->owed |= uint16_t(1u << (free_slot - point->connections));
    VirtualDevice_Wake(point->device);
    return 0;
}

int VirtualPoint_Disconnect(VirtualPoint* point, const char* destination)
{
    int result = 1;
    for (char*& slot : point->connections)
        if (slot && strcmp(slot, destination) == 0) {
            WAllocator_Free(slot);
            slot = nullptr;
            point->owed &= uint16_t(~(1u << (&slot - point->connections)));
            point->saveRequested = 1;
            result = 0;
            break;
        }
    point->connected = VirtualPoint_IsConnected(point, nullptr) ? 1 : 0;
    if (result == 0)
        VirtualDevice_Wake(point->device);
    return result;
}

bool VirtualPoint_IsConnected(const VirtualPoint* point, const char* destination)
{
    for (const char* slot : point->connections)
        if (slot && (!destination || strcmp(slot, destination) == 0))
            return true;
    return false;
}

json_t* VirtualPoint_GetData(const VirtualPoint* point)
{
    json_t* connections = json_array();
    for (const char* slot : point->connections)
        if (slot)
            json_array_append_new(connections, json_string(slot));
    json_t* data = json_object();
    json_object_set_new(data, "name", json_string(point->name));
    json_object_set_new(data, "direction", json_integer(point->direction));
    json_object_set_new(data, "type", json_integer(point->value.type));
    json_object_set_new(data, "isPulse", json_boolean(point->pulseValue.type != ComValue_Type_NONE));
    json_object_set_new(data, "value", json_string(ComValue_ToString(&point->value)));
    json_object_set_new(data, "unit", json_string(point->unit));
    json_object_set_new(data, "connections", connections);
    return data;
}

void VirtualPoint_Dispose(VirtualPoint* point)
{
    WAllocator_Free(point->name);
    WAllocator_Free(point->unit);
    point->name = point->unit = nullptr;
    for (char*& slot : point->connections) {
        WAllocator_Free(slot);
        slot = nullptr;
    }
}

void VirtualPoint_DisposePtr(VirtualPoint** point) { HeapRecord_DisposePtr(point, VirtualPoint_Dispose); }
