#include "schedules/wScheduleV2.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/JSON/json_extend.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "schedules/wScheduleV2Item.h"
#include "schedules/wSchedulesV2.h"

namespace {

// The member of that kind, or NULL.
const json_value* Node(const json_value* obj, const char* key, json_type type)
{
    json_value* v = nullptr;
    return json_extend_getNodeByName(obj, key, &v) == 0 && v && v->type == type ? v : nullptr;
}

void ClearNext(wScheduleV2* s)
{
    s->hasNext = 0;
    s->active = 0;
    s->nextItem = nullptr;
    s->secondsToStart = -1;
    s->secondsToEnd = -1;
}

void SetTitle(wScheduleV2_Output* o, const char* text, size_t n)
{
    n = wScheduleV2_TitleLength(text, n < wScheduleV2_TitleSize - 1 ? n : wScheduleV2_TitleSize - 1);
    memcpy(o->title, text, n);
    o->title[n] = 0;
}

// Items report their events through the schedule: the push and the log line.
void OnItemEvent(wScheduleV2Item* item, int event)
{
    wScheduleV2Item_BroadcastEvent(item, event);
    if (item->schedule)
        wScheduleV2_WriteEvent(item->schedule, item, event);
}

int64_t FileSize(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 ? int64_t(st.st_size) : -1;
}

}  // namespace

size_t wScheduleV2_TitleLength(const char* text, size_t max)
{
    size_t n = strnlen(text, max);
    if (n == max && (uint8_t(text[n]) & 0xC0) == 0x80)  // cut inside a character: drop its first bytes too
        while (n > 0 && (uint8_t(text[n]) & 0xC0) == 0x80)
            n--;
    return n;
}

int wScheduleV2_Initialize(wSchedulesV2* store, const char* uuidText, const char* name, const char* titles,
                           wScheduleV2** out)
{
    auto* s = (wScheduleV2*)WAllocator_Calloc(sizeof(wScheduleV2));
    if (!s)
        return -1;
    s->store = store;
    ClearNext(s);
    if (wString_Initialize(&s->filePath, 64) != 0 || wString_Initialize(&s->name, 64) != 0 ||
        wString_Initialize(&s->valueUnit, 16) != 0 || wString_Set(&s->name, name ? name : "") != 0) {
        wScheduleV2_Dispose(s);
        return -1;
    }
    if (uuidText && uuid_Validate(uuidText))
        uuid_Parse(&s->uuid, uuidText);
    else
        uuid_Generate(&s->uuid);
    for (int i = 0; i < wScheduleV2_Outputs; i++) {
        if (titles)
            SetTitle(&s->outputs[i], titles + i * wScheduleV2_TitleSize, wScheduleV2_TitleSize - 1);
        wrintf("OUTPUT%i = \"%s\"\r\n", i, s->outputs[i].title);
    }
    if (wString_sprintf(&s->filePath, "%s/%s.json", store ? store->folder.text : ".", s->uuid.string) != 0) {
        wScheduleV2_Dispose(s);
        return -1;
    }
    g_wScheduleV2Item_OnEvent = OnItemEvent;
    int r = wScheduleV2_Load(s);
    wrintf("wScheduleV2_Load(%s): %i\r\n", s->filePath.text, r);
    if (r < -1) {
        wScheduleV2_Dispose(s);
        return -2;
    }
    if (r != 0) {
        s->needSave = 1;  // a failed write is retried by the step
        wScheduleV2_Save(s);
    }
    wrintf("wScheduleV2 initiated(%s): %s\r\n", s->uuid.string, s->name.text);
    *out = s;
    return 0;
}

