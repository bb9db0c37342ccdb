// A peripheral's life on the node: set-up from its file, the record exchange
// with the other side by save time, and its turn.
#include <cstring>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "com/vOduSession.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualPoint.h"
#include <jansson.h>
#include "hardware/Hardware.h"

namespace {

bool IsMaster(const Hardware* h) { return h && h->role == HARDWARE_ROLE_MASTER; }

// A newer record from the other side (its type checked by the parse) replaces
// ours with its type block and is saved: 0, -1 not saved.
int TakeOver(Peripheral* p, const Peripheral_Record& record, Buffer* block)
{
    Peripheral_SetupType(p, record.type, block);
    p->record = record;
    return Peripheral_Save(p) == 0 ? 0 : -1;
}

// Why a record from the other side was refused, by Peripheral_ReadBuffer's result.
const char* RefusedWhy(int result, char* text, size_t size)
{
    if (result == -9)
        return "a record of a type above 10 refused";
    snprintf(text, size, "a record refused: %i", result);
    return text;
}

// The peripheral in a line: its file, and its name once it has one.
const char* Who(const Peripheral* p, char* text, size_t size)
{
    char path[24];
    Peripheral_GetPath(p, path);
    snprintf(text, size, p->record.name[0] ? "%s (%s)" : "%s", path, p->record.name);
    return text;
}

// A failed record exchange is tried again only after the node's settings
// retry time, as a failed "Device" exchange is; a run of them is one fault.
void ExchangeFailed(Peripheral* p, uint64_t now, const char* why)
{
    p->syncState = Peripheral_Sync_Needed;
    p->retryAt = now + HARDWARE_DEVICE_RETRY_MS;
    char who[64];
    FaultLog_Seen(&p->exchangeFault, "Hardware.Peripheral: %s: exchange failed (%s); trying again every %llu s",
                  Who(p, who, sizeof who), why, (unsigned long long)(HARDWARE_DEVICE_RETRY_MS / 1000));
}

void ExchangeDone(Peripheral* p)
{
    p->syncState = Peripheral_Sync_InStep;
    char who[64];
    if (FaultLog_Active(&p->exchangeFault))
        FaultLog_End(&p->exchangeFault, "Hardware.Peripheral: %s: exchange succeeded after failing",
                     Who(p, who, sizeof who));
    p->retryAt = 0;
}

}  // namespace

int Peripheral_Initialize(Peripheral* p, Hardware* node, uint16_t id)
{
    memset(p, 0, sizeof *p);
    p->node = node;
    p->id = id;
    p->hwfs = node ? node->hwfs : nullptr;
    p->syncState = IsMaster(node) ? Peripheral_Sync_Needed : Peripheral_Sync_InStep;
    int result = 0;
    if (int r = Peripheral_Load(p); r != 0) {
        if (r != -1) {  // there but unusable: kept before the empty record replaces it
            char path[24];
            HWFS_KeepBroken(p->hwfs, Peripheral_GetPath(p, path),
                            r == -2   ? "short record"
                            : r == -3 ? "record does not parse"
                                      : "type above 10");
        }
        Peripheral_Dispose(p);
        p->record = {};
        if (Peripheral_Save(p) != 0)
            return -3;
        result = 1;
    }
    if (node)
        Hardware_RegisterPeripheral(node, p);
    return result;
}

int Peripheral_InitializePtr(Hardware* node, uint16_t id, Peripheral** out)
{
    return HeapRecord_InitializePtr(
        out, {.onlyNegativeFails = true, .log = "Hardware: PIO Init: %i\r\n", .undo = Peripheral_Dispose},
        Peripheral_Initialize, node, id);
}

void Peripheral_DisposePtr(Peripheral** p)
{
    HeapRecord_DisposePtr(p, [](Peripheral* record) {
        Hardware* node = record->node;
        if (node)
            vOduSession_RemoveCallbacks(node->session, record);  // an answer still to come finds nothing
        if (node && node->virtualDevice && record->point)
            VirtualDevice_DestroyPoint(node->virtualDevice, &record->point);  // a dropped peripheral leaves no point
        Peripheral_Dispose(record);
        ComValue_Clear(&record->current);
        ComValue_Clear(&record->received);
    });
}

int Peripheral_MessageReceived(Peripheral* p, ComMessage* m, uint64_t)
{
    Peripheral_Record theirs{};
    if (int r = Peripheral_ReadBuffer(p, &m->buffer, &theirs); r != 0) {
        char text[64];
        FaultLog_Seen(&p->refusedFault, "Hardware.Peripheral: Peripheral_Read_Buffer: %i (%s)", r,
                      RefusedWhy(r, text, sizeof text));
        return 0;
    }
    char who[64];
    if (FaultLog_Active(&p->refusedFault))
        FaultLog_End(&p->refusedFault, "Hardware.Peripheral: %s: records taken again", Who(p, who, sizeof who));
    int8_t code;
    if (p->record.saveTime < theirs.saveTime) {
        code = TakeOver(p, theirs, &m->buffer) == 0 ? 0 : -1;
        if (code == 0)
            p->syncState = Peripheral_Sync_InStep;
    } else if (p->record.saveTime == theirs.saveTime) {
        code = 1;
        p->syncState = Peripheral_Sync_InStep;
    } else {
        code = 2;
    }
    vOduSession* session = p->node->session;
    ComMessage* answer = nullptr;
    if (vOduSession_CreateResponseMessage(session, -1, m, &answer) != 0) {
        wrintf("Hardware.Peripheral: Sync: Failed to create response message\r\n");
        return 0;
    }
    bool built =
        Buffer_AddInt8(&answer->buffer, code) == 0 && (code != 2 || Peripheral_BuildBuffer(p, &answer->buffer) == 0);
    if (!built || vOduSession_SendMessage(session, answer, 0, 0, nullptr, nullptr) != 0)
        vOduSession_DestroyMessage(session, answer);
    return 0;
}

