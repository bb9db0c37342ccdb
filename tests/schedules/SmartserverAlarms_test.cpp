// The SmartServer client's alarms on the real alarm manager in a temporary
// folder: the web-server alarm and one device-error alarm per device, their
// files, texts and states.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "devices/Smartserver.h"
#include "devices/SmartserverPoint.h"
#include "devices/WKDatapoints.h"
#include "schedules/SmartserverAlarms.h"
#include "schedules/wAlarm.h"
#include "schedules/wAlarms.h"
#include "support/Alarms.h"
#include "support/Support.h"

namespace {

TEST(SmartserverAlarms, AlarmsOfTheRealManager)
{
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::AlarmOutlet out;
    StateMachineWorker_Initialize();
    wAlarms* manager = nullptr;
    ASSERT_EQ(0, wAlarms_InitializePtr("alarms", "0a1b2c3d-4e5f-4061-8273-8495a6b7c8d9", "Norr", "Pannrum", &manager));
    SmartserverAlarms_Attach(manager);
    WKDatapoints* registry = nullptr;
    ASSERT_EQ(0, WKDatapoints_Initialize(nullptr, 1, (dir.path() + "/").c_str(), "ss", &registry));
    Smartserver client{};
    ASSERT_EQ(0, Smartserver_Initialize(&client, "127.0.0.1", 1, registry));
    client.devices->nextPoll = UINT32_MAX;  // no List in this test

    SmartserverDevice* device = nullptr;
    ASSERT_EQ(0, SmartserverDevices_AddDevice(client.devices, "Net/SNM/Room \"1\"", &device));
    device->nextRead = UINT32_MAX;
    SmartserverPoint* point = nullptr;
    ASSERT_EQ(0, SmartserverPoint_Initialize(device, "Net/SNM/Room 1/nvoTemp", "", 1, "Dp_Out", &point));
    LinkedList_AddLast(&device->points, point);
    for (int i = 0; i < 13; i++) {  // opens the point, then the alarm turns from +60 s
        clock.Advance(5000);
        SmartserverDevices_Work(client.devices);
    }
    wAlarm* web = wAlarms_GetAlarm(manager, SMARTSERVER_ALARM_WEBSERVER);
    ASSERT_NE(nullptr, web);
    EXPECT_STREQ("Den interna webbservern svarar inte!", web->title.text);
    EXPECT_EQ(10u, web->delay);
    EXPECT_TRUE(std::filesystem::exists(std::string("alarms/internal/") + SMARTSERVER_ALARM_WEBSERVER + ".json"));
    ASSERT_EQ(3, manager->alarms.count);  // the web server's, the device's error and unset setpoint
    auto* error = (wAlarm*)LinkedList_Get(&manager->alarms, 1);
    EXPECT_STREQ("Ett internt LonWorks fel uppt\xC3\xA4"
                 "cktes i Net/SNM/Room \"1\"!",
                 error->title.text);
    EXPECT_STREQ("Services/SmartserverService/Net/SNM/Room \"1\"", error->path.text);
    EXPECT_EQ(0, error->active);

    // Twelve hours without a change raise the device error.
    for (int i = 0; i < 43200 / 5 + 2; i++) {
        clock.Advance(5000);
        SmartserverDevices_Work(client.devices);
    }
    EXPECT_EQ(1, error->state);
    EXPECT_EQ(1, error->active);

    Smartserver_Dispose(&client);
    WKDatapoints_Dispose(registry);
    EXPECT_EQ(0, manager->alarms.count);
    SmartserverAlarms_Detach();
    wAlarms_DisposePtr(&manager);
    StateMachineWorker_Dispose();
}

}  // namespace
