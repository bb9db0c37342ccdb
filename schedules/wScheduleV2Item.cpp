#include "schedules/wScheduleV2Item.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <json-parser/json.h>

#include "Libs/Console.h"
#include "Libs/WAllocator.h"

namespace {

// The member of that kind, or NULL when missing or of another kind.
const json_value* Member(const json_value* obj, const char* key, json_type type)
{
    if (!obj || obj->type != json_object)
        return nullptr;
    for (unsigned i = 0; i < obj->u.object.length; i++)
        if (strcmp(obj->u.object.values[i].name, key) == 0) {
            const json_value* v = obj->u.object.values[i].value;
            return v->type == type ? v : nullptr;
        }
    return nullptr;
}

const char* Text(const json_value* obj, const char* key)
{
    const json_value* v = Member(obj, key, json_string);
    return v ? v->u.string.ptr : nullptr;
}

template <class T>
T* New()
{
    T* p = (T*)WAllocator_Calloc(sizeof(T));
    return p;
}

void FreeAll(LinkedList* list)
{
    while (void* p = LinkedList_RemoveFirst(list))
        WAllocator_Free(p);
}

// 00:00:00 local of the day of a parsed record.
void Midnight(DateTime* d) { DateTime_Set(d, -1, -1, -1, 0, 0, 0, 0); }

int AddWindow(LinkedList* list, const char* start, const char* end, int* c, int missing, int bad)
{
    if (!start || !end)
        return *c = missing, 0;
    if (list->count >= wScheduleV2Item_ListMax)
        return *c = bad, 0;
    auto* w = New<wScheduleV2Item_Window>();
    if (!w)
        return *c = bad, 0;
    if (DateTime_Parse(&w->start, start, 0) != 0 || DateTime_Parse(&w->end, end, 0) != 0 ||
        LinkedList_AddLast(list, w) != 0) {
        WAllocator_Free(w);
        *c = bad;
    }
    return 0;
}

void ReadExcludes(wScheduleV2Item* item, const json_value* ex, int* c)
{
    if (const json_value* ranges = Member(ex, "range", json_array))
        for (unsigned i = 0; i < ranges->u.array.length; i++) {
            const json_value* e = ranges->u.array.values[i];
            AddWindow(&item->excludeRanges, Text(e, "start"), Text(e, "end"), c, 16, 15);
        }
    const json_value* events = Member(ex, "event", json_array);
    if (!events)
        return;
    for (unsigned i = 0; i < events->u.array.length; i++) {
        const json_value* e = events->u.array.values[i];
        const char* start = Text(e, "start");
        if (!start) {
            *c = 19;
            continue;
        }
        auto* ev = New<wScheduleV2Item_Event>();
        if (!ev || item->excludeEvents.count >= wScheduleV2Item_ListMax || DateTime_Parse(&ev->start, start, 0) != 0) {
            WAllocator_Free(ev);
            *c = 18;
            continue;
        }
        const char *move = Text(e, "move"), *end = Text(e, "end");
        if (move && end && *move && *end) {
            if (DateTime_Parse(&ev->move, move, 0) != 0 || DateTime_Parse(&ev->end, end, 0) != 0) {
                WAllocator_Free(ev);
                *c = 17;
                continue;
            }
            wrintf("A move is append to list: %s > %s - %s\r\n", ev->start.localText, ev->move.localText,
                   ev->end.localText);
        } else {
            wrintf("A exclude is append to list: %s\r\n", ev->start.localText);
        }
        if (LinkedList_AddLast(&item->excludeEvents, ev) != 0)
            WAllocator_Free(ev), *c = 18;
    }
}

void ReadWeek(wScheduleV2Item* item, const json_value* repeat, int* c)
{
    item->repeatType = 2;
    auto* week = New<wScheduleV2Item_Week>();
    if (!week)
        return;
    item->week = week;
    LinkedList_Initialize(&week->times);
    LinkedList_Initialize(&week->ranges);
    const json_value* every = Member(repeat, "every", json_integer);
    week->every = every && every->u.integer >= 1 && every->u.integer <= 255 ? uint8_t(every->u.integer) : 1;
    if (const json_value* days = Member(repeat, "days", json_array)) {
        for (unsigned i = 0; i < days->u.array.length; i++) {
            const json_value* d = days->u.array.values[i];
            if (d->type != json_string || d->u.string.length == 0)
                continue;
            int bit = wScheduleV2Item_DaysGetIntFromStr(d->u.string.ptr);
            if (bit < 0)
                *c = 21;
            else
                week->days |= uint8_t(1u << bit);
        }
    } else {
        *c = 22;
    }
    if (const json_value* times = Member(repeat, "time", json_array)) {
        for (unsigned i = 0; i < times->u.array.length; i++) {
            const json_value* e = times->u.array.values[i];
            AddWindow(&week->times, Text(e, "start"), Text(e, "end"), c, 24, 23);
        }
    } else {
        *c = 25;
    }
    if (const json_value* ranges = Member(repeat, "range", json_array)) {
        for (unsigned i = 0; i < ranges->u.array.length; i++) {
            const json_value* e = ranges->u.array.values[i];
            const char *start = Text(e, "start"), *end = Text(e, "end");
            if (!start || !end) {
                *c = 27;
                continue;
            }
            wScheduleV2Item_MonthDay md;
            auto* p = New<wScheduleV2Item_MonthDay>();
            if (!p || week->ranges.count >= wScheduleV2Item_ListMax ||
                wScheduleV2Item_ParseMonthDay(start, &md.startMonth, &md.startDay) != 0 ||
                wScheduleV2Item_ParseMonthDay(end, &md.endMonth, &md.endDay) != 0) {
                WAllocator_Free(p);
                *c = 26;
                continue;
            }
            *p = md;
            if (LinkedList_AddLast(&week->ranges, p) != 0)
                WAllocator_Free(p), *c = 26;
        }
    } else {
        *c = 28;
    }
}

void ReadOnce(wScheduleV2Item* item, const json_value* repeat)
{
    item->repeatType = 1;
    const json_value* time = Member(repeat, "time", json_object);
    const char *start = Text(time, "start"), *end = Text(time, "end");
    if (!start || !end)
        return;
    auto* w = New<wScheduleV2Item_Window>();
    if (!w)
        return;
    if (DateTime_Parse(&w->start, start, 0) != 0 || DateTime_Parse(&w->end, end, 0) != 0) {
        WAllocator_Free(w);
        return;
    }
    wrintf("Once time read OK > %s > %s\r\n", w->start.localText, w->end.localText);
    item->once = w;
}

// Times of day are written with their seconds so that every window reloads.
void TimeOfDay(char out[9], const DateTime& d)
{
    snprintf(out, 9, "%02u:%02u:%02u", unsigned(d.local.tm_hour) % 100u, unsigned(d.local.tm_min) % 100u,
             unsigned(d.local.tm_sec) % 100u);
}

}  // namespace

