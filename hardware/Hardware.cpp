#include "hardware/Hardware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "com/vOduDevice.h"
#include "com/vOduLink.h"
#include "com/vOduSession.h"
#include "core/VornCore.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include <jansson.h>

Hardware* g_Hardware = nullptr;
char g_Hardware_FirmwareBaseURL[512] = "";

namespace {

bool IsMethod(const ComMessage* m, const char* name)
{
    return m->method.type == ComValue_Type_STRING && strcmp(m->method.value.text, name) == 0;
}

bool IsMaster(const Hardware* h) { return h->role == HARDWARE_ROLE_MASTER; }

// Target and release go to the update client's record whenever they change.
void CopyToUpdate(Hardware* h)
{
    h->update.fwTarget = h->settings.fwTarget;
    char release[18];
    snprintf(h->update.fwRelease, sizeof h->update.fwRelease, "%s", Hardware_Settings_Release(&h->settings, release));
}

// The 32-byte record of this side appended to an answer or request.
int AddSettings(Hardware* h, ComMessage* m) { return Hardware_WriteBuffer(h, &m->buffer, &h->settings); }

// A newer record from the other side replaces ours and is saved: 0, -1 not saved.
int TakeOver(Hardware* h, const Hardware_Settings& s, const char* caller)
{
    Hardware_Settings old = h->settings;
    h->settings = s;
    if (Hardware_Save(h, caller, 0) != 0) {
        h->settings = old;
        return -1;
    }
    CopyToUpdate(h);
    return 0;
}

void AnswerDevice(Hardware* h, ComMessage* request, uint64_t now)
{
    Hardware_Settings theirs{};
    int8_t code;
    if (int r = Hardware_ReadBuffer(h, &request->buffer, &theirs); r != 0) {
        wrintf("Hardware_ReadBuffer: %i\r\n", r);
        code = -2;
    } else if (theirs.peripherals != h->settings.peripherals && !IsMaster(h)) {
        code = 3;
    } else {
        // A master takes the other count in memory and still compares save times.
        if (theirs.peripherals != h->settings.peripherals)
            h->settings.peripherals = theirs.peripherals;
        if (h->settings.saveTime < theirs.saveTime) {
            code = TakeOver(h, theirs, "Hardware_MessageReceived.Device") == 0 ? 0 : -1;
            if (code == 0) {
                Hardware_ConfigurePeripherals(h);
                h->synced = 1;
            }
        } else if (h->settings.saveTime == theirs.saveTime) {
            h->synced = 1;
            code = 1;
        } else {
            code = 2;
        }
    }
    if (request->type != ComMessage_Type_Request)
        return;
    ComMessage* answer = nullptr;
    if (vOduSession_CreateResponseMessage(h->session, -1, request, &answer) != 0) {
        wrintf("Hardware: Sync: Failed to create response message\r\n");
        return;
    }
    Buffer_AddInt8(&answer->buffer, code);
    if (code == 2 || code == 3)
        AddSettings(h, answer);
    if (vOduSession_SendMessage(h->session, answer, 0, 0, nullptr, nullptr) != 0)
        vOduSession_DestroyMessage(h->session, answer);
    (void)now;
}

void PrintFirmware(ComMessage* m)
{
    uint8_t version = 0;
    if (Buffer_ReadUInt8(&m->buffer, &version) != 0) {
        wrintf("Failed to read version from message!");
        return;
    }
    if (version != 1) {
        wrintf("Unknown message version! > %u", version);
        return;
    }
    uint8_t mode = 0, modelID = 0, hwVersion = 0, hwBeta = 0;
    uint32_t fwVersion = 0;
    char* name = nullptr;
    if (Buffer_ReadUInt8(&m->buffer, &mode) != 0 || Buffer_ReadUInt8(&m->buffer, &modelID) != 0 ||
        Buffer_ReadString(&m->buffer, &name) != 0)
        return;
    if (strlen(name) > 32) {
        wrintf("Model name is too long! > %.32s", name);
        return;
    }
    if (Buffer_ReadUInt8(&m->buffer, &hwVersion) != 0 || Buffer_ReadUInt8(&m->buffer, &hwBeta) != 0 ||
        Buffer_ReadUInt32(&m->buffer, &fwVersion) != 0)
        return;
    wrintf("Firmware: %u, %u, %s, %u, %u, %u", mode, modelID, name, hwVersion, hwBeta, fwVersion);
}

int ValueUpdate(Hardware* h, ComMessage* m)
{
    uint16_t id = 0;
    ComValue value{};
    if (Buffer_ReadUInt16(&m->buffer, &id) != 0 || Buffer_ReadComValue(&m->buffer, &value) != 0)
        return 0;
    Peripheral* p = Hardware_GetPeripheral(h, id);
    if (!p) {
        ComValue_Clear(&value);
        return 0;
    }
    if (ComValue_Compare(&p->received, &value) != 0) {
        ComValue_Set(&p->received, &value);
        // The side that receives this direction echoes the value back at once.
        if (p->record.direction == (IsMaster(h) ? 1 : 2)) {
            ComValue_Set(&p->current, &value);
            p->resendTime = 0;
        }
    }
    ComValue_Clear(&value);
    return 1;
}

void CreateVirtualDevice(Hardware* h)
{
    h->model = VirtualManager_RegisterModel(h, "device", "IO", "I/O Controller");
    if (!h->model)
        return;
    h->model->create = Hardware_CreateHandle;
    h->model->get = Hardware_GetHandle;
    h->model->destroy = Hardware_DestroyHandle;
    json_t* doc = json_pack("{s:s, s:s}", "id", ComID_ToString(&g_VornCore.device_id), "name", "I/O Controller");
    int r = VirtualManager_CreateDevice("IO", doc, &h->virtualDevice);
    json_decref(doc);
    if (r < 0) {
        wrintf("VirtualManager_CreateDevice failed: %i", r);
        h->virtualDevice = nullptr;
        return;
    }
    wrintf("HardwareMaster: Created virtual device for hardware master\r\n");
}

bool UpdateInProgress(const Hardware* h) { return h->updateClient && QuenthalBootloaderClient_Busy(h->updateClient); }

}  // namespace

