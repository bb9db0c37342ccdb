#include "devices/WKDatapoint.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <string>

#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/JSON/json_extend.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"

namespace {

uint32_t Now() { return (uint32_t)SystemMonotonic(); }
uint64_t WallMS() { return SystemTimeMS(nullptr); }
bool Same(const wString& a, const char* b) { return strcmp(a.text, b ? b : "") == 0; }

uint32_t SaveInterval(const WKDatapoint* dp) { return dp->writable ? 60 : 3600; }

void ClearRestore(WKDatapoint* dp)
{
    dp->restoreTime = 0;
    wString_Clear(&dp->lastValue);
}

int Read(WKDatapoint* dp, const json_value* doc)
{
    uint32_t version = 0;
    if (json_extend_getUIntValueByName(doc, "version", &version) != 0)
        return -1;
    if (version != 1)
        return -2;
    const char* text = nullptr;
    if (json_extend_getStringValueByName(doc, "value", &text) == 0 && text) {
        wString_Set(&dp->value, text);
        if (*text)
            dp->hasValue = 1;
    }
    if (json_extend_getStringValueByName(doc, "lastValue", &text) == 0 && text)
        wString_Set(&dp->lastValue, text);
    uint64_t time = 0;
    if (json_extend_getUInt64ValueByName(doc, "time", &time) != 0)
        time = 0;
    dp->restoreTime = time;
    if (time == 0)
        wString_Clear(&dp->lastValue);
    json_value* connection = nullptr;
    uint8_t enabled = 0;
    const char* name = nullptr;
    if (json_extend_getNodeByName(doc, "connection", &connection) == 0 &&
        json_extend_getBoolValueByName(connection, "enabled", &enabled) == 0 && enabled &&
        json_extend_getStringValueByName(connection, "name", &name) == 0 && name && *name) {
        if (!dp->connectionEnabled && wString_Initialize(&dp->connectionName, 16) != 0)
            return 0;
        wString_Set(&dp->connectionName, name);
        dp->connectionEnabled = 1;
        dp->nextReminder = Now() + 5;
        WKDatapoints_AddConnected(dp->registry, dp);
    }
    return 0;
}

// The file of a name in the folder. "/" is written "_", as files always had
// it, so "_" and "%" are escaped ("%5F", "%25"): no two names share a file.
// legacy: the name as it was written before, "/" and "_" both "_".
std::string FilePath(const char* folder, const char* name, bool legacy = false)
{
    std::string path = std::string(folder) + "/";
    for (const char* c = name; *c; c++) {
        if (*c == '/')
            path += '_';
        else if (!legacy && *c == '_')
            path += "%5F";
        else if (!legacy && *c == '%')
            path += "%25";
        else
            path += *c;
    }
    return path + ".json";
}

const char* Folder(const WKDatapoint* dp) { return dp->registry ? dp->registry->folder.text : "."; }

// Why a datapoint file could not be taken.
enum LoadFailure { LOAD_OK, LOAD_NO_MEMORY, LOAD_UNREADABLE, LOAD_NOT_JSON };

// The parsed record at path (the caller frees it).
LoadFailure Parse(const char* path, json_value** doc)
{
    *doc = nullptr;
    wString text;
    if (wString_Initialize(&text, 512) != 0)
        return LOAD_NO_MEMORY;
    if (wString_ReadFromFile(&text, path, 2) != 0) {
        wString_Dispose(&text);
        return LOAD_UNREADABLE;
    }
    char error[json_error_max] = {0};
    *doc = json_extend_parse(text.text, text.length, error);
    wString_Dispose(&text);
    if (!*doc) {
        wrintf("FILE: %s\r\nJSON error: %s\r\n", path, error);
        return LOAD_NOT_JSON;
    }
    return LOAD_OK;
}

const char* RecordedName(const json_value* doc)
{
    const char* name = nullptr;
    return json_extend_getStringValueByName(doc, "name", &name) == 0 && name ? name : "";
}

// Under the old naming "x/y" and "x_y" shared "x_y.json". A file at this
// datapoint's place recording another name of that kind is that name's: it
// moves to that name's own file (when free) rather than being taken or lost.
bool HandOver(WKDatapoint* dp, const json_value* doc)
{
    const char* recorded = RecordedName(doc);
    if (strcmp(recorded, dp->name.text) == 0 || FilePath(Folder(dp), recorded, true) != dp->filePath.text)
        return false;
    std::string owner = FilePath(Folder(dp), recorded);
    if (!File_Exist(owner.c_str()) && File_Rename(dp->filePath.text, owner.c_str()) == 0)
        wrintf("%s held \"%s\", moved to %s\r\n", dp->filePath.text, recorded, owner.c_str());
    return true;
}

// The datapoint's own file, else the one the old naming gave its name when
// that records this very name.
LoadFailure Find(WKDatapoint* dp, json_value** doc)
{
    LoadFailure r = Parse(dp->filePath.text, doc);
    if (r == LOAD_OK && HandOver(dp, *doc)) {
        json_extend_free(*doc);
        *doc = nullptr;
        return LOAD_UNREADABLE;
    }
    std::string legacy = FilePath(Folder(dp), dp->name.text, true);
    if (r != LOAD_UNREADABLE || legacy == dp->filePath.text || File_Exist(dp->filePath.text))
        return r;
    json_value* old = nullptr;
    if (Parse(legacy.c_str(), &old) == LOAD_OK && strcmp(RecordedName(old), dp->name.text) == 0) {
        *doc = old;
        return LOAD_OK;
    }
    json_extend_free(old);
    return r;
}

// WKDatapoint_Load, with why the file could not be taken (Read's -1 and the
// -1 of no memory are one code there).
int Load(WKDatapoint* dp, LoadFailure* why)
{
    json_value* doc = nullptr;
    switch (*why = Find(dp, &doc)) {
    case LOAD_NO_MEMORY: return -1;
    case LOAD_UNREADABLE: return -2;
    case LOAD_NOT_JSON: return -3;
    case LOAD_OK: break;
    }
    dp->stored = 1;
    dp->lastSave = Now();
    int result = Read(dp, doc);
    json_extend_free(doc);
    return result;
}

// Carries out a due restore: 1 restored, 0 nothing due, -1 failed (retried next turn).
int Restore(WKDatapoint* dp)
{
    if (dp->restoreTime == 0 || WallMS() < dp->restoreTime)
        return 0;
    std::string last(dp->lastValue.text);
    int result = WKDatapoint_SetValue(dp, 1, last.c_str(), 0);
    if (result != 0 && result != 1) {
        wrintf("Failed to set last value on \"%s\"\r\n", dp->name.text);
        return -1;
    }
    wrintf("\"%s\" is set to last value: %s\r\n", dp->name.text, last.c_str());
    ClearRestore(dp);
    return 1;
}

}  // namespace