int wScheduleV2_AppendEscaped(wString* out, const char* text, int length)
{
    wString copy;
    if (wString_Initialize(&copy, length + 16) != 0)
        return -1;
    int r = wString_SetBuffer(&copy, text, length);
    if (r == 0)
        r = wString_ToJSONSafe(&copy);
    if (r == 0 && copy.length)
        r = wString_Append(out, copy.text, int(copy.length));
    wString_Dispose(&copy);
    return r;
}

int wScheduleV2Item_DaysGetIntFromStr(const char* text)
{
    for (int i = 0; wScheduleV2Item_DaysStr[i]; i++)
        if (strcmp(text, wScheduleV2Item_DaysStr[i]) == 0)
            return i;
    return -1;
}

int wScheduleV2Item_MonthGetIntFromStr(const char* text)
{
    for (int i = 0; wScheduleV2Item_MonthStr[i]; i++)
        if (strcmp(text, wScheduleV2Item_MonthStr[i]) == 0)
            return i + 1;
    return -1;
}

int wScheduleV2Item_ParseMonthDay(const char* text, uint8_t* month, uint8_t* day)
{
    char name[4] = {};
    unsigned d = 0;
    if (sscanf(text, "%3c,%u", name, &d) != 2)
        return -1;
    int m = wScheduleV2Item_MonthGetIntFromStr(name);
    if (m < 0 || d < 1 || d > 31)
        return -1;  // a day outside 1..31 would wrap in its byte
    *month = uint8_t(m);
    *day = uint8_t(d);
    return 0;
}