int Hardware_Initialize(Hardware* h, uint32_t role, vOduLink* link, HWFS* hwfs)
{
    memset(h, 0, sizeof *h);
    h->role = role;
    wrintf("Hardware: Hardware_Initialize > %s\r\n", IsMaster(h) ? "Master" : "Slave");
    h->link = link;
    h->hwfs = hwfs;
    vOduNetwork_Initialize(&h->network, nullptr, nullptr);
    vOduTransport_Initialize(&h->transport);
    // The two ends need distinct device ids for the transport to tell them apart.
    ComValue deviceId{};
    ComValue_SetUInt8(&deviceId, IsMaster(h) ? 1 : 2);
    if (vOduTransport_CreateDevice(&h->transport, &deviceId, nullptr, &h->device) != 0 ||
        vOduDevice_CreateSession(h->device, nullptr, nullptr, nullptr, nullptr, &h->session) != 0) {
        vOduTransport_Dispose(&h->transport);
        return -2;
    }
    LinkedList_Initialize(&h->peripherals);
    QuenthalBootloader_HWInfo_Clear(&h->update);
    HWFS_MakeDir(hwfs, "/PIO");
    if (IsMaster(h))
        CreateVirtualDevice(h);
    if (Hardware_StartSettings(hwfs, &h->settings, IsMaster(h)) < 0) {
        Hardware_Dispose(h);
        return -1;
    }
    if (IsMaster(h))
        Hardware_ConfigurePeripherals(h);
    CopyToUpdate(h);
    QuenthalBootloaderClient_Initialize("HW", g_Hardware_FirmwareBaseURL, h->session, nullptr, &h->update,
                                        &h->updateClient);
    if (link) {
        ComMessage_FuncOut_Set(&link->funcOut, &h->network, vOduNetwork_NextMessage, vOduNetwork_MessageReceived,
                               nullptr);
        ComMessage_FuncIn_Set(&h->network.funcIn, link, vOduLink_GetMaxSize);
    }
    ComMessage_FuncOut_Set(&h->network.m_FuncOut, &h->transport, vOduTransport_NextMessage,
                           vOduTransport_MessageReceived, nullptr);
    ComMessage_FuncIn_Set(&h->transport.funcIn, &h->network, vOduNetwork_GetMaxSize);
    ComMessage_FuncOut_Set(&h->transport.funcOut, h, Hardware_NextMessage, Hardware_MessageReceived, nullptr);
    ComMessage_FuncOut_Set(&h->session->funcOut, h, nullptr, Hardware_MessageReceived, nullptr);
    return 0;
}

