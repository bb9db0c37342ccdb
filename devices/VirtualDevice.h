#pragma once
// A virtual device: the points of one thing the controller knows, described by
// a JSON document that is also its file "virtual/<id>.<model key>". It owns its
// points, keeps their pending values and connections in that file (at most one
// write per 10 s), and stages front-end configuration in "virtual/<id>.save"
// until it is committed with rollback. The manager owns the devices.
//
// The parsed document lives only while the device is set up, committed or
// written, or while a caller holds it open: in between the device keeps its
// compact text, and its name apart. A model that keeps "data" for itself
// (keepsData) shares the parsed document instead, which then stays open.
#include <cstddef>
#include <cstdint>

#include "Libs/FaultLog.h"
#include "Libs/LinkedList.h"
#include "Libs/UUID.h"

struct json_t;
struct ComValue;
struct VirtualModel;
struct VirtualPoint;
#include "devices/VirtualIndex.h"

constexpr uint64_t VIRTUALDEVICE_SAVE_MS = 10000;
constexpr uint64_t VIRTUALDEVICE_SAVE_RETRY_MS = 1000;  // after a failed write; doubled while it fails
constexpr uint64_t VIRTUALDEVICE_SAVE_RETRY_MAX_MS = 60000;

struct VirtualDevice {
    VirtualModel* model;   // not owned
    json_t* document;      // one reference held while open, else NULL and text holds it
    uuid id;               // from the document's "id"
    uint64_t lastSave;     // monotonic ms of the last good write; 0 before
    LinkedList points;     // VirtualPoint records in creation order, owned
    void* modelObject;     // the model's own per-device object; never touched here
    uint64_t saveRetryAt;  // monotonic ms before which a failed write is not tried again
    uint8_t held;          // made by an integration for itself: the front end cannot delete it
    VirtualIndex byName;   // points by name, the oldest of a name first
    char* text;            // the document as compact JSON while it is not open; owned
    char* name;            // the document's "name", NULL without one; owned
    uint64_t due;          // task ms before which no point has anything to do; 0 at the next pass
    FaultLog saveFault;    // failed writes of the file, until one works
    uint8_t offered;       // a point holds a pending value its owner may not have taken yet
};

// The device takes its own reference to document. 0, -1 bad "id", -2 file
// cannot be written (or is unreadable and cannot be kept aside), -3 the
// create hook failed. InitializePtr: 0, -1 no memory,
// -2 set-up failed (the half-made device freed).
int VirtualDevice_Initialize(VirtualDevice* device, VirtualModel* model, json_t* document);
int VirtualDevice_InitializePtr(VirtualModel* model, json_t* document, VirtualDevice** device);
// The same for a document that is the device file's own content, as the
// manager loads it: the file is not read a second time.
int VirtualDevice_InitializePtrLoaded(VirtualModel* model, json_t* document, VirtualDevice** device);
// The same for a document whose "data" is the empty object standing in for
// data, its compact text: a model with createText takes it as text, and the
// device's own text is the document with that text in its place.
int VirtualDevice_InitializePtrText(VirtualModel* model, json_t* document, const char* data, size_t length,
                                    VirtualDevice** device);
// Sets the member at the path of keys in the document (objects all along; a
// shared reference while the document is open, else its compact text spliced
// into the device's text), written with the next save. 0, -1 no such object
// on the path or no memory.
int VirtualDevice_SetMember(VirtualDevice* device, const char* const* keys, int count, json_t* value);
// A member of the document (a new reference), read from the text without
// parsing the rest while the document is closed; NULL when absent.
json_t* VirtualDevice_GetMember(VirtualDevice* device, const char* key);
// The parsed document for a while: 0 parsed now (Close it when done), 1 open already, -1 unreadable.
int VirtualDevice_Open(VirtualDevice* device);
// Back to text (rewritten when changed); a shared document stays open.
void VirtualDevice_Close(VirtualDevice* device, bool changed);
const char* VirtualDevice_Name(const VirtualDevice* device);  // the document's "name", or NULL
// A point has something to do: the device works at the next pass of the manager.
void VirtualDevice_Wake(VirtualDevice* device);
// A point has a new pending value (or has yet to be read once): marks the
// device and its model, so an owner that takes over every pending value looks
// only after one of these (VirtualDevice_TakeOffered, VirtualModel's offered).
void VirtualDevice_Offer(VirtualDevice* device);
bool VirtualDevice_TakeOffered(VirtualDevice* device);  // true once after each Offer
int VirtualDevice_ReadData(VirtualDevice* device);      // 0, -2 "id" is not a UUID
// 0, 1 none (a file there that is no JSON object is kept aside as ".broken"),
// -1 such a file could not be kept aside: nothing may be written over it.
int VirtualDevice_LoadFile(VirtualDevice* device);
int VirtualDevice_SaveFile(VirtualDevice* device);            // 0, -1 no document, -2 write failed
int VirtualDevice_SaveIfRequested(VirtualDevice* device);     // SaveFile when a point asks for it, else 1
int VirtualDevice_Work(VirtualDevice* device, uint64_t now);  // 0
// Takes over the reference to description in every case. 0, -1 no "name", -2 point set-up failed.
int VirtualDevice_CreatePoint(VirtualDevice* device, json_t* description, VirtualPoint** point);
int VirtualDevice_ConnectPoints(VirtualDevice* device);  // the number of new connections
int VirtualDevice_GetPoint(VirtualDevice* device, const char* name, VirtualPoint** point);  // 0, 1 none
int VirtualDevice_ConnectPoint(VirtualDevice* device, const char* pointName,
                               const char* destination);  // -1 no point, else VirtualPoint_Connect's
int VirtualDevice_DisconnectPoint(VirtualDevice* device, const char* pointName,
                                  const char* destination);  // -1 no point, else VirtualPoint_Disconnect's
// Writes the device's pending save first. 0, -1 NULL
int VirtualDevice_DestroyPoint(VirtualDevice* device, VirtualPoint** point);
// The manager's result: 0 done (also refused or equal), -1 no destination text, -2 no such point, -3 wrong type, -4 no such device
int VirtualDevice_TransmitPoint(VirtualDevice* device, VirtualPoint* point, const char* destination,
                                const ComValue* value);
int VirtualDevice_PointUpdate(VirtualDevice* device, VirtualPoint* point, int zero,
                              const ComValue* value);  // the send result
int VirtualDevice_ReceivePoint(VirtualDevice* device, const char* destination, ComValue* value);
json_t* VirtualDevice_GetData(VirtualDevice* device);            // deep copy of "data", or NULL; the caller owns it
int VirtualDevice_SetData(VirtualDevice* device, json_t* data);  // 0, -1 not written; the caller keeps data
int VirtualDevice_CommitData(
    VirtualDevice* device);  // 0, -1 nothing staged, -2 unreadable, -3 destroy, -4 create, -5 save failed
// Paths of the device file and the staged file: the length, -1 cut.
int VirtualDevice_FilePath(const VirtualDevice* device, char* out, int size);
int VirtualDevice_StagedPath(const VirtualDevice* device, char* out, int size);
void VirtualDevice_Dispose(VirtualDevice* device);  // no file write, no model hook
void VirtualDevice_DisposePtr(VirtualDevice** device);
