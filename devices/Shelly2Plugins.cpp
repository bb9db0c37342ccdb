// The two Shelly device kinds: the Plug S (relay switched and power read over
// its HTTP interface) and the Plus i4 (four buttons set from its requests).
#include <jansson.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "devices/Shelly2Server.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualPoint.h"
#include "net/SimpleHTTPClient.h"

namespace {

struct PlugS {
    Shelly2Device* device;
    VirtualPoint* output;
    VirtualPoint* on;
    VirtualPoint* off;
    VirtualPoint* power;
    uint64_t nextTurn;
    uintptr_t ticket;  // the power poll's user value; see Live
};

struct PlusI4 {
    Shelly2Device* device;
    VirtualPoint* buttons[4];
    uint64_t nextTurn;
};

// A reply may come after its plug-in was disposed: polls carry a ticket that
// is looked up here, never the instance's address.
std::unordered_map<uintptr_t, PlugS*>& Live()
{
    static std::unordered_map<uintptr_t, PlugS*> live;
    return live;
}
uintptr_t s_nextTicket = 1;

int CreatePoint(Shelly2Device* device, int direction, int type, const char* name, VirtualPoint** point)
{
    int result = VirtualDevice_CreatePoint(
        device->virtualDevice, json_pack("{ s:i s:i s:s }", "direction", direction, "type", type, "name", name), point);
    if (result != 0)
        wrintf("VirtualDevice_CreatePoint failed: %i\r\n", result);
    return result;
}

int PlugS_SendValue(PlugS* plug, const char* name, const char* value)
{
    const char* host = Shelly2Device_Host(plug->device);
    if (!host)
        return -1;
    wrintf("Shelly2_PlugS_SendValue(%s): %s = %s\r\n", host, name, value);
    SimpleHTTPClient_Request request{};
    snprintf(request.url, sizeof request.url, "http://%s/relay/0?%s=%s", host, name, value);
    request.timeout = 5000;
    return SimpleHTTPClient_GET(&request) == 0 ? 0 : -1;
}

void PlugS_PowerCallback(void* user, int event, SimpleHTTPClient* client)
{
    auto found = Live().find(reinterpret_cast<uintptr_t>(user));
    if (found == Live().end())
        return;  // disposed meanwhile
    PlugS* plug = found->second;
    if (event != SimpleHTTPClient_Event_Done) {
        wrintf("Shelly2_PlugS_GetPower_Callback: SimpleHTTPClient_Event_Error\r\n");
        return;
    }
    double power;
    if (Shelly2_PlugS_ReadPower(SimpleHTTPClient_GetResponse(client), SimpleHTTPClient_GetResponseLength(client),
                                &power) == 0) {
        ComValue value;
        ComValue_Clear(&value);
        ComValue_SetDouble(&value, 1, power);
        VirtualPoint_SetValue(plug->power, &value);
    }
}

void PlugS_Dispose(void* instance)
{
    auto* plug = static_cast<PlugS*>(instance);
    wrintf("Shelly2_PlugS_Dispose: %p\r\n", instance);
    Live().erase(plug->ticket);
    free(plug);
}

void* PlugS_Init(Shelly2Device* device)
{
    auto* plug = static_cast<PlugS*>(calloc(1, sizeof(PlugS)));
    if (!plug)
        return nullptr;
    wrintf("Shelly2_PlugS_Initialize: %p\r\n", (void*)plug);
    plug->device = device;
    plug->ticket = s_nextTicket++;
    Live()[plug->ticket] = plug;
    if (CreatePoint(device, 0, ComValue_Type_BOOL, "Output", &plug->output) ||
        CreatePoint(device, 0, ComValue_Type_BOOL, "On", &plug->on) ||
        CreatePoint(device, 0, ComValue_Type_BOOL, "Off", &plug->off) ||
        CreatePoint(device, 1, ComValue_Type_DOUBLE, "Power", &plug->power)) {
        wrintf("Shelly2_PlugS_Initialize failed: %i\r\n", -1);
        PlugS_Dispose(plug);
        return nullptr;
    }
    // A first read is no command: only a value the device's file held for
    // Output is sent at start; On and Off wait for a write.
    int opened = VirtualDevice_Open(device->virtualDevice);
    bool saved = json_object_get(json_object_get(device->virtualDevice->document, "values"), "Output") != nullptr;
    if (opened == 0)
        VirtualDevice_Close(device->virtualDevice, false);
    ComValue ignored;
    if (!saved)
        VirtualPoint_GetValue(plug->output, &ignored);
    VirtualPoint_GetValue(plug->on, &ignored);
    VirtualPoint_GetValue(plug->off, &ignored);
    return plug;
}

int PlugS_Work(void* instance, uint64_t now)
{
    auto* plug = static_cast<PlugS*>(instance);
    if (now < plug->nextTurn)
        return 0;
    plug->nextTurn = now + 1000;
    ComValue value;
    if (VirtualPoint_GetValue(plug->output, &value) == 0 || plug->output->connected) {
        if (value.type == ComValue_Type_BOOL)
            PlugS_SendValue(plug, "turn", value.value.b == 1 ? "on" : "off");
    } else if (VirtualPoint_GetValue(plug->on, &value) == 0) {
        if (value.type == ComValue_Type_BOOL)
            PlugS_SendValue(plug, "turn", "on");
    } else if (VirtualPoint_GetValue(plug->off, &value) == 0 && value.type == ComValue_Type_BOOL) {
        PlugS_SendValue(plug, "turn", "off");
    }
    const char* host = Shelly2Device_Host(plug->device);
    if (!host)
        return 0;
    wrintf("Shelly2_PlugS_GetPower(%s)\r\n", host);
    SimpleHTTPClient_Request request{};
    snprintf(request.url, sizeof request.url, "http://%s/status", host);
    request.timeout = 1000;
    request.callback = PlugS_PowerCallback;
    request.user = reinterpret_cast<void*>(plug->ticket);
    SimpleHTTPClient_GET(&request);
    return 0;
}

int Accept(void*, const char*) { return 1; }

void* PlusI4_Init(Shelly2Device* device)
{
    auto* box = static_cast<PlusI4*>(calloc(1, sizeof(PlusI4)));
    if (!box)
        return nullptr;
    wrintf("Shelly2_Plus_i4_Initialize: %p\r\n", (void*)box);
    box->device = device;
    static const char* const names[4] = {"Button1", "Button2", "Button3", "Button4"};
    for (int i = 0; i < 4; i++)
        if (CreatePoint(device, 1, ComValue_Type_BOOL, names[i], &box->buttons[i]) != 0) {
            wrintf("Shelly2_Plus_i4_Initialize failed: %i\r\n", -1);
            free(box);
            return nullptr;
        }
    return box;
}

int PlusI4_Work(void* instance, uint64_t now)
{
    auto* box = static_cast<PlusI4*>(instance);
    if (now >= box->nextTurn)
        box->nextTurn = now + 1000;
    return 0;
}

// "ButtonN=" with 1, true or on / 0, false or off sets that button; other pairs are ignored.
int PlusI4_Received(void* instance, const char* query)
{
    auto* box = static_cast<PlusI4*>(instance);
    for (const char* pair = query; pair && *pair; pair = strchr(pair, '&') ? strchr(pair, '&') + 1 : nullptr) {
        size_t n = strcspn(pair, "&");
        if (n < 9 || strncmp(pair, "Button", 6) != 0 || pair[6] < '1' || pair[6] > '4' || pair[7] != '=')
            continue;
        std::string_view text(pair + 8, n - 8);
        int on = text == "1" || text == "true" || text == "on"     ? 1
                 : text == "0" || text == "false" || text == "off" ? 0
                                                                   : -1;
        if (on < 0)
            continue;
        ComValue value;
        ComValue_Clear(&value);
        value.type = ComValue_Type_BOOL;
        value.size = 1;
        value.value.b = static_cast<uint8_t>(on);
        VirtualPoint_SetValue(box->buttons[pair[6] - '1'], &value);
    }
    return 1;
}

void PlusI4_Dispose(void* instance)
{
    wrintf("Shelly2_Plus_i4_Dispose: %p\r\n", instance);
    free(instance);
}

}  // namespace