const char* WKDatapoint_Event_PRI(int event)
{
    static constexpr const char* names[] = {"NONE", "ATTACHED", "UPDATE", "WRITE", "DISPOSE"};
    return event >= 0 && event <= 4 ? names[event] : "?";
}

int WKDatapoint_AppendJSONText(wString* out, const char* text)
{
    wString escaped;
    if (wString_Initialize(&escaped, 64) != 0)
        return -1;
    int result = wString_Set(&escaped, text ? text : "");
    if (result == 0)
        result = wString_ToJSONSafe(&escaped);
    // JSON allows "/" unescaped; names such as "Net/LON/x" keep their bytes.
    if (result == 0 && strchr(text ? text : "", '/') && wString_ReplaceAll(&escaped, "\\/", "/") < 0)
        result = -1;
    if (result == 0)
        result = wString_Append(out, escaped.text, (int)escaped.length);
    wString_Dispose(&escaped);
    return result == 0 ? 0 : -1;
}

int WKDatapoint_Initialize(WKDatapoints* registry, const char* name, const char* unit, const char* type,
                           uint8_t writable, WKDatapoint** out)
{
    if (!name || !*name)
        return -2;
    auto* dp = (WKDatapoint*)WAllocator_Calloc(sizeof(WKDatapoint));
    if (!dp)
        return -1;
    dp->registry = registry;
    dp->writable = writable ? 1 : 0;
    wString* texts[] = {&dp->filePath, &dp->name, &dp->unit, &dp->type, &dp->value, &dp->lastValue, &dp->toggleValue};
    const int chunks[] = {512, 128, 8, 16, 16, 16, 16};
    bool ok = true;
    for (int i = 0; i < 7; i++)
        ok = wString_Initialize(texts[i], chunks[i]) == 0 && ok;
    LinkedList_Initialize(&dp->openers);
    LinkedList_Initialize(&dp->listeners);
    ok = ok && wString_Set(&dp->name, name) == 0 && (!unit || wString_Set(&dp->unit, unit) == 0) &&
         (!type || wString_Set(&dp->type, type) == 0) &&
         wString_Set(&dp->filePath, FilePath(Folder(dp), name).c_str()) == 0;
    if (!ok) {
        WKDatapoint_Dispose(dp);
        return -1;
    }
    dp->lastSave = dp->lastSend = Now();
    LoadFailure why;
    if (int loaded = Load(dp, &why); loaded != 0) {
        if (why == LOAD_NO_MEMORY) {
            WKDatapoint_Dispose(dp);  // no memory to read a file that may be whole: nothing written over it
            return -1;
        }
        // What is there but cannot be used is kept before the fresh file.
        if (File_KeepBroken(dp->filePath.text, why == LOAD_NOT_JSON ? "not JSON" : "no record of version 1") < 0) {
            WKDatapoint_Dispose(dp);
            return -3;
        }
        WKDatapoint_Save(dp, 1, "WKDatapoint_Initialize 1");
    }
    if (Restore(dp) == 1)
        WKDatapoint_Save(dp, 1, "WKDatapoint_Initialize 2");
    *out = dp;
    return 0;
}

