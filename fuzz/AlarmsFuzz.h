// The alarms' world the fuzz targets share: a private working folder (removed
// at exit) with "alarms/internal", a quiet console, an outlet that sends
// nothing and aborts on a channel reply that is not JSON, and a bare manager
// holding three alarms (idle, raised, blocked) with texts to escape.
#pragma once
#include <jansson.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "net/TessorPacket.h"
#include "schedules/wAlarm.h"
#include "schedules/wAlarms.h"

namespace alarmsfuzz {

inline std::string g_folder;

inline void End()
{
    std::filesystem::current_path("/");
    std::filesystem::remove_all(g_folder);
}

inline int Quiet(const uint8_t*, const char*, const char*) { return 0; }
inline int NoUpdate(wAlarms*, const char*, const char*) { return 0; }
inline int CheckedReply(wNetworkChannel*, const TessorPacket*, const char* text, uint32_t length)
{
    json_t* parsed = json_loadb(text, length, 0, nullptr);
    if (!parsed)
        abort();  // every channel reply is JSON
    json_decref(parsed);
    return 0;
}

// A manager record without task, channel or session, in its folder "alarms".
inline void BareManager(wAlarms* m)
{
    *m = wAlarms{};
    LinkedList_Initialize(&m->alarms);
    wString_Initialize(&m->folder, 16);
    wString_Initialize(&m->area, 16);
    wString_Initialize(&m->name, 16);
    wString_Set(&m->folder, "alarms");
    wString_Set(&m->area, "Norr \"1\"");
    wString_Set(&m->name, "Pann/rum\x01");
}

inline wAlarms* Manager()
{
    static wAlarms* manager = nullptr;
    if (manager)
        return manager;
    char folder[] = "/tmp/vorn-fuzz-alarms-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0)
        abort();
    g_folder = folder;
    if (!freopen("/dev/null", "w", stdout))
        abort();
    std::filesystem::create_directories("alarms/internal");
    g_wAlarms_Outlet = {Quiet, NoUpdate, CheckedReply, nullptr, nullptr};
    manager = new wAlarms;
    BareManager(manager);
    const char* ids[] = {"aaaaaaaa-0000-4000-8000-000000000001", "bbbbbbbb-0000-4000-8000-000000000002",
                         "cccccccc-0000-4000-8000-000000000003"};
    for (int i = 0; i < 3; i++) {
        wAlarm* a = nullptr;
        if (wAlarm_Initialize(manager, ids[i], nullptr, 0, &a) < 0)
            abort();
        wString_Set(&a->title, i == 0 ? "Tryck \"h\xc3\xb6g\" \\ /\x02" : "T");
        wString_Set(&a->path, "App/Page");
        if (i == 1)
            wAlarm_SetState(a, 1);
        if (i == 2)
            wAlarm_SetBlocked(a, 1);
        a->userAlarm = 1;  // disposed with the manager at exit
        wAlarms_RegisterAlarm(manager, a);
    }
    atexit([] {
        wAlarms* m = Manager();
        wAlarms_Dispose(m);
        delete m;
        End();
    });
    return manager;
}

}  // namespace alarmsfuzz