int wScheduleV2_Load(wScheduleV2* s)
{
    wrintf("wScheduleV2_Load()\r\n");
    wString text;
    if (wString_Initialize(&text, 1024) != 0)
        return -2;
    int r = wString_ReadFromFile(&text, s->filePath.text, 20);
    if (r != 0) {
        int64_t size = FileSize(s->filePath.text);
        wString_Dispose(&text);
        return size <= 0 ? -1 : -2;  // missing or empty: replaced by a new file
    }
    char error[json_error_max];
    json_value* doc = json_extend_parse(text.text, text.length, error);
    wString_Dispose(&text);
    if (!doc) {
        wrintf("JSON error: %s\r\n", error);
        return -2;
    }
    r = wScheduleV2_Read(s, doc, 1);
    // The rewrite that follows leaves out the items that could not be read:
    // the file as it was is kept aside first, or, when it cannot be, not
    // written over at all (an edit writes it later).
    const json_value* items = Node(doc, "items", json_array);
    if (r == 1 && items && items->u.array.length > unsigned(s->items.count)) {
        char why[64];
        snprintf(why, sizeof why, "%u items cannot be read", items->u.array.length - unsigned(s->items.count));
        if (File_KeepBroken(s->filePath.text, why) < 0) {
            r = 0;
            for (LinkedListNode* n = s->items.head; n; n = n->next)
                ((wScheduleV2Item*)n->item)->needSave = 0;
        }
    }
    json_extend_free(doc);
    return r;
}

int wScheduleV2_Read(wScheduleV2* s, const json_value* json, int loading)
{
    wrintf("wScheduleV2_Read()\r\n");
    if (!json || json->type != json_object)
        return -2;
    int c = 0;
    // A file written before the version was kept reads as version 2.
    const json_value* version = Node(json, "version", json_integer);
    if (version && (version->u.integer < 0 || version->u.integer > 2))
        return -2;
    // The file is named after the uuid it was opened by; that name stays its identity.
    const json_value* id = Node(json, "uuid", json_string);
    uuid fileId;
    if (!id || uuid_Parse(&fileId, id->u.string.ptr) != 0 || strcmp(fileId.string, s->uuid.string) != 0)
        c = 1;
    const json_value* name = Node(json, "name", json_string);
    if (wString_Set(&s->name, name ? name->u.string.ptr : "") != 0)
        return -2;
    if (!name)
        c = 2;
    if (const json_value* value = Node(json, "value", json_object)) {
        if (const json_value* v = Node(value, "enabled", json_boolean))
            s->valueEnabled = v->u.boolean ? 1 : 0;
        if (const json_value* v = Node(value, "unit", json_string))
            wString_Set(&s->valueUnit, v->u.string.ptr);
        json_extend_getDblValueByName(value, "max", &s->valueMax);
        json_extend_getDblValueByName(value, "min", &s->valueMin);
    }
    if (const json_value* outputs = Node(json, "outputs", json_array)) {
        memset(s->outputs, 0, sizeof s->outputs);
        for (unsigned i = 0; i < outputs->u.array.length && i < wScheduleV2_Outputs; i++) {
            const json_value* t = outputs->u.array.values[i];
            if (t->type == json_string)
                SetTitle(&s->outputs[i], t->u.string.ptr, t->u.string.length);
        }
    }
    const json_value* items = Node(json, "items", json_array);
    if (!items) {
        c = 8;
    } else {
        bool error = false;
        for (unsigned i = 0; i < items->u.array.length; i++) {
            wScheduleV2Item* item = nullptr;
            if (wScheduleV2_CreateItem(s, items->u.array.values[i], &item, loading) != 0)
                error = true;
            else if (item->needSave)
                c = 6;
        }
        if (error) {
            c = 7;
            wrintf("Warning! Found errors in wScheduleV2 \"%s\"!\r\n", s->uuid.string);
        }
    }
    wrintf("wScheduleV2.needSave = %u\r\n", unsigned(c));
    return c ? 1 : 0;
}

int wScheduleV2_CreateItem(wScheduleV2* s, const json_value* json, wScheduleV2Item** out, int loading)
{
    const json_value* id = Node(json, "uuid", json_string);
    wScheduleV2Item* item = nullptr;
    if (id && uuid_Validate(id->u.string.ptr) && wScheduleV2_GetItem(s, id->u.string.ptr, &item) == 0) {
        if (out)
            *out = item;
        return 1;
    }
    if (wScheduleV2Item_Initialize(s, json, &item) < 0)
        return -1;
    if (wScheduleV2_AppendItem(s, item, loading) != 0) {
        wScheduleV2Item_Dispose(item);
        return -2;
    }
    if (out)
        *out = item;
    return 0;
}

int wScheduleV2_AppendItem(wScheduleV2* s, wScheduleV2Item* item, int loading)
{
    if (s->items.count >= wScheduleV2_ItemsMax || LinkedList_AddLast(&s->items, item) != 0)
        return -1;
    item->schedule = s;
    if (!loading)
        item->needSave = s->needSave = 1;
    return 0;
}

