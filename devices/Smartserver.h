#pragma once
// The SmartServer client mirrors the data points of a LonWorks SmartServer's
// SOAP web service into named datapoints (devices/WKDatapoints.h). A chain of
// records, each owning the ones below: the client (connection settings,
// relay channel 21, task "Smartserver"), its device list (List polling by
// device kind, the web-server alarm), one device per SmartServer device (Read
// polling, the device-error and unset-setpoint alarms) and one point per data
// point (devices/SmartserverPoint.h). Times are monotonic seconds held as
// u32. Everything the SmartServer and relay peers send is outside input:
// names are bounded, escaped for XML and JSON, and devices and points are
// bounded by settings. Alarms go through the hook record below, filled by
// the alarm manager's owner (schedules/SmartserverAlarms.h); without it no
// alarm is kept. Alarm texts go in plain: the alarms escape them when printed.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"

struct WKDatapoints;
struct StateMachineTask;
struct wNetworkChannel;
struct TessorPacket;
struct wHTTPClient;
struct SmartserverPoint;
struct SmartserverDevices;

constexpr uint8_t SMARTSERVER_CHANNEL = 21;
constexpr uint32_t SMARTSERVER_MAX_DEVICES = 256;  // default of the setting
constexpr uint32_t SMARTSERVER_MAX_POINTS = 1024;  // per device, default of the setting
constexpr uint32_t SMARTSERVER_HTTP_TIMEOUT_S = 20;
constexpr uint32_t SMARTSERVER_DEVICE_ERROR_S = 43200;
inline constexpr const char* SMARTSERVER_UTILIZER = "f4afce76-29ef-46b8-809b-2af5e042f0aa";
inline constexpr const char* SMARTSERVER_PATH = "/WSDL/iLON100.WSDL";
inline constexpr const char* SMARTSERVER_NAMESPACE = "http://wsdl.echelon.com/web_services_ns/ilon100/v4.0/message/";
inline constexpr const char* SMARTSERVER_ALARM_WEBSERVER = "cc959697-91fe-4b35-8e19-ac9cbec4917f";
inline constexpr const char* SMARTSERVER_ALARM_DEVICE = "2a2b787a-4cd4-40d9-af59-c678e416ffc9";
inline constexpr const char* SMARTSERVER_ALARM_SETPOINT = "28d1a596-e2af-4506-bfe0-73a3172cf7e7";
inline constexpr const char* SMARTSERVER_KIND[] = {"LON_Device_Cfg", "MOD_Device_Cfg", "MBS_Device_Cfg",
                                                   "Virtual_Device_Cfg"};

// The alarm calls the client makes, as the alarm manager offers them. An
// alarm is an opaque handle; results as the manager's (initialize: 0 loaded,
// 1 repaired, 2 missing, 3 unreadable, negative none given out).
struct Smartserver_AlarmHooks {
    void* manager;
    int (*initialize)(void* manager, const char* uuid, const char* name, uint8_t internal, void** alarm);
    void (*describe)(void* alarm, const char* path, const char* title, const char* description, uint32_t delay);
    int (*save)(void* alarm);
    int (*registerAlarm)(void* manager, void* alarm);
    int (*unregisterAlarm)(void* manager, void* alarm);
    int (*setState)(void* alarm, uint8_t state);
    uint8_t (*inputState)(void* alarm);  // the stored input state
    void (*dispose)(void* alarm);
};
extern Smartserver_AlarmHooks g_Smartserver_AlarmHooks;  // no initialize: no alarms

struct Smartserver {
    WKDatapoints* registry;    // not owned
    StateMachineTask* task;    // "Smartserver"
    wNetworkChannel* channel;  // 21 of the core's relay network
    wString host;
    uint16_t port;
    SmartserverDevices* devices;
    wString user;         // setting, "Vorn"
    wString password;     // setting, no default; never printed
    wString ns;           // setting: the iLON message namespace URI
    uint32_t maxDevices;  // setting (256)
    uint32_t maxPoints;   // setting, per device (1024)
};

struct SmartserverDevices {
    Smartserver* owner;
    LinkedList devices;      // SmartserverDevice*, owned, in the order found
    LinkedListNode* cursor;  // the device that works next; NULL the head
    uint32_t nextPoll;       // the next List request
    void* alarm;             // the web-server alarm
    wHTTPClient* client;     // the List request in progress
    int32_t kind;            // 0 .. 3, SMARTSERVER_KIND
    int32_t timeouts;        // List requests in a row without a response
};