void WKDatapoint_Dispose(WKDatapoint* dp)
{
    if (!dp)
        return;
    WKDatapoint_SetEvent(dp, WKDatapoint_Event_DISPOSE);
    if (dp->connectionEnabled) {
        if (dp->registry)
            WKDatapoints_RemoveConnected(dp->registry, dp);
        wString_Dispose(&dp->connectionName);
        dp->connectionEnabled = 0;
    }
    for (wString* s : {&dp->filePath, &dp->name, &dp->unit, &dp->type, &dp->value, &dp->lastValue, &dp->toggleValue})
        wString_Dispose(s);
    while (auto* listener = (WKDatapoint_Listener*)LinkedList_RemoveFirst(&dp->listeners))
        WAllocator_Free(listener);
    LinkedList_Dispose(&dp->listeners);
    LinkedList_Dispose(&dp->openers);
    WAllocator_Free(dp);
}

int WKDatapoint_Open(WKDatapoint* dp, void* owner)
{
    LinkedList_AddLast(&dp->openers, owner);
    return 0;
}

int WKDatapoint_Close(WKDatapoint* dp, void* owner)
{
    LinkedList_Remove(&dp->openers, owner);
    return 0;
}

int WKDatapoint_Listen(WKDatapoint* dp, WKDatapoint_Callback callback, void* user, WKDatapoint_Listener** out)
{
    auto* listener = (WKDatapoint_Listener*)WAllocator_Calloc(sizeof(WKDatapoint_Listener));
    if (!listener)
        return -1;
    listener->callback = callback;
    listener->user = user;
    if (LinkedList_AddLast(&dp->listeners, listener) != 0) {
        WAllocator_Free(listener);
        return -2;
    }
    if (out)
        *out = listener;
    if (callback)
        callback(dp, listener, WKDatapoint_Event_ATTACHED);
    return 0;
}

void WKDatapoint_Unlisten(WKDatapoint* dp, WKDatapoint_Listener* listener)
{
    if (LinkedList_Remove(&dp->listeners, listener))
        WAllocator_Free(listener);
}

void WKDatapoint_SetEvent(WKDatapoint* dp, int event)
{
    for (LinkedListNode* node = dp->listeners.head; node;) {
        LinkedListNode* next = node->next;  // a callback may unlisten itself
        auto* listener = (WKDatapoint_Listener*)node->item;
        if (listener->callback)
            listener->callback(dp, listener, event);
        node = next;
    }
}

