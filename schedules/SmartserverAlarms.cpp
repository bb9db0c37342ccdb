/*
 * Fills the SmartServer client's global hook table with lambdas that cast its void pointers back
 * to wAlarms and wAlarm and forward each call to the alarm functions.
 */
#include "schedules/SmartserverAlarms.h"

#include "devices/Smartserver.h"
#include "schedules/wAlarm.h"
#include "schedules/wAlarms.h"

namespace {

wAlarm* A(void* alarm) { return (wAlarm*)alarm; }

}  // namespace

void SmartserverAlarms_Attach(wAlarms* manager)
{
    Smartserver_AlarmHooks& h = g_Smartserver_AlarmHooks;
    h.manager = manager;
    h.initialize = [](void* m, const char* uuid, const char* name, uint8_t internal, void** out) {
        wAlarm* alarm = nullptr;
        // On failure alarm stays null, so the client gets null together with the negative code;
        // results 0 to 3 come with an alarm.
        int r = wAlarm_Initialize((wAlarms*)m, uuid, name, internal, &alarm);
        *out = alarm;
        return r;
    };
    // Changes the record in memory only; the new texts and delay reach the file with the next
    // save.
    h.describe = [](void* alarm, const char* path, const char* title, const char* description, uint32_t delay) {
        wString_Set(&A(alarm)->path, path);
        wString_Set(&A(alarm)->title, title);
        wString_Set(&A(alarm)->description, description);
        A(alarm)->delay = delay;
    };
    h.save = [](void* alarm) { return wAlarm_Save(A(alarm)); };
    h.registerAlarm = [](void* m, void* alarm) { return wAlarms_RegisterAlarm((wAlarms*)m, A(alarm)); };
    h.unregisterAlarm = [](void* m, void* alarm) { return wAlarms_UnregisterAlarm((wAlarms*)m, A(alarm)); };
    h.setState = [](void* alarm, uint8_t state) { return wAlarm_SetState(A(alarm), state); };
    h.inputState = [](void* alarm) { return A(alarm)->state; };
    h.dispose = [](void* alarm) { wAlarm_Dispose(A(alarm)); };
}

// Clears the manager pointer along with the functions; alarms already created are not disposed
// here.
void SmartserverAlarms_Detach() { g_Smartserver_AlarmHooks = {}; }