int wScheduleV2Item_Read(wScheduleV2Item* item, const json_value* json)
{
    int c = 0;
    const json_value* uuidNode = Member(json, "uuid", json_string);
    if (!uuidNode)
        uuid_Generate(&item->uuid), c = 2;
    else if (uuid_Validate(uuidNode->u.string.ptr))
        uuid_Parse(&item->uuid, uuidNode->u.string.ptr);
    else
        uuid_Generate(&item->uuid), c = 1;
    const char* title = Text(json, "title");
    if (wString_Set(&item->title, title ? title : "No title") != 0)
        return -1;
    if (!title)
        c = 3;
    const char* description = Text(json, "description");
    if (wString_Set(&item->description, description ? description : "") != 0)
        return -1;
    if (!description)
        c = 4;
    const json_value* external = Member(json, "external", json_boolean);
    item->external = external && external->u.boolean;
    const char* startDate = Text(json, "startDate");
    if (!startDate || DateTime_Parse(&item->startDate, startDate, 0) != 0)
        return -2;
    Midnight(&item->startDate);
    DateTime_SetEpoch(&item->endDate, 0);
    item->endDate.epoch = 0;
    const char* endDate = Text(json, "endDate");
    if (endDate && DateTime_Parse(&item->endDate, endDate, 0) == 0)
        Midnight(&item->endDate);
    else
        DateTime_SetEpoch(&item->endDate, 0);
    const char* holidays = Text(json, "holidays");
    item->holidays = 0;
    if (!holidays) {
        c = 6;
    } else {
        int k = -1;
        for (int i = 0; wScheduleV2Item_HolidaysStr[i]; i++)
            if (strcmp(holidays, wScheduleV2Item_HolidaysStr[i]) == 0)
                k = i;
        if (k < 0)
            c = 5;
        else
            item->holidays = uint32_t(k);
    }
    if (const json_value* outputs = Member(json, "outputs", json_array)) {
        for (unsigned i = 0; i < outputs->u.array.length; i++) {
            const json_value* o = outputs->u.array.values[i];
            if (o->type != json_string || o->u.string.length == 0 || item->outputs.count >= wScheduleV2Item_ListMax)
                continue;
            char* t = (char*)WAllocator_Calloc(wScheduleV2Item_TitleMax + 1);
            if (!t)
                return -1;
            snprintf(t, wScheduleV2Item_TitleMax + 1, "%s", o->u.string.ptr);
            if (LinkedList_AddLast(&item->outputs, t) != 0)
                return WAllocator_Free(t), -1;
        }
    } else {
        c = 9;
    }
    const json_value* priority = Member(json, "priority", json_integer);
    item->priority = priority ? int32_t(priority->u.integer) : 0;
    if (!priority)
        c = 10;
    item->valueEnabled = 0;
    item->value = 0;
    if (const json_value* value = Member(json, "value", json_object)) {
        const json_value* enabled = Member(value, "enabled", json_boolean);
        const json_value* v = Member(value, "value", json_double);
        if (!v)
            v = Member(value, "value", json_integer);
        if (!enabled)
            c = 12;
        else if (!v)
            c = 11;
        else {
            item->valueEnabled = enabled->u.boolean ? 1 : 0;
            item->value = v->type == json_double ? v->u.dbl : double(v->u.integer);
        }
    } else {
        c = 13;
    }
    if (const json_value* ex = Member(json, "excludes", json_object))
        ReadExcludes(item, ex, &c);
    else
        c = 20;
    if (const json_value* repeat = Member(json, "repeat", json_object)) {
        const char* type = Text(repeat, "type");
        if (!type)
            c = 30;
        else if (strcmp(type, "once") == 0)
            ReadOnce(item, repeat);
        else if (strcmp(type, "week") == 0)
            ReadWeek(item, repeat, &c);
        else
            c = 29;
    } else {
        c = 31;
    }
    wrintf("wScheduleV2Item.needSave: %u\r\n", unsigned(uint8_t(c)));
    return c ? 1 : 0;
}