int WKDatapoint_SetValue(WKDatapoint* dp, int source, const char* text, uint64_t delay)
{
    if (!text)
        text = "";
    if (Same(dp->value, text))
        return 1;
    uint8_t force = dp->writable && dp->value.length == 0 && *text;
    if (dp->toggleEnabled && dp->toggleDelay != 0) {
        if (!Same(dp->toggleValue, text)) {
            wrintf("Toogle value to \"%s\" in %" PRIu64 " ms...\r\n", dp->toggleValue.text, dp->toggleDelay);
            wString_Set(&dp->lastValue, dp->toggleValue.text);
            dp->restoreTime = WallMS() + dp->toggleDelay;
        } else {
            ClearRestore(dp);
        }
        force = 1;
    } else if (delay != 0) {
        wString_Set(&dp->lastValue, dp->value.text);
        dp->restoreTime = WallMS() + delay;
        force = 1;
    } else if (dp->restoreTime != 0) {
        ClearRestore(dp);
        force = 1;
    }
    if (wString_Set(&dp->value, text) != 0)
        return -1;
    dp->savePending = dp->sendPending = 1;
    if (force || !dp->hasValue)
        WKDatapoint_Save(dp, 1, "WKDatapoint_SetValue");
    dp->hasValue = 1;
    WKDatapoint_SetEvent(dp, source == 0 ? WKDatapoint_Event_UPDATE : WKDatapoint_Event_WRITE);
    return 0;
}

int WKDatapoint_sprintfValue(WKDatapoint* dp, uint64_t delay, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return WKDatapoint_SetValue(dp, 0, text, delay);
}

void WKDatapoint_EnableToggle(WKDatapoint* dp, const char* text, uint64_t milliseconds)
{
    dp->toggleEnabled = 1;
    dp->toggleDelay = milliseconds;
    wString_Set(&dp->toggleValue, text ? text : "");
}

void WKDatapoint_DisableToggle(WKDatapoint* dp)
{
    dp->toggleEnabled = 0;
    dp->toggleDelay = 0;
    wString_Clear(&dp->toggleValue);
}

int WKDatapoint_Update(WKDatapoint* dp, const char* text)
{
    if (Same(dp->value, text))
        return 1;
    wString_Set(&dp->value, text ? text : "");
    dp->savePending = 1;
    if (dp->stored && dp->hasValue)
        return 0;
    return WKDatapoint_Save(dp, 1, "WKDatapoint_Update") == 0 ? 0 : 2;
}

int WKDatapoint_Write(WKDatapoint* dp, const char* text, uint64_t delay, const char* sender)
{
    if (!text)
        text = "";
    wrintf("WKDatapoint_Write(%s) (%s): %" PRIu64 " > (%p)\"%s\"\r\n", dp->name.text, sender ? sender : "", delay,
           (const void*)text, text);
    if (!dp->writable)
        return -1;
    if (Same(dp->value, text))
        return 1;
    const char* user = !sender ? "System" : *sender ? sender : "Unknown!";
    if (WKDatapoint_WriteChangeLog(dp, dp->value.text, text, user) != 0)
        return 5;
    if (WKDatapoint_SetValue(dp, 1, text, delay) != 0)
        return 4;
    if (!dp->stored && WKDatapoint_Save(dp, 1, "WKDatapoint_Write") != 0)
        return 2;
    return 0;
}

int WKDatapoint_WriteChangeLog(WKDatapoint* dp, const char* oldValue, const char* newValue, const char* user)
{
    wString line, path;
    if (wString_Initialize(&line, 128) != 0)
        return -1;
    if (wString_Initialize(&path, 512) != 0) {
        wString_Dispose(&line);
        return -1;
    }
    int result = wString_sprintf(&line, "{\"t\":%" PRIu64 ",\"o\":\"", WallMS() / 1000);
    if (result == 0)
        result = WKDatapoint_AppendJSONText(&line, oldValue);
    if (result == 0)
        result = wString_Append(&line, "\",\"n\":\"", 0);
    if (result == 0)
        result = WKDatapoint_AppendJSONText(&line, newValue);
    if (result == 0)
        result = wString_Append(&line, "\",\"u\":\"", 0);
    if (result == 0)
        result = WKDatapoint_AppendJSONText(&line, user);
    if (result == 0)
        result = wString_Append(&line, "\"}\r\n", 0);
    if (result == 0)
        result = wString_sprintf(&path, "%s.write", dp->filePath.text);
    if (result == 0)
        result = wString_AppendToFile(&line, path.text, 2);  // an append: a torn last line is skipped on reading
    wString_Dispose(&line);
    wString_Dispose(&path);
    return result;
}

