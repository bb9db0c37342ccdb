#pragma once
// Joins the SmartServer client's alarm hooks (devices/Smartserver.h) to an
// alarm manager: its alarms become wAlarm records of that manager. The
// manager stays the caller's; detaching empties the hooks.
struct wAlarms;

void SmartserverAlarms_Attach(wAlarms* manager);
void SmartserverAlarms_Detach();