int Hardware_InitializePtr(uint32_t role, vOduLink* link, HWFS* hwfs, Hardware** out)
{
    return HeapRecord_InitializePtr(out, {.log = "Hardware: Hardware_Initialize: %i\r\n"}, Hardware_Initialize, role,
                                    link, hwfs);
}

int Hardware_InitializeGlobal(uint32_t role, vOduLink* link, HWFS* hwfs)
{
    if (g_Hardware)
        return 1;
    if (int r = Hardware_InitializePtr(role, link, hwfs, &g_Hardware); r != 0) {
        wrintf("Hardware_InitializePtr: %i\r\n", r);
        g_Hardware = nullptr;
        return -1;
    }
    return 0;
}

void Hardware_Work(Hardware* h, uint64_t now)
{
    vOduTransport_Work(&h->transport, now);
    if (h->updateClient) {
        QuenthalBootloaderClient_Work(h->updateClient, now);
        if (UpdateInProgress(h))
            return;
    }
    if (!h->timerArmed) {
        h->timerArmed = 1;
        h->nextAttempt = now + HARDWARE_FIRST_ATTEMPT_MS;
    }
    if (now < h->nextAttempt)
        return;
    if (!h->synced) {
        h->nextAttempt = now + HARDWARE_FIRST_ATTEMPT_MS;
        ComMessage* m = nullptr;
        if (vOduSession_CreateMessage(h->session, nullptr, ComMessage_Type_Request, "Device", -64, &m) == 0) {
            if (AddSettings(h, m) == 0 && vOduSession_SendMessage(h->session, m, HARDWARE_DEVICE_TIMEOUT_MS, 1,
                                                                  Hardware_Sync_Device_Callback, h) == 0) {
                h->nextAttempt = now + HARDWARE_DEVICE_RETRY_MS;
                return;
            }
            vOduSession_DestroyMessage(h->session, m);
        }
    }
    Peripheral* finished = nullptr;
    for (LinkedListNode *n = h->peripherals.head, *next; n; n = next) {
        next = n->next;
        auto* p = static_cast<Peripheral*>(n->item);
        int r = Peripheral_Work(p, now, h->busy == nullptr);
        if (r == 1)
            h->busy = p;
        else if (p == h->busy) {
            h->busy = nullptr;
            finished = p;
        }
    }
    // The next record exchange starts with another peripheral.
    if (finished)
        LinkedList_MoveToEnd(&h->peripherals, finished);
}

uint64_t Hardware_NextDue(const Hardware* h, uint64_t now)
{
    uint64_t due = h->transport.due;
    if (h->updateClient)
        due = std::min(due, QuenthalBootloaderClient_NextDue(h->updateClient, now));
    if (!h->timerArmed)
        return now;
    if (!h->synced)
        return std::min(due, h->nextAttempt);
    return h->peripherals.count != 0 ? now : due;
}