int WKDatapoint_GetChangeLog(WKDatapoint* dp, wString* out)
{
    wString path, line;
    if (wString_Initialize(&path, 512) != 0)
        return -1;
    if (wString_Initialize(&line, 256) != 0 || wString_sprintf(&path, "%s.write", dp->filePath.text) != 0) {
        wString_Dispose(&path);
        return -1;
    }
    int result = wString_OpenFile(&line, path.text);
    wrintf("wString_OpenFile(%s): %i\r\n", path.text, result);
    if (result == 0) {
        // The file only grows: keep the most recent lines, in file order.
        std::deque<std::string> lines;
        for (;;) {
            wString_Clear(&line);
            if (wString_ReadLine(&line) < 0)
                break;
            if (line.length == 0 || line.text[0] != '{' || line.text[line.length - 1] != '}')
                continue;
            lines.emplace_back(line.text, line.length);
            if (lines.size() > WKDATAPOINT_CHANGELOG_LINES)
                lines.pop_front();
        }
        wString_CloseFile(&line);
        bool first = true;
        for (const std::string& entry : lines) {
            if (!first)
                wString_Append(out, ",", 1);
            wString_Append(out, entry.data(), (int)entry.size());
            first = false;
        }
    }
    wString_Dispose(&line);
    wString_Dispose(&path);
    return result;
}

int WKDatapoint_Connect(WKDatapoint* dp, uint8_t enable, const char* name)
{
    if (enable) {
        if (!dp->connectionEnabled && wString_Initialize(&dp->connectionName, 16) != 0)
            return -1;
        dp->connectionEnabled = 1;
        const char* text = name ? name : "";
        size_t own = dp->registry ? dp->registry->name.length : 0;
        if (own && strncmp(text, dp->registry->name.text, own) == 0 && text[own] == '@')
            text += own + 1;
        wString_Set(&dp->connectionName, text);
        if (dp->registry)
            WKDatapoints_AddConnected(dp->registry, dp);
        dp->nextReminder = Now() + 5;
        return WKDatapoint_Save(dp, 1, "WKDatapoint_Connect 1");
    }
    if (!dp->connectionEnabled)
        return 1;
    wString_Dispose(&dp->connectionName);
    dp->connectionEnabled = 0;
    if (dp->registry)
        WKDatapoints_RemoveConnected(dp->registry, dp);
    return WKDatapoint_Save(dp, 1, "WKDatapoint_Connect 2");
}

int WKDatapoint_RemindConnected(WKDatapoint* dp)
{
    if (!dp->connectionEnabled)
        return 1;
    wString payload;
    if (wString_Initialize(&payload, 64) != 0)
        return 0;
    if (wString_Append(&payload, "{\"name\":\"", 0) == 0 &&
        WKDatapoint_AppendJSONText(&payload, dp->connectionName.text) == 0 && wString_Append(&payload, "\"}", 0) == 0)
        WKDatapoints_SendPacket(dp->registry, 4, 0, "RECON", payload.text, 5);
    wString_Dispose(&payload);
    return 0;
}

void WKDatapoint_ConnectedReminded(WKDatapoint* dp)
{
    dp->confirmed = 1;
    dp->confirmExpiry = Now() + 3600;
}

int WKDatapoint_Send(WKDatapoint* dp) { return dp->registry ? WKDatapoints_Send(dp->registry, dp) : -1; }

