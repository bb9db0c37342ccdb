// The virtual-device world the fuzz targets share: a private working folder,
// the worker, the scheduler, the manager, the Modbus registry with the "MBS"
// model, and a model "FZ" whose create hook makes one point per entry of the
// data's "points" and whose destroy hook takes them away again. Set up once.
#pragma once
#include <cstdlib>
#include <unistd.h>

#include "Libs/JSON/JSON.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "devices/ModbusMaster.h"
#include "devices/ModbusVAPP.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"

inline int FuzzCreate(VirtualModel*, void*, json_t* data, VirtualDevice* device)
{
    size_t i;
    json_t* entry;
    json_array_foreach(json_object_get(data, "points"), i, entry)
        VirtualDevice_CreatePoint(device, json_deep_copy(entry), nullptr);
    return json_is_true(json_object_get(data, "fail")) ? -1 : 0;
}

inline int FuzzDestroy(void*, const char* id)
{
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(id, &device) != 0)
        return -1;
    while (auto* point = (VirtualPoint*)LinkedList_GetFirst(&device->points))
        VirtualDevice_DestroyPoint(device, &point);
    return 0;
}

inline void FuzzWorld()
{
    static bool ready = false;
    if (ready)
        return;
    ready = true;
    char folder[] = "/tmp/vorn-fuzz-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0)
        abort();
    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    VirtualManager_Initialize();
    ModbusMasterRegistry_InitializeGlobal("/nonexistent/ModbusDaemon");
    MBS_Register();
    VirtualModel* model = VirtualManager_RegisterModel(nullptr, "device", "FZ", "Fuzz device");
    model->create = FuzzCreate;
    model->destroy = FuzzDestroy;
}