int Hardware_NextMessage(void* user, ComMessage* m, uint64_t now)
{
    auto* h = static_cast<Hardware*>(user);
    if (h->updateClient) {
        if (QuenthalBootloaderClient_NextMessage(h->updateClient, m, now) == 1)
            return 1;
        if (UpdateInProgress(h))
            return 0;
    }
    if (h->peripherals.changed) {
        h->cursor = nullptr;
        wrintf("Hardware: Peripheral list changed, resetting message node\r\n");
        h->peripherals.changed = 0;
        return 0;
    }
    h->cursor = h->cursor ? h->cursor->next : h->peripherals.head;
    if (!h->cursor)
        return 0;
    auto* p = static_cast<Peripheral*>(h->cursor->item);
    if (now < p->resendTime)
        return 0;
    p->resendTime = now + HARDWARE_VALUE_RESEND_MS;
    return Buffer_AddUInt16(&m->buffer, p->id) == 0 && Buffer_AddComValue(&m->buffer, &p->current) == 0 ? 1 : 0;
}

int Hardware_MessageReceived(void* user, ComMessage* m, uint64_t now)
{
    auto* h = static_cast<Hardware*>(user);
    if (h->updateClient && m->function.type == ComValue_Type_STRING && strcmp(m->function.value.text, "QNT-BTL") == 0)
        return QuenthalBootloaderClient_MessageReceived(h->updateClient, m, now);
    if (m->method.type == ComValue_Type_NONE)
        return ValueUpdate(h, m);
    if (IsMethod(m, "Device")) {
        AnswerDevice(h, m, now);
        return 0;
    }
    if (IsMethod(m, "Firmware")) {
        PrintFirmware(m);
        return 0;
    }
    if (IsMethod(m, "Peripheral")) {
        uint16_t id = 0;
        if (Buffer_ReadUInt16(&m->buffer, &id) != 0)
            return 0;
        Peripheral* p = Hardware_GetPeripheral(h, id);
        return p ? Peripheral_MessageReceived(p, m, now) : 0;
    }
    return 0;
}

int Hardware_Sync_Device_Callback(void* user, ComMessage_Event event, ComMessage*, ComMessage* reply, uint64_t)
{
    auto* h = static_cast<Hardware*>(user);
    if (event != ComMessage_Event_RESPONSE || !reply)
        return 0;
    int8_t code = 0;
    if (Buffer_ReadInt8(&reply->buffer, &code) != 0)
        return 0;
    if (code == 0 || code == 1) {
        wrintf("Hardware: Sync device response: %s\r\n", code == 0 ? "OK" : "No change");
    } else if (code == 2 || code == 3) {
        wrintf("Hardware: Sync device response: %i\r\n", code);
        Hardware_Settings theirs{};
        if (Hardware_ReadBuffer(h, &reply->buffer, &theirs) != 0)
            return 0;
        if (TakeOver(h, theirs, "Hardware_Sync_Device_Callback") != 0) {
            wrintf("Hardware: Hardware_Sync_Callback: Failed to save\r\n");
            return 1;
        }
    } else {
        wrintf(code < 0 ? "Hardware: Sync device response error: %i\r\n"
                        : "Hardware: Sync device response unknown code: %i\r\n",
               code);
        return 1;
    }
    h->synced = 1;
    h->nextAttempt = 0;
    Hardware_ConfigurePeripherals(h);
    return 1;
}

int Hardware_Load(Hardware* h)
{
    int r = Hardware_LoadSettings(h->hwfs, &h->settings);
    if (r != 0)
        return r;
    if (IsMaster(h))
        Hardware_ConfigurePeripherals(h);
    CopyToUpdate(h);
    return 0;
}

int Hardware_Save(Hardware* h, const char* caller, int stamp)
{
    return Hardware_SaveSettings(h->hwfs, &h->settings, caller, stamp);
}