int WKDatapoint_Save(WKDatapoint* dp, uint8_t force, const char* reason)
{
    uint32_t now = Now();
    if (!force && now < dp->lastSave + SaveInterval(dp)) {
        dp->savePending = 1;
        return 1;
    }
    if (WallMS() >= dp->restoreTime)
        ClearRestore(dp);
    wString text;
    if (wString_Initialize(&text, 256) != 0)
        return -1;
    int result = wString_Append(&text, "{\"version\":1,\"name\":\"", 0);
    if (result == 0)
        result = WKDatapoint_AppendJSONText(&text, dp->name.text);
    if (result == 0)
        result = wString_Append(&text, "\",\"value\":\"", 0);
    if (result == 0)
        result = WKDatapoint_AppendJSONText(&text, dp->value.text);
    if (result == 0)
        result = wString_Append(&text, "\",\"lastValue\":\"", 0);
    if (result == 0)
        result = WKDatapoint_AppendJSONText(&text, dp->lastValue.text);
    if (result == 0)
        result = wString_sprintf(&text, "\",\"time\":%" PRIu64 ",\"unit\":\"", dp->restoreTime);
    if (result == 0)
        result = WKDatapoint_AppendJSONText(&text, dp->unit.text);
    if (result == 0)
        result = wString_Append(&text, "\",\"type\":\"", 0);
    if (result == 0)
        result = WKDatapoint_AppendJSONText(&text, dp->type.text);
    if (result == 0)
        result = wString_sprintf(&text, "\",\"writable\":%s,\"connection\":{\"enabled\":%s,\"name\":\"",
                                 dp->writable ? "true" : "false", dp->connectionEnabled ? "true" : "false");
    if (result == 0)
        result = WKDatapoint_AppendJSONText(&text, dp->connectionEnabled ? dp->connectionName.text : "");
    if (result == 0)
        result = wString_Append(&text, "\"}}", 0);
    if (result == 0)
        result = wString_SaveToFile(&text, dp->filePath.text, 4);  // atomic: a kill leaves the old file whole
    wString_Dispose(&text);
    if (result != 0) {
        FaultLog_Seen(&dp->saveFault, "WKDatapoint_Save FAILED(%i)(%s): %s", result, reason ? reason : "",
                      dp->name.text);
        if (dp->saveFailures < 255)
            dp->saveFailures++;
        if (dp->saveFailures > 10)
            dp->lastSave = now;
        return result;
    }
    FaultLog_End(&dp->saveFault, "WKDatapoint_Save(%s): saved again", dp->name.text);
    dp->lastSave = now;
    dp->savePending = 0;
    dp->stored = 1;
    return 0;
}

int WKDatapoint_Load(WKDatapoint* dp)
{
    LoadFailure why;
    return Load(dp, &why);
}

int WKDatapoint_SetUnit(WKDatapoint* dp, const char* unit)
{
    if (!unit)
        return 1;
    if (!Same(dp->unit, unit)) {
        wString_Set(&dp->unit, unit);
        dp->savePending = dp->sendPending = 1;
    }
    return 0;
}

int WKDatapoint_SetWritable(WKDatapoint* dp, uint8_t writable)
{
    writable = writable ? 1 : 0;
    if (dp->writable == writable)
        return 0;
    dp->writable = writable;
    return WKDatapoint_Save(dp, 1, "WKDatapoint_SetWritable");
}

int WKDatapoint_SetType(WKDatapoint* dp, const char* type)
{
    if (Same(dp->type, type))
        return 1;
    wString_Set(&dp->type, type ? type : "");
    return WKDatapoint_Save(dp, 1, "WKDatapoint_SetType");
}

void WKDatapoint_Work(WKDatapoint* dp)
{
    uint32_t now = Now();
    int restored = Restore(dp) == 1;
    if (restored || now >= dp->lastSave + 86400)
        WKDatapoint_Save(dp, restored, "WKDatapoint_Work 1");
    else if (dp->savePending && dp->writable && now >= dp->lastSave + 60)
        WKDatapoint_Save(dp, 0, "WKDatapoint_Work 2");
    else if (dp->savePending && !dp->writable && now >= dp->lastSave + 3600)
        WKDatapoint_Save(dp, 0, "WKDatapoint_Work 3");
    if (dp->registry && dp->registry->type == 1) {
        uint8_t hs = dp->registry->highSpeed;
        auto due = [&](uint32_t slow, uint32_t fast, uint32_t confirmed) {
            return (!hs && now >= dp->lastSend + slow) || (hs && now >= dp->lastSend + fast) ||
                   (dp->confirmed && now >= dp->lastSend + confirmed);
        };
        auto send = [&] {
            if (WKDatapoint_Send(dp) == 0)
                dp->sendPending = 0;
            dp->lastSend = now;
        };
        if (dp->sendPending && due(300, 1, 10))
            send();
        if (dp->hasValue && due(600, 60, 60))
            send();
    }
    if (dp->connectionEnabled && now >= dp->nextReminder) {
        dp->nextReminder = now + 120;
        WKDatapoint_RemindConnected(dp);
    }
    if (dp->confirmed && now >= dp->confirmExpiry) {
        dp->confirmed = 0;
        wrintf("%s: Forgot that I am connected!\r\n", dp->name.text);
    }
}
