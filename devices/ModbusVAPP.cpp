#include "devices/ModbusVAPP.h"

#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "core/App.h"
#include "core/Apps.h"
#include "devices/ModbusMaster.h"
#include "devices/ModbusSlaveDevice.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"

ModbusVAPP* g_ModbusVAPP = nullptr;

template <class F>
static void ForEachMBS(ModbusVAPP* ctx, F&& f)
{
    if (!g_VirtualManager || !ctx->model || ctx->model->devices == 0)
        return;  // no Modbus device: nothing to walk
    for (LinkedListNode* node = LinkedList_GetFirstNode(&g_VirtualManager->devices); node;) {
        LinkedListNode* next = node->next;
        auto* device = (VirtualDevice*)node->item;
        if (device->model == ctx->model)
            f(device);
        node = next;
    }
}

static int Start(void* user)
{
    auto* ctx = (ModbusVAPP*)user;
    wrintf("ModbusVAPP: Starting (daemon_path=%s)\n", ctx->executablePath);
    int result = ModbusMasterRegistry_InitializeGlobal(ctx->executablePath);
    if (result != 0 && result != 1) {
        wrintf("ModbusVAPP: ModbusMasterRegistry_InitializeGlobal failed: %d\n", result);
        return -1;
    }
    if (!ctx->model)
        MBS_Register();
    wrintf("ModbusVAPP: Started\n");
    return 0;
}

// Every device lets go of its bus (subscriptions, slave processes) before the
// registry and its masters go; the devices then leave memory with the model
// and come back through the next start's loading.
static int Stop(void* user)
{
    auto* ctx = (ModbusVAPP*)user;
    wrintf("ModbusVAPP: Stopping\n");
    ForEachMBS(ctx, [](VirtualDevice* device) { MBS_Destroy(nullptr, device->id.string); });
    ModbusMasterRegistry_DisposeGlobal();
    if (ctx->model)
        VirtualManager_UnregisterModel(ctx->model);
    ctx->model = nullptr;
    wrintf("ModbusVAPP: Stopped\n");
    return 0;
}

static json_t* Configure(void* user, json_t* configuration)
{
    auto* ctx = (ModbusVAPP*)user;
    const char* path = js_getString(configuration, "daemon_path");
    if (!path || strlen(path) >= sizeof ctx->executablePath)  // a cut path would name another file
        path = MODBUSDAEMON_DEFAULT_PATH;
    snprintf(ctx->executablePath, sizeof ctx->executablePath, "%s", path);
    // Buses set up from now on start the new executable; running ones keep theirs.
    if (g_ModbusMasterRegistry)
        snprintf(g_ModbusMasterRegistry->executablePath, sizeof g_ModbusMasterRegistry->executablePath, "%s", path);
    wrintf("ModbusVAPP: Configure daemon_path=%s\n", ctx->executablePath);
    return json_pack("{s:s}", "daemon_path", ctx->executablePath);
}

static void Work(void* user, uint64_t now)
{
    ForEachMBS((ModbusVAPP*)user, [&](VirtualDevice* device) {
        auto* kind = (const uint32_t*)device->modelObject;
        if (!kind)
            return;
        if (*kind == MODBUS_RECORD_MASTER)
            ModbusMasterDevice_Work((ModbusMasterDevice*)device->modelObject, now);
        else if (*kind == MODBUS_RECORD_SLAVE)
            ModbusSlaveDevice_Work((ModbusSlaveDevice*)device->modelObject, now);
    });
}

int ModbusVAPP_Initialize()
{
    App* registered = nullptr;
    if (g_ModbusVAPP && Apps_Get(MODBUSVAPP_UUID, &registered) == 0 && registered == g_ModbusVAPP->app)
        return 1;
    // A context whose registry was disposed (the core shut down and came up again) registers anew.
    auto* ctx = g_ModbusVAPP ? g_ModbusVAPP : (ModbusVAPP*)WAllocator_Alloc(sizeof(ModbusVAPP));
    if (!ctx)
        return -1;
    memset(ctx, 0, sizeof(*ctx));
    snprintf(ctx->executablePath, sizeof ctx->executablePath, "%s", MODBUSDAEMON_DEFAULT_PATH);
    g_ModbusVAPP = ctx;
    int result = Apps_Register(MODBUSVAPP_UUID, "Modbus", "5881095", 1, ctx);
    if (result != 0) {
        wrintf("ModbusVAPP: Apps_Register failed: %d\n", result);
        WAllocator_Free(ctx);
        g_ModbusVAPP = nullptr;
        return -2;
    }
    ctx->app->user = ctx;
    ctx->app->start = Start;
    ctx->app->configure = Configure;
    ctx->app->work = Work;
    ctx->app->stop = Stop;
    return 0;
}

void ModbusVAPP_Dispose()
{
    WAllocator_Free(g_ModbusVAPP);
    g_ModbusVAPP = nullptr;
}

void MBS_Register()
{
    VirtualModel* model = VirtualManager_RegisterModel(nullptr, "device", "MBS", "Modbus Device");
    if (!model) {
        wrintf("MBS_Register: VirtualManager_RegisterModel failed\n");
        return;
    }
    model->create = MBS_Create;
    model->destroy = MBS_Destroy;
    if (g_ModbusVAPP)
        g_ModbusVAPP->model = model;
}

int MBS_Create(VirtualModel* model, void* owner, json_t* data, VirtualDevice* device)
{
    const char* type = js_getString(data, "type");
    if (!type) {
        wrintf("MBS_Create: missing required 'type' field in data (expected 'master' or 'slave')\n");
        return -1;
    }
    if (strcmp(type, "master") == 0)
        return ModbusMasterDevice_Create(model, owner, data, device);
    if (strcmp(type, "slave") == 0)
        return ModbusSlaveDevice_Create(model, owner, data, device);
    wrintf("MBS_Create: unknown type '%s' (expected 'master' or 'slave')\n", type);
    return -2;
}

// Dispatches on the record itself, never on the document (a rollback may have put other data back).
int MBS_Destroy(void* owner, const char* idText)
{
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(idText, &device) != 0) {
        wrintf("MBS_Destroy: Device %s not found\n", idText);
        return -1;
    }
    auto* kind = (const uint32_t*)device->modelObject;
    if (kind && *kind == MODBUS_RECORD_SLAVE)
        return ModbusSlaveDevice_Destroy(owner, idText);
    return ModbusMasterDevice_Destroy(owner, idText);
}