int wScheduleV2Item_Initialize(wScheduleV2* schedule, const json_value* json, wScheduleV2Item** out)
{
    auto* item = New<wScheduleV2Item>();
    if (!item)
        return -1;
    item->schedule = schedule;
    if (wString_Initialize(&item->title, 64) != 0 || wString_Initialize(&item->description, 64) != 0) {
        wScheduleV2Item_Dispose(item);
        return -1;
    }
    int r = wScheduleV2Item_Read(item, json);
    if (r < 0) {
        wScheduleV2Item_Dispose(item);
        return -2;
    }
    item->needSave = r == 1;
    wrintf("wScheduleV2Item_Initialize(%s)\r\n>\"%s\" %s > %s\r\n", item->uuid.string, item->title.text,
           item->startDate.localText, item->endDate.localText);
    *out = item;
    return item->needSave ? 1 : 0;
}

void wScheduleV2Item_Dispose(wScheduleV2Item* item)
{
    if (!item)
        return;
    WAllocator_Free(item->once);
    if (item->week) {
        FreeAll(&item->week->times);
        FreeAll(&item->week->ranges);
        WAllocator_Free(item->week);
    }
    FreeAll(&item->excludeRanges);
    FreeAll(&item->excludeEvents);
    FreeAll(&item->outputs);
    if (item->title.buffer)
        wString_Dispose(&item->title);
    if (item->description.buffer)
        wString_Dispose(&item->description);
    WAllocator_Free(item);
}