int Hardware_ConfigurePeripherals(Hardware* h)
{
    if (!IsMaster(h)) {
        if (h->peripherals.count == h->settings.peripherals)
            return 0;
        h->settings.peripherals = uint16_t(h->peripherals.count);
        if (int r = Hardware_Save(h, "Hardware_ConfigurePeripherals", 1); r != 0) {
            wrintf("Hardware: Hardware_ConfigurePeripherals: Failed to save: %i\r\n", r);
            return -1;
        }
        return 0;
    }
    while (h->peripherals.count < int32_t{h->settings.peripherals}) {
        const int32_t before = h->peripherals.count;
        Peripheral* p = nullptr;
        if (int r = Peripheral_InitializePtr(h, uint16_t(before), &p); r < 0) {
            wrintf("Hardware: Hardware_ConfigurePeripherals: Failed to initialize peripheral: %i\r\n", r);
            return -1;
        }
        if (h->peripherals.count == before) {
            wrintf("Hardware: Hardware_ConfigurePeripherals: Failed to register peripheral\r\n");
            Peripheral_DisposePtr(&p);
            return -2;
        }
    }
    while (h->peripherals.count > h->settings.peripherals) {
        auto* p = static_cast<Peripheral*>(LinkedList_GetLast(&h->peripherals));
        Hardware_UnregisterPeripheral(h, p);
        Peripheral_DisposePtr(&p);
    }
    return 0;
}

int Hardware_RegisterPeripheral(Hardware* h, Peripheral* p)
{
    if (Hardware_GetPeripheral(h, p->id))
        return 1;
    return LinkedList_AddLast(&h->peripherals, p);
}

int Hardware_UnregisterPeripheral(Hardware* h, Peripheral* p)
{
    if (!LinkedList_Remove(&h->peripherals, p))
        return 1;
    if (h->busy == p)
        h->busy = nullptr;
    h->cursor = nullptr;
    return 0;
}

Peripheral* Hardware_GetPeripheral(Hardware* h, uint16_t id)
{
    for (LinkedListNode* n = h->peripherals.head; n; n = n->next)
        if (static_cast<Peripheral*>(n->item)->id == id)
            return static_cast<Peripheral*>(n->item);
    return nullptr;
}

Peripheral* Hardware_SearchPeripheral(Hardware* h, uint8_t type, uint8_t channel, uint8_t direction)
{
    for (LinkedListNode* n = h->peripherals.head; n; n = n->next) {
        auto* p = static_cast<Peripheral*>(n->item);
        if (p->record.type == type && p->record.channel == channel && p->record.direction == direction)
            return p;
    }
    return nullptr;
}

Peripheral* Hardware_SearchPeripheralByName(Hardware* h, const char* name)
{
    for (LinkedListNode* n = h->peripherals.head; n; n = n->next)
        if (strcmp(static_cast<Peripheral*>(n->item)->record.name, name) == 0)
            return static_cast<Peripheral*>(n->item);
    return nullptr;
}

void Hardware_Dispose(Hardware* h)
{
    if (h->updateClient)
        QuenthalBootloaderClient_Dispose(h->updateClient);
    h->updateClient = nullptr;
    while (auto* p = static_cast<Peripheral*>(LinkedList_RemoveFirst(&h->peripherals))) {
        p->point = nullptr;  // the device takes its points along below
        Peripheral_DisposePtr(&p);
    }
    if (h->model)
        VirtualManager_UnregisterModel(h->model);
    h->model = nullptr;
    h->virtualDevice = nullptr;
    LinkedList_Dispose(&h->peripherals);
    h->busy = nullptr;
    h->cursor = nullptr;
    if (h->session)
        vOduSession_Dispose(h->session);
    h->session = nullptr;
    vOduTransport_Dispose(&h->transport);  // frees the device and every queued message
    h->device = nullptr;
    vOduNetwork_Dispose(&h->network);
    if (h->link) {
        ComMessage_FuncOut_Set(&h->link->funcOut, nullptr, nullptr, nullptr, nullptr);
        h->link = nullptr;
    }
}

int Hardware_CreateHandle(VirtualModel*, void*, json_t*, VirtualDevice*) { return 0; }
json_t* Hardware_GetHandle(void*) { return json_pack("{s:i}", "version", 1); }
int Hardware_DestroyHandle(void*, const char*) { return 0; }

void Hardware_DisposePtr(Hardware** h) { HeapRecord_DisposePtr(h, Hardware_Dispose); }

void Hardware_DisposeGlobal() { Hardware_DisposePtr(&g_Hardware); }