struct SmartserverDevice {
    SmartserverDevices* owner;
    wString name;       // UCPTname
    LinkedList points;  // SmartserverPoint*, owned, in the order first seen
    LinkedListNode* cursor;
    uint32_t nextRead;
    uint32_t lastChange;  // a point's value last changed
    wHTTPClient* client;  // of the Read request
    uint8_t readPending;  // from the start of a Read until its callback
    uint32_t nextAlarmCheck;
    uint8_t gateway;  // "Net/LON/iLON App...": alarms never evaluated
    struct {
        void* m_DeviceError;
        void* m_UnsetSetpoint;
    } m_Alarms;
    LinkedListNode* hint;  // after the point last found by name: replies list points in one order
};

// 0; -2 no device list (host released). The record belongs to the caller.
int Smartserver_Initialize(Smartserver* client, const char* host, uint16_t port, WKDatapoints* registry);
int Smartserver_SetCredentials(Smartserver* client, const char* user, const char* password);  // 0, -1 no memory
int Smartserver_SetNamespace(Smartserver* client, const char* uri);                           // 0, -1 no memory
void Smartserver_Work(StateMachineTask* task, uint64_t now_ms);
int Smartserver_GetPoint(Smartserver* client, const char* name, SmartserverPoint** out);  // 0, 1 none
void Smartserver_PacketReceived(wNetworkChannel* channel, TessorPacket* packet);
void Smartserver_Dispose(Smartserver* client);

// The SOAP bodies: List of a kind, Read of a device's points. 0, -1 no
// memory, -2 a device name with a double quote (not sayable in the XPath).
int Smartserver_BuildList(const Smartserver* client, int kind, wString* out);
int Smartserver_BuildRead(const Smartserver* client, const char* device, wString* out);
// Visits the Item element children of the iLonItem at path: 0, 1 path
// missing or text not XML. The visitor gets each Item (an mxml node).
int Smartserver_WalkItems(const char* text, const char* path, void (*visit)(void* item, void* user), void* user);
// The opaque text of the child element of that name inside the Item only (NULL none).
const char* Smartserver_ItemText(void* item, const char* element, void** node);

int SmartserverDevices_Initialize(Smartserver* owner, SmartserverDevices** out);  // 0, -1
void SmartserverDevices_Work(SmartserverDevices* devices);
uint8_t SmartserverDevices_ListDeviceStatus(wHTTPClient* http, int event, void* devices);  // 1 after 2 and 3
int SmartserverDevices_AddDevice(SmartserverDevices* devices, const char* name,
                                 SmartserverDevice** out);  // 0, 1 exists, -1
int SmartserverDevices_GetDevice(SmartserverDevices* devices, const char* name, SmartserverDevice** out);  // 0, 1
int SmartserverDevices_GetPoint(SmartserverDevices* devices, const char* name, SmartserverPoint** out);    // 0, 1
void SmartserverDevices_UpdateList(SmartserverDevices* devices);
int SmartserverDevices_PrintList(SmartserverDevices* devices, wString* text);       // 0
int SmartserverDevices_PrintPointList(SmartserverDevices* devices, wString* text);  // 0
void SmartserverDevices_Dispose(SmartserverDevices* devices);

int SmartserverDevice_Initialize(SmartserverDevices* owner, const char* name, int index,
                                 SmartserverDevice** out);  // 0, -1
void SmartserverDevice_Work(SmartserverDevice* device);
uint8_t SmartserverDevice_ReadStatus(wHTTPClient* http, int event, void* device);  // 0
void SmartserverDevice_AlarmsWork(SmartserverDevice* device);
int SmartserverDevice_GetPointByName(SmartserverDevice* device, const char* name, SmartserverPoint** out);  // 0, -1
void SmartserverDevice_PointChanged(SmartserverDevice* device, SmartserverPoint* point);
int SmartserverDevice_PrintList(SmartserverDevice* device, wString* text);  // 0
WKDatapoints* SmartserverDevice_Registry(const SmartserverDevice* device);  // the client's registry
void SmartserverDevice_Dispose(SmartserverDevice* device);