const Shelly2Plugin g_Shelly2Device_DeviceList[2] = {
    {"SHPLG-S", "Shelly Plug S", PlugS_Init, PlugS_Work, Accept, PlugS_Dispose},
    {"SNSN-0024X", "Shelly Plus i4", PlusI4_Init, PlusI4_Work, PlusI4_Received, PlusI4_Dispose},
};

int Shelly2_PlugS_ReadPower(const char* body, size_t length, double* power)
{
    json_t* reply = body ? json_loadb(body, length, 0, nullptr) : nullptr;
    if (!reply) {
        wrintf("Shelly2_PlugS_GetPower_Callback: Failed to parse JSON response.\r\n");
        return -1;
    }
    json_t* number = json_object_get(json_array_get(json_object_get(reply, "meters"), 0), "power");
    int result = json_is_number(number) ? 0 : 1;
    if (result == 0)
        *power = (float)json_number_value(number);  // the plug's figure is single precision
    json_decref(reply);
    return result;
}

const char* Shelly2Device_Host(const Shelly2Device* device)
{
    const char* ip = json_string_value(json_object_get(device->data, "ip"));
    if (!ip || !*ip || strlen(ip) > 253)
        return nullptr;
    const char* colon = strchr(ip, ':');
    for (const char* c = ip; c < (colon ? colon : ip + strlen(ip)); c++)
        if (!isalnum((unsigned char)*c) && *c != '.' && *c != '-')
            return nullptr;
    if (colon && (colon[1] == '\0' || strspn(colon + 1, "0123456789") != strlen(colon + 1) || strlen(colon + 1) > 5))
        return nullptr;
    return ip;
}