int Peripheral_Sync_Callback(void* user, ComMessage_Event event, ComMessage*, ComMessage* reply, uint64_t now)
{
    auto* p = static_cast<Peripheral*>(user);
    const bool lost = event == ComMessage_Event_REMOVED && p->syncState == Peripheral_Sync_InFlight;
    if (event == ComMessage_Event_TIMEOUT || lost) {
        ExchangeFailed(p, now, event == ComMessage_Event_TIMEOUT ? "no answer" : "dropped");
        return 0;
    }
    if (event != ComMessage_Event_RESPONSE || !reply)
        return 0;
    int8_t code = 0;
    if (Buffer_ReadInt8(&reply->buffer, &code) != 0)
        return 0;
    // The answer lines are said for the first exchange of a failing run only.
    const bool say = !FaultLog_Active(&p->exchangeFault);
    if (code == 0 || code == 1) {
        wrintf("Hardware.Peripheral: Sync peripheral response: %s\r\n", code == 0 ? "OK" : "No change");
        ExchangeDone(p);
    } else if (code == 2) {
        if (say)
            wrintf("Hardware.Peripheral: Sync peripheral response: %i\r\n", code);
        Peripheral_Record theirs{};
        if (int r = Peripheral_ReadBuffer(p, &reply->buffer, &theirs); r != 0) {
            char text[64];
            ExchangeFailed(p, now, RefusedWhy(r, text, sizeof text));
        } else if (TakeOver(p, theirs, &reply->buffer) != 0) {
            if (say)
                wrintf("Hardware.Peripheral: Peripheral_Sync_Callback: Failed to save\r\n");
            ExchangeFailed(p, now, "not saved");
        } else {
            ExchangeDone(p);
        }
    } else {
        if (say)
            wrintf(code < 0 ? "Hardware.Peripheral: Sync peripheral response error: %i\r\n"
                            : "Hardware.Peripheral: Sync peripheral response unknown code: %i\r\n",
                   code);
        char why[24];
        snprintf(why, sizeof why, "answer %i", code);
        ExchangeFailed(p, now, why);
    }
    return 1;
}

namespace {

bool StartExchange(Peripheral* p)
{
    if (!FaultLog_Active(&p->exchangeFault))
        wrintf("Hardware.Peripheral: SYNC: %s\r\n", p->record.name);
    vOduSession* session = p->node->session;
    ComMessage* m = nullptr;
    if (vOduSession_CreateMessage(session, nullptr, ComMessage_Type_Request, "Peripheral", -1, &m) != 0)
        return false;
    if (Buffer_AddUInt16(&m->buffer, p->id) == 0 && Peripheral_BuildBuffer(p, &m->buffer) == 0 &&
        vOduSession_SendMessage(session, m, PERIPHERAL_SYNC_TIMEOUT_MS, 1, Peripheral_Sync_Callback, p) == 0) {
        p->syncState = Peripheral_Sync_InFlight;
        return true;
    }
    vOduSession_DestroyMessage(session, m);
    return false;
}

}  // namespace

int Peripheral_UpdatePoint(Peripheral* p)
{
    Hardware* node = p->node;
    if (!IsMaster(node) || p->record.type == Peripheral_Type_NONE)
        return 1;
    if (!node->virtualDevice) {
        if (!p->point)
            wrintf("Hardware: Cannot create virtual point for peripheral %s, no virtual device\r\n", p->record.name);
        return 1;
    }
    const uint8_t type = Peripheral_ComValueType[p->record.type];
    if (p->point && p->point->value.type == type && strcmp(p->point->name, p->record.name) == 0)
        return 0;
    if (p->point)
        VirtualDevice_DestroyPoint(node->virtualDevice, &p->point);
    json_t* description = json_pack("{s:s, s:i, s:i, s:s, s:s, s:s, s:s}", "name", p->record.name, "direction",
                                    p->record.direction == 1 ? 1 : 0, "type", type, "pulse", "NONE()", "default",
                                    "NONE()", "value", ComValue_ToString(&p->current), "description", "");
    if (int r = VirtualDevice_CreatePoint(node->virtualDevice, description, &p->point); r != 0) {
        wrintf("VirtualDevice_CreatePoint failed: %i", r);
        p->point = nullptr;
        return -1;
    }
    wrintf("Hardware: Created virtual point for peripheral %s\r\n", p->record.name);
    return 0;
}

int Peripheral_Work(Peripheral* p, uint64_t now, bool mayStart)
{
    if (p->syncState == Peripheral_Sync_Needed && mayStart && now >= p->retryAt && StartExchange(p))
        return 1;
    if (p->syncState == Peripheral_Sync_InFlight)
        return 1;
    uint8_t type = p->objectType;
    if (p->typeObject && Peripheral_Functions_Work[type]) {
        if (int r = Peripheral_Functions_Work[type](p->typeObject, now); r != 0) {
            wrintf("Hardware: Peripheral_Functions_Work: %i\r\n", r);
            return 2;
        }
    }
    if (Peripheral_UpdatePoint(p) < 0)
        return 0;
    if (!p->point)
        return 0;
    if (p->record.direction == 1) {
        VirtualPoint_SetValue(p->point, &p->current);
    } else if (!p->owner) {
        ComValue written{};
        if (VirtualPoint_GetValue(p->point, &written) == 0)
            Peripheral_SetValue(p, &written);
        ComValue_Clear(&written);
    }
    return 0;
}