int wScheduleV2_RemoveItem(wScheduleV2* s, wScheduleV2Item* item, int silent)
{
    ClearNext(s);
    LinkedList_Remove(&s->items, item);
    if (!silent)
        item->needSave = s->needSave = 1;
    return 0;
}

int wScheduleV2_ArchiveItem(wScheduleV2*, wScheduleV2Item*, int) { return 0; }

int wScheduleV2_GetItem(wScheduleV2* s, const char* uuidText, wScheduleV2Item** out)
{
    for (LinkedListNode* n = s->items.head; n; n = n->next)
        if (strcasecmp(((wScheduleV2Item*)n->item)->uuid.string, uuidText) == 0)
            return *out = (wScheduleV2Item*)n->item, 0;
    return 1;
}

void wScheduleV2_SetOutputName(wScheduleV2* s, const char* title, uint8_t value)
{
    for (wScheduleV2_Output& o : s->outputs)
        if (!title || (o.title[0] && strcmp(o.title, title) == 0))
            o.active = value;
}

int wScheduleV2_GetData(const wScheduleV2* s, int includeItems, wString* text)
{
    int r = wString_sprintf(text, "{\"version\":%u,\"uuid\":\"%s\",\"name\":\"", 2u, s->uuid.string);
    if (r == 0)
        r = wScheduleV2_AppendEscaped(text, s->name.text, int(s->name.length));
    if (r == 0)
        r = wString_sprintf(text, "\",\"value\":{\"enabled\":%s,\"unit\":\"", s->valueEnabled ? "true" : "false");
    if (r == 0)
        r = wScheduleV2_AppendEscaped(text, s->valueUnit.text, int(s->valueUnit.length));
    if (r == 0)
        r = wString_sprintf(text, "\",\"max\":%2.4lf,\"min\":%2.4lf},\"outputs\":[", s->valueMax, s->valueMin);
    for (int i = 0; r == 0 && i < wScheduleV2_Outputs; i++) {
        r = wString_Append(text, i ? ",\"" : "\"", 0);
        if (r == 0)
            r = wScheduleV2_AppendEscaped(text, s->outputs[i].title, int(strlen(s->outputs[i].title)));
        if (r == 0)
            r = wString_Append(text, "\"", 1);
    }
    if (r == 0)
        r = wString_Append(text, "]", 1);
    if (includeItems) {
        if (r == 0)
            r = wString_Append(text, ",\"items\":[", 0);
        for (LinkedListNode* n = s->items.head; r == 0 && n; n = n->next) {
            if (n != s->items.head)
                r = wString_Append(text, ",", 1);
            if (r == 0)
                r = wScheduleV2Item_Write((const wScheduleV2Item*)n->item, text);
        }
        if (r == 0)
            r = wString_Append(text, "]", 1);
    }
    if (r == 0)
        r = wString_Append(text, "}", 1);
    return r == 0 ? 0 : -1;
}

int wScheduleV2_SetData(wScheduleV2* s, const json_value* json)
{
    const json_value* version = Node(json, "version", json_integer);
    if (!version || version->u.integer != 2)
        return -2;
    bool changed = false;
    auto text = [&](wString* field, const json_value* v) {
        if (v && wString_Compare(field, v->u.string.ptr) != 0)
            wString_Set(field, v->u.string.ptr), changed = true;
    };
    text(&s->name, Node(json, "name", json_string));
    if (const json_value* value = Node(json, "value", json_object)) {
        if (const json_value* v = Node(value, "enabled", json_boolean);
            v && (v->u.boolean != 0) != (s->valueEnabled != 0))
            s->valueEnabled = v->u.boolean ? 1 : 0, changed = true;
        text(&s->valueUnit, Node(value, "unit", json_string));
        double d;
        if (json_extend_getDblValueByName(value, "max", &d) == 0 && !(d == s->valueMax))
            s->valueMax = d, changed = true;
        if (json_extend_getDblValueByName(value, "min", &d) == 0 && !(d == s->valueMin))
            s->valueMin = d, changed = true;
    }
    if (!changed)
        return 1;
    s->needSave = 1;
    return wScheduleV2_Save(s) == 0 ? 0 : -3;
}

