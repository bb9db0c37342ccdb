// The alarm file's reader, on the lightweight parser: lenient member forms,
// a repair mark for every member that is missing or unusable.
#include <cstdint>
#include <utility>

#include "Libs/File.h"
#include "Libs/JSON/json_extend.h"
#include "schedules/wAlarm.h"

int wAlarm_Read(wAlarm* a, const json_value* json)
{
    int32_t version = 0;
    if (json_extend_getIntValueByName(json, "version", &version) != 0)
        return -1;
    if (version != int32_t(wAlarm_VERSION))
        return -2;
    int repaired = 0;
    int32_t priority = 0;
    if (json_extend_getIntValueByName(json, "priority", &priority) == 0 && priority >= 0 && priority <= 254)
        a->priority = uint8_t(priority);
    else
        repaired = 1;
    for (auto [key, text] :
         {std::pair{"path", &a->path}, std::pair{"title", &a->title}, std::pair{"description", &a->description}}) {
        const char* value = nullptr;
        if (json_extend_getStringValueByName(json, key, &value) == 0 && value)
            wString_Set(text, value);
        else
            repaired = 1;
    }
    for (auto [key, number] : {std::pair{"delay", &a->delay}, std::pair{"counter", &a->counter}}) {
        int64_t v = 0;
        if (json_extend_getLngValueByName(json, key, &v) == 0 && v >= 0 && v <= int64_t(UINT32_MAX))
            *number = uint32_t(v);
        else
            repaired = 1;
    }
    for (auto [key, flag] : {std::pair{"active", &a->active}, std::pair{"state", &a->state},
                             std::pair{"signed", &a->signed_}, std::pair{"blocked", &a->blocked}}) {
        uint8_t v = 0;
        if (json_extend_getBoolValueByName(json, key, &v) == 0)
            *flag = v ? 1 : 0;
        else
            repaired = 1;
    }
    if (!a->active && a->state) {
        a->state = 0;  // an input without activation is a pending delay, whose deadline is never stored
        repaired = 1;
    }
    return repaired;
}

int wAlarm_Load(wAlarm* a)
{
    wString text;
    if (wString_Initialize(&text, 512) != 0)
        return -1;
    // What is there but cannot be used is kept aside before the fresh file that follows.
    if (wString_ReadFromFile(&text, a->filePath.text, wAlarm_READ_BUDGET_S) != 0) {
        wString_Dispose(&text);
        return File_KeepBroken(a->filePath.text, "unreadable") < 0 ? -2 : 2;
    }
    json_value* json = json_extend_parse(text.text, text.length, nullptr);
    wString_Dispose(&text);
    if (!json)
        return File_KeepBroken(a->filePath.text, "not JSON") < 0 ? -2 : 3;
    int r = wAlarm_Read(a, json);
    json_extend_free(json);
    return r < 0 ? -2 : r;
}