int wScheduleV2Item_Write(const wScheduleV2Item* item, wString* out)
{
    int r = 0;
    auto put = [&](const char* text) {
        if (r == 0)
            r = wString_Append(out, text, 0);
    };
    auto printf = [&](const char* format, auto... args) {
        if (r == 0)
            r = wString_sprintf(out, format, args...);
    };
    auto escaped = [&](const char* before, const wString& text, const char* after) {
        put(before);
        if (r == 0)
            r = wScheduleV2_AppendEscaped(out, text.text, int(text.length));
        put(after);
    };
    put("{\r\n");
    printf("\t\"uuid\": \"%s\",\r\n", item->uuid.string);
    escaped("\t\"title\": \"", item->title, "\",\r\n");
    escaped("\t\"description\": \"", item->description, "\",\r\n");
    if (item->external)
        put("\t\"external\": true,\r\n");
    printf("\t\"startDate\": \"%s\",\r\n", item->startDate.localDate);
    printf("\t\"endDate\": \"%s\",\r\n", item->endDate.localDate);
    printf("\t\"holidays\": \"%s\",\r\n", wScheduleV2Item_HolidaysStr[item->holidays < 4 ? item->holidays : 0]);
    printf("\t\"priority\": %i,\r\n", item->priority);
    put("\t\"outputs\": [\r\n");
    const char* sep = "";
    for (LinkedListNode* n = item->outputs.head; n; n = n->next, sep = ",") {
        wString t;
        if (r == 0)
            r = wString_Initialize(&t, 48);
        if (r != 0)
            break;
        r = wString_Set(&t, (const char*)n->item);
        printf("\t\t%s\"", sep);
        escaped("", t, "\"\r\n");
        wString_Dispose(&t);
    }
    put("\t],\r\n");
    put("\t\"value\": {\r\n");
    printf("\t\t\"enabled\": %s,\r\n", item->valueEnabled ? "true" : "false");
    printf("\t\t\"value\": %2.4lf\r\n", item->value);
    put("\t},\r\n");
    put("\t\"excludes\": {\r\n");
    put("\t\t\"range\": [\r\n");
    for (LinkedListNode* n = item->excludeRanges.head; n; n = n->next) {
        auto* w = (const wScheduleV2Item_Window*)n->item;
        put("\t\t\t{\r\n");
        printf("\t\t\t\t\"start\": \"%s\",\r\n", w->start.localDate);
        printf("\t\t\t\t\"end\": \"%s\"\r\n", w->end.localDate);
        printf("\t\t\t}%s\r\n", n->next ? "," : "");
    }
    put("\t\t],\r\n");
    put("\t\t\"event\": [\r\n");
    for (LinkedListNode* n = item->excludeEvents.head; n; n = n->next) {
        auto* e = (const wScheduleV2Item_Event*)n->item;
        put("\t\t\t{\r\n");
        printf("\t\t\t\t\"start\": \"%s\"\r\n", e->start.localText);
        if (e->move.epoch != 0 && e->end.epoch != 0) {
            printf("\t\t\t\t,\"move\": \"%s\"\r\n", e->move.localText);
            printf("\t\t\t\t,\"end\": \"%s\"\r\n", e->end.localText);
        }
        printf("\t\t\t}%s\r\n", n->next ? "," : "");
    }
    put("\t\t]\r\n");
    put("\t},\r\n");
    put("\t\"repeat\": {\r\n");
    char a[9], b[9];
    if (item->repeatType == 1 && item->once) {
        printf("\t\t\"type\": \"%s\",\r\n", "once");
        TimeOfDay(a, item->once->start);
        TimeOfDay(b, item->once->end);
        printf("\t\t\"time\":{\"start\":\"%s\",\"end\":\"%s\"}\r\n", a, b);
    } else if (item->repeatType == 2 && item->week) {
        const wScheduleV2Item_Week* w = item->week;
        printf("\t\t\"type\": \"%s\",\r\n", "week");
        printf("\t\t\"every\": %u,\r\n", unsigned(w->every));
        put("\t\t\"days\": [\r\n");
        if (w->days & 0x80) {
            put("\t\t\t\"all\"\r\n");
        } else {
            sep = "";
            for (int d = 0; d < 7; d++)
                if (w->days & (1u << d))
                    printf("\t\t\t%s\"%s\"\r\n", sep, wScheduleV2Item_DaysStr[d]), sep = ",";
        }
        put("\t\t],\r\n");
        put("\t\t\"time\": [\r\n");
        for (LinkedListNode* n = w->times.head; n; n = n->next) {
            auto* t = (const wScheduleV2Item_Window*)n->item;
            TimeOfDay(a, t->start);
            TimeOfDay(b, t->end);
            put("\t\t\t{\r\n");
            printf("\t\t\t\t\"start\": \"%s\",\r\n", a);
            printf("\t\t\t\t\"end\": \"%s\"\r\n", b);
            printf("\t\t\t}%s\r\n", n->next ? "," : "");
        }
        put("\t\t],\r\n");
        put("\t\t\"range\": [\r\n");
        for (LinkedListNode* n = w->ranges.head; n; n = n->next) {
            auto* m = (const wScheduleV2Item_MonthDay*)n->item;
            put("\t\t\t{\r\n");
            printf("\t\t\t\t\"start\": \"%s,%u\",\r\n", wScheduleV2Item_MonthStr[(m->startMonth - 1) % 12],
                   unsigned(m->startDay));
            printf("\t\t\t\t\"end\": \"%s,%u\"\r\n", wScheduleV2Item_MonthStr[(m->endMonth - 1) % 12],
                   unsigned(m->endDay));
            printf("\t\t\t}%s\r\n", n->next ? "," : "");
        }
        put("\t\t]\r\n");
    }
    put("\t}\r\n");
    put("}");
    return r == 0 ? 0 : -1;
}