int wScheduleV2_Save(wScheduleV2* s)
{
    wrintf("wScheduleV2_Save(%s): \r\n", s->uuid.string);
    wString text;
    if (wString_Initialize(&text, 1024) != 0)
        return -1;
    int r = wScheduleV2_GetData(s, 1, &text) != 0 ? -2 : wString_SaveToFile(&text, s->filePath.text, 2) != 0 ? -3 : 0;
    wString_Dispose(&text);
    if (r != 0)
        return r;
    for (LinkedListNode* n = s->items.head; n; n = n->next)
        ((wScheduleV2Item*)n->item)->needSave = 0;
    s->needSave = 0;
    return 0;
}

int wScheduleV2_WriteEvent(wScheduleV2* s, wScheduleV2Item* item, int event)
{
    const char* folder = s->store ? s->store->folder.text : ".";
    char path[1024], old[1040];
    snprintf(path, sizeof path, "%s/%s.events", folder, s->uuid.string);
    // The log is never read back; one older generation is kept.
    if (FileSize(path) >= int64_t(wScheduleV2_EventsMax)) {
        snprintf(old, sizeof old, "%s.1", path);
        rename(path, old);
    }
    wString line;
    if (wString_Initialize(&line, 96) != 0)
        return -1;
    int r =
        wString_sprintf(&line, "%i,%u,%s,%s\r\n", 1, SystemTime(),
                        wScheduleV2_EventStr[event >= 0 && event <= 6 ? event : 0], item ? item->uuid.string : "NULL");
    if (r == 0)
        r = wString_AppendToFile(&line, path, 2);
    wString_Dispose(&line);
    return r;
}

void wScheduleV2_Work(wScheduleV2* s, uint64_t now)
{
    if (s->nextWork == 0) {
        s->nextWork = now + 1000;
        return;
    }
    if (now < s->nextWork)
        return;
    s->nextWork = now + 1000;
    if (s->disabled) {
        ClearNext(s);
        if (s->needSave)
            wScheduleV2_Save(s);  // acknowledged edits reach the file while suspended too
        return;
    }
    int64_t nowS = int64_t(SystemTimeMS(nullptr) / 1000);
    wScheduleV2_SetOutputName(s, nullptr, 0);
    ClearNext(s);
    wScheduleV2Item* next = nullptr;
    for (LinkedListNode *n = s->items.head, *following; n; n = following) {
        following = n->next;
        auto* item = (wScheduleV2Item*)n->item;
        wScheduleV2Item_Work(item, nowS, now);
        if (item->state == wScheduleV2Item_State_Active)
            for (LinkedListNode* o = item->outputs.head; o; o = o->next)
                wScheduleV2_SetOutputName(s, (const char*)o->item, 1);
        if (item->state == wScheduleV2Item_State_Ended) {
            if (wScheduleV2_ArchiveItem(s, item, 1) == 0) {
                wScheduleV2_RemoveItem(s, item, 0);
                wScheduleV2Item_Dispose(item);
            }
            continue;
        }
        if (item->needSave)
            s->needSave = 1;
        // Chosen afresh each step among pending and running items: earliest start, ties to the earlier.
        if ((item->state == wScheduleV2Item_State_Unactive || item->state == wScheduleV2Item_State_Active) &&
            (!next || item->start.epoch < next->start.epoch))
            next = item;
    }
    s->outputMask = 0;
    for (int i = 0; i < wScheduleV2_Outputs; i++)
        if (s->outputs[i].active)
            s->outputMask |= uint8_t(1u << i);
    if (next) {
        s->nextItem = next;
        s->hasNext = 1;
        s->active = nowS >= next->start.epoch;
        s->secondsToStart = s->active ? 0 : next->start.epoch - nowS;
        if (nowS < next->end.epoch) {
            s->secondsToEnd = next->end.epoch - nowS;
        } else {
            s->active = 0;
            s->secondsToEnd = 0;
        }
    }
    if (s->needSave)
        wScheduleV2_Save(s);
}

void wScheduleV2_Dispose(wScheduleV2* s)
{
    if (!s)
        return;
    wrintf("wScheduleV2_Dispose();\r\n");
    while (auto* item = (wScheduleV2Item*)LinkedList_RemoveFirst(&s->items))
        wScheduleV2Item_Dispose(item);
    LinkedList_Dispose(&s->items);
    for (wString* t : {&s->valueUnit, &s->name, &s->filePath})
        if (t->buffer)
            wString_Dispose(t);
    WAllocator_Free(s);
}
