#pragma once
// The template that integrations start from: a manager owning a folder and
// its "config.json", devices registered with a manager (each with its data
// file "<folder>/<uuid>.json"), and points registered with a device. The
// lists hold pointers they do not own: whoever set a device or point up
// disposes it; disposing a level only unregisters its members. A device
// reads its data file when it is first registered with a manager, since only
// then does it know the folder. Files are written with one-space indent; a
// file that cannot be loaded is created as {"version": 1}.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/UUID.h"

struct json_t;

struct ExampleManager {
    char* folder;           // own copy
    LinkedList devices;     // ExampleDevice pointers, not owned
    json_t* configuration;  // the loaded "config.json", or NULL
};

struct ExampleDevice {
    ExampleManager* manager;  // the manager it is registered with, or NULL
    json_t* data;             // the loaded data file, or NULL
    uuid id;                  // names the data file
    char* name;               // own copy
    LinkedList points;        // ExamplePoint pointers, not owned
};

struct ExamplePoint {
    ExampleDevice* device;  // the device it is registered with, or NULL
    json_t* settings;       // a reference of its own
};

extern ExampleManager* g_ExampleManager;

// On the folder "virtual", which the virtual-device manager uses too: never
// start both. 0, 1 already there, -1 failed (printed).
int ExampleManager_InitializeGlobal();
void ExampleManager_DisposeGlobal();
// 0, -1 no memory for the name, -2 the folder cannot be created, -3 the configuration cannot be read (printed).
int ExampleManager_Initialize(ExampleManager* manager, const char* folder);
int ExampleManager_InitializePtr(const char* folder, ExampleManager** manager);  // 0, -1 no memory, -2 failed (printed)
// With out and a loaded document: hands it out. Otherwise loads the file, or
// writes the default when it cannot be loaded (a file there that holds no
// object is kept aside as ".broken" first), and keeps the result (handed out
// too when out is given). 0, -1 the default cannot be written, or the broken
// file cannot be kept aside (nothing written).
int ExampleManager_ReadConfig(ExampleManager* manager, json_t** out);
// doc (when given, a new reference is kept) replaces the document; without
// it the loaded one, or the default when none, is written. 0, -1 no
// document, -2 the write failed (printed).
int ExampleManager_WriteConfig(ExampleManager* manager, json_t* doc);
// Merges update into a copy of the document and writes the copy: as
// WriteConfig, -3 unless both are objects.
int ExampleManager_UpdateConfig(ExampleManager* manager, json_t* update);
int ExampleManager_RegisterDevice(ExampleManager* manager, ExampleDevice* device);    // 0, -1 no memory
int ExampleManager_UnregisterDevice(ExampleManager* manager, ExampleDevice* device);  // 0, 1 not listed
int ExampleManager_Work(ExampleManager* manager, uint64_t now_ms);                    // 0
void ExampleManager_Dispose(ExampleManager* manager);                                 // unregisters every device
void ExampleManager_DisposePtr(ExampleManager** manager);

// 0, -1 the UUID text does not parse, -2 the name cannot be copied (NULL, or no memory).
int ExampleDevice_Initialize(ExampleDevice* device, const char* uuid_text, const char* name);
int ExampleDevice_InitializePtr(const char* uuid_text, const char* name,
                                ExampleDevice** device);  // 0, -1 no memory, -2 failed (printed)
// Moves the device from its previous manager, if any, to manager and reads
// its data there when none is loaded. 0, -1 not added (printed), -2 the data
// file cannot be read or created (printed; the device stays registered).
int ExampleDevice_Register(ExampleDevice* device, ExampleManager* manager);
int ExampleDevice_Unregister(ExampleDevice* device);                          // 1 no manager, else the manager's result
int ExampleDevice_RegisterPoint(ExampleDevice* device, ExamplePoint* point);  // 0, -1 no memory
int ExampleDevice_UnregisterPoint(ExampleDevice* device, ExamplePoint* point);  // 0, 1 not listed
// As the manager's three, on "<folder>/<uuid>.json"; each 1 (ReadData) or -4
// (WriteData, UpdateData) while the device has no manager.
int ExampleDevice_ReadData(ExampleDevice* device, json_t** out);
int ExampleDevice_WriteData(ExampleDevice* device, json_t* doc);
int ExampleDevice_UpdateData(ExampleDevice* device, json_t* update);
int ExampleDevice_Work(ExampleDevice* device, uint64_t now_ms);  // 0
void ExampleDevice_Dispose(ExampleDevice* device);               // unregisters itself and every point
void ExampleDevice_DisposePtr(ExampleDevice** device);

int ExamplePoint_Initialize(ExamplePoint* point, json_t* settings);      // 0
int ExamplePoint_InitializePtr(json_t* settings, ExamplePoint** point);  // 0, -1 no memory, -2 failed (printed)
int ExamplePoint_Register(ExamplePoint* point, ExampleDevice* device);   // 0, -1 not added (printed)
int ExamplePoint_Unregister(ExamplePoint* point);                        // 1 no device, else the device's result
int ExamplePoint_Work(ExamplePoint* point, uint64_t now_ms);             // 0
void ExamplePoint_Dispose(ExamplePoint* point);  // unregisters it and drops its settings reference
void ExamplePoint_DisposePtr(ExamplePoint** point);
