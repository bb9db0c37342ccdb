// The simple schedule's item reader on any JSON text: a refused field leaves
// a code from -1 to -7; an accepted item's texts stay within their fields and
// its next occurrence is computed without fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <jansson.h>

#include "schedules/Schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    json_t* json = json_loadb((const char*)data, size, 0, nullptr);
    if (!json)
        return 0;
    ScheduleItem item;
    ScheduleItem_Initialize(&item);
    int r = ScheduleItem_SetData(&item, json);
    if (r < -7 || r > 0)
        abort();
    if (strnlen(item.startDate, sizeof item.startDate) == sizeof item.startDate ||
        strnlen(item.startTime, sizeof item.startTime) == sizeof item.startTime ||
        strnlen(item.action, sizeof item.action) == sizeof item.action)
        abort();
    if (r == 0) {
        DateTimeMS next;
        ScheduleItem_GetNext(&item, 1714975200000ull, &next);
        if (json_t* back = ScheduleItem_GetData(&item))
            json_decref(back);
    }
    json_decref(json);
    return 0;
}
