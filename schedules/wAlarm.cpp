/*
 * Runs the alarm's state machine on two main flags, state (the condition as last reported) and
 * active (raised), with signing and blocking laid over them. Input enters through ApplyState,
 * which raises at once or arms a deadline that wAlarm_Work later finds due. A raised alarm goes
 * idle when the condition is gone and it has been signed, in either order, or when it is blocked.
 * Changes are reported through g_wAlarms_Outlet before the file is saved. Nothing here locks, so
 * calls on one alarm must not overlap.
 */
#include "schedules/wAlarm.h"

#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "Libs/MD5.h"
#include "Libs/Rights.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/VornCore.h"
#include "schedules/wAlarms.h"

namespace {

const char* Config(const char* key) { return JSON_getString(g_VornCore.config, key, ""); }
// Monotonic, so setting the wall clock neither shortens nor stretches a pending delay.
uint32_t Now() { return uint32_t(SystemMonotonic()); }

void ToIdle(wAlarm* a)
{
    // Clearing the two notified marks lets the next activation send its events again. state,
    // blocked and deadline are left to the caller.
    a->active = a->signed_ = a->raisedNotified = a->returnedNotified = 0;
    a->counter = 0;
}

// Active now: every path that raises sends event 1 once per activation.
void Raise(wAlarm* a)
{
    a->active = 1, a->signed_ = 0, a->counter = 0, a->deadline = 0;
    wAlarm_SendUpdate(a, "ALARMING");
    if (!a->raisedNotified) {
        a->raisedNotified = 1;
        wAlarm_SetEvent(a, wAlarm_Event_Active);
    }
}

void ArmDelay(wAlarm* a)
{
    // At second 100 with a delay of 30 the deadline is 130, and the first wAlarm_Work from then on
    // raises the alarm.
    a->deadline = Now() + a->delay;
    if (a->deadline == 0)
        a->deadline = 1;  // 0 means none pending
    wAlarm_SendUpdate(a, "ALARMING_DELAYED");
    wrintf("ALARMING DELAYED (%us): %s\r\n", a->delay, a->title.text);
}

// A text cut at max bytes ends on a whole UTF-8 character.
void CutWhole(char* text, size_t max)
{
    // Fewer than max bytes means nothing was cut off, so the end is left alone.
    size_t n = strlen(text);
    if (n < max)
        return;
    // Steps back over continuation bytes until i - 1 is the last character's first byte. If a
    // two-byte character kept only that byte, need is 2 but 1 is present, and the text ends before
    // it.
    size_t i = n;
    while (i > 0 && (uint8_t(text[i - 1]) & 0xC0) == 0x80)
        i--;
    if (i == 0)
        return;
    uint8_t lead = uint8_t(text[i - 1]);
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (n - (i - 1) < need)
        text[i - 1] = 0;
}

}  // namespace

void wAlarm_NamedUUID(const uint8_t base[16], const char* name, uint8_t out[16])
{
    // The same base and name give the same identity at every start, which is how a named alarm
    // finds its file again.
    MD5_Context md5;
    MD5_Init(&md5);
    MD5_Update(&md5, base, 16);
    MD5_Update(&md5, name, strlen(name));
    MD5_Final(out, &md5);  // taken as it is: no version or variant bits
}

int wAlarm_AppendEscaped(wString* out, const char* text)
{
    const char* p = text;
    // The cast matters: where char is signed, bytes of UTF-8 letters would be negative and count
    // as control characters.
    while (*p && uint8_t(*p) >= 0x20 && *p != '"' && *p != '\\' && *p != '/')
        p++;
    if (!*p)
        return wString_Put(out, text);  // the common case: nothing to escape, nothing allocated
    // Escaped in a copy, because out already holds JSON whose own quotes must stay as they are.
    wString tail;
    if (wString_Initialize(&tail, int(strlen(text)) + 16) != 0)
        return -1;
    int r = wString_Set(&tail, text);
    if (r == 0)
        r = wString_ToJSONSafe(&tail);
    if (r == 0)
        r = wString_Append(out, tail.text, int(tail.length));
    wString_Dispose(&tail);
    return r == 0 ? 0 : -1;
}

int wAlarm_Initialize(wAlarms* manager, const char* uuidText, const char* name, uint8_t internal, wAlarm** out)
{
    auto* a = static_cast<wAlarm*>(WAllocator_Alloc(sizeof(wAlarm)));
    if (!a)
        return -1;
    // The zeroes also serve the error path below, which disposes strings that the chain of || may
    // not have reached.
    memset(static_cast<void*>(a), 0, sizeof *a);
    if (uuidText) {
        if (uuid_Parse(&a->uuid, uuidText) != 0) {
            WAllocator_Free(a);
            return -2;
        }
    } else {
        uuid_Generate(&a->uuid);
    }
    // Must come after the parse or generation, whose bytes are the base, and before filePath,
    // which is built from the final identity.
    if (name) {
        uint8_t id[16];
        wAlarm_NamedUUID(a->uuid.bytes, name, id);
        uuid_Set(&a->uuid, id);
    }
    a->manager = manager;
    a->internal = internal ? 1 : 0;
    if (wString_Initialize(&a->filePath, 64) != 0 || wString_Initialize(&a->path, 16) != 0 ||
        wString_Initialize(&a->title, 16) != 0 || wString_Initialize(&a->description, 64) != 0 ||
        wString_sprintf(&a->filePath, "%s%s/%s.json", manager ? manager->folder.text : "alarms",
                        a->internal ? "/internal" : "", a->uuid.string) != 0) {
        wString_Dispose(&a->filePath), wString_Dispose(&a->path), wString_Dispose(&a->title);
        wString_Dispose(&a->description);
        WAllocator_Free(a);
        return -1;
    }
    // Results 2 and 3 leave the fields zero and the texts empty; no fresh file is written until
    // the first save.
    int r = wAlarm_Load(a);
    if (r < 0) {
        wAlarm_Dispose(a);
        return -2;
    }
    *out = a;
    return r;
}

void wAlarm_Work(wAlarm* a)
{
    // The condition must still be present when the delay ends. Raise clears the deadline, so a
    // delay fires once.
    if (a->blocked || a->deadline == 0 || Now() < a->deadline || a->state != 1 || a->active)
        return;
    Raise(a);
    wAlarm_Save(a);
}

// The owner's input; tell 0 records a condition that is gone without telling
// anyone (no event 0 or 2, and returnedNotified as it was).
static int ApplyState(wAlarm* a, uint8_t s, bool tell)
{
    // Any nonzero input counts as 1, so that 2 after 1 is not taken for a change.
    s = s ? 1 : 0;
    if (s == a->state)
        return 1;
    // Recorded even while blocked, since wAlarm_SetBlocked reads it on unblocking to decide
    // whether to raise.
    a->state = s;
    if (a->blocked)
        return 2;
    if (s) {
        wAlarm_SendUpdate(a, "STATE");
        // The condition came back before the alarm went idle: counted, not notified again. Inputs
        // 1, 0, 1, 0, 1 without signing leave the counter at 2.
        if (a->active)
            a->counter++;
        else if (a->delay == 0 || a->deadline != 0)
            Raise(a);
        else
            ArmDelay(a);
    } else {
        // Cancels a pending delay: with a delay of 30, a condition gone after 20 seconds never
        // raises.
        a->deadline = 0;
        if (a->signed_) {
            ToIdle(a);
            wAlarm_SendUpdate(a, "IDLE");
            if (tell)
                wAlarm_SetEvent(a, wAlarm_Event_Normal);
        } else if (a->active) {
            // Not signed yet, so the alarm stays active; wAlarm_SetSigned takes it to idle later.
            wAlarm_SendUpdate(a, "RETURNED");
            if (tell && !a->returnedNotified) {
                a->returnedNotified = 1;
                wAlarm_SetEvent(a, wAlarm_Event_Returned);
            }
        }
    }
    wAlarm_Save(a);
    return 0;
}

int wAlarm_SetState(wAlarm* a, uint8_t s) { return ApplyState(a, s, true); }

int wAlarm_SetFirstState(wAlarm* a, uint8_t s) { return ApplyState(a, s, false); }

int wAlarm_SetSigned(wAlarm* a, uint8_t v)
{
    v = v ? 1 : 0;
    if (v == a->signed_)
        return 1;
    if (v) {
        if (!a->active)
            return 2;
        a->signed_ = 1;
        wAlarm_SetEvent(a, wAlarm_Event_Signed);
        wAlarm_SendUpdate(a, "SIGNED");
        // The condition is already gone, so signing completes the alarm and event 0 follows event
        // 3. Otherwise it stays signed until ApplyState sees the condition go.
        if (!a->state) {
            ToIdle(a);
            wAlarm_SendUpdate(a, "IDLE");
            wAlarm_SetEvent(a, wAlarm_Event_Normal);
        }
    } else {
        a->signed_ = 0;
        wAlarm_SetEvent(a, wAlarm_Event_Unsigned);
        wAlarm_SendUpdate(a, "UNSIGNED");
    }
    wAlarm_Save(a);
    return 0;
}

int wAlarm_SetBlocked(wAlarm* a, uint8_t v)
{
    v = v ? 1 : 0;
    if (v == a->blocked)
        return 1;
    a->blocked = v;
    if (v) {
        wAlarm_SetEvent(a, wAlarm_Event_Blocked);
        wAlarm_SendUpdate(a, "BLOCKED");
        if (a->active) {
            wAlarm_SendUpdate(a, "IDLE");
            wAlarm_SetEvent(a, wAlarm_Event_Normal);
        }
        ToIdle(a);
        // With state at 0, a condition that persists counts only when the owner reports it again.
        // That report is recorded during the block and raises the alarm on unblocking.
        a->state = 0, a->deadline = 0;
    } else {
        wAlarm_SetEvent(a, wAlarm_Event_Unblocked);
        wAlarm_SendUpdate(a, "UNBLOCKED");
        if (a->state != 1) {
            ToIdle(a);
            a->deadline = 0;
            wAlarm_SendUpdate(a, "IDLE");
            wAlarm_SetEvent(a, wAlarm_Event_Normal);  // kept: the front end shows the unblock as a return to normal
        } else if (a->delay == 0 || a->deadline != 0) {
            Raise(a);
        } else {
            // The full delay starts at the unblocking, however long the condition has lasted.
            ArmDelay(a);
        }
    }
    wAlarm_Save(a);
    return 0;
}

int wAlarm_SetEvent(wAlarm* a, uint8_t event)
{
    // Keeps the index within wAlarm_Event_String.
    if (event > wAlarm_Event_Unblocked)
        return 0;
    char title[wAlarm_NOTIFICATION_MAX + 1];
    snprintf(title, sizeof title, "%s/%s: %s %s", Config("area"), Config("name"), a->title.text,
             wAlarm_Event_String[event]);
    // snprintf cuts by bytes and may split a letter of the title.
    CutWhole(title, wAlarm_NOTIFICATION_MAX);
    struct uuid id;
    char letters[6];
    // Rights_GetNext hands back the position for the next call, and null ends the loop. A failed
    // notification is only logged, so the remaining entries still get theirs.
    for (const char* at = Config("rights"); (at = Rights_GetNext(at, &id, letters));) {
        wrintf("Rights: %s (%s)\r\n", id.string, letters);
        if (letters[1] != 'R')
            continue;  // an entry without the read right hears nothing of the alarm
        int r = g_wAlarms_Outlet.notify ? g_wAlarms_Outlet.notify(id.bytes, title, a->description.text) : -1;
        wrintf("Auth_Client_SendNotification: %i\r\n", r);
    }
    return 0;
}

int wAlarm_SendUpdate(wAlarm* a, const char* function)
{
    if (a->manager && g_wAlarms_Outlet.update)
        g_wAlarms_Outlet.update(a->manager, a->uuid.string, function);
    return 0;
}

void wAlarm_IncommingUpdate(wAlarm* a, const char* f)
{
    wrintf("wAlarm_IncommingUpdate: %s\r\n", f);
    // Applies a reported change to the flags only: no notification goes out and no update is sent
    // in answer. The helper tells whether the flag changed; IDLE joins three calls with | because
    // || would stop at the first change and leave the rest set.
    auto set = [](uint8_t& flag, uint8_t v) {
        bool changed = flag != v;
        flag = v;
        return changed;
    };
    bool changed = false;
    if (strcmp(f, "STATE") == 0)
        changed = set(a->state, 1);
    else if (strcmp(f, "ALARMING") == 0)
        changed = set(a->active, 1);
    else if (strcmp(f, "IDLE") == 0)
        changed = (set(a->active, 0) | set(a->state, 0) | set(a->signed_, 0)) != 0;
    else if (strcmp(f, "RETURNED") == 0)
        changed = set(a->state, 0);
    else if (strcmp(f, "SIGNED") == 0)
        changed = set(a->signed_, 1);
    else if (strcmp(f, "UNSIGNED") == 0)
        changed = set(a->signed_, 0);
    else if (strcmp(f, "BLOCKED") == 0)
        changed = set(a->blocked, 1);
    else if (strcmp(f, "UNBLOCKED") == 0)
        changed = set(a->blocked, 0);
    if (changed)
        wAlarm_Save(a);
}

int wAlarm_Format(const wAlarm* a, wString* out)
{
    wString_Clear(out);
    // The member names must match those wAlarm_Read asks for, and it refuses a file with another
    // version. The deadline and the notified marks are not written, so they start at zero after a
    // restart.
    int r = wString_sprintf(out, "{\r\n\t\"version\":%u,\r\n\t\"priority\":%u,\r\n\t\"path\":\"", wAlarm_VERSION,
                            unsigned(a->priority));
    r |= wAlarm_AppendEscaped(out, a->path.text);
    r |= wString_Put(out, "\",\r\n\t\"title\":\"");
    r |= wAlarm_AppendEscaped(out, a->title.text);
    r |= wString_Put(out, "\",\r\n\t\"description\":\"");
    r |= wAlarm_AppendEscaped(out, a->description.text);
    auto b = [](uint8_t v) { return v ? "true" : "false"; };
    r |= wString_sprintf(out,
                         "\",\r\n\t\"delay\":%u,\r\n\t\"active\":%s,\r\n\t\"state\":%s,\r\n\t\"signed\":%s,\r\n\t"
                         "\"blocked\":%s,\r\n\t\"counter\":%u\r\n}",
                         a->delay, b(a->active), b(a->state), b(a->signed_), b(a->blocked), a->counter);
    return r == 0 ? 0 : -1;
}

int wAlarm_Save(wAlarm* a)
{
    wString text;
    if (wString_Initialize(&text, 256) != 0)
        return -1;
    // A text that ran out of memory is not written, so the previous file stays.
    int r = wAlarm_Format(a, &text);
    if (r == 0)
        r = wString_SaveToFile(&text, a->filePath.text, wAlarm_WRITE_BUDGET_S);
    wString_Dispose(&text);
    return r;
}

void wAlarm_Dispose(wAlarm* a)
{
    if (!a)
        return;
    // Logged first, while the title still exists. The manager is not told of the disposal.
    wrintf("wAlarm_Dispose(%s);\r\n", a->title.text ? a->title.text : "");
    wString_Dispose(&a->filePath);
    wString_Dispose(&a->path);
    wString_Dispose(&a->title);
    wString_Dispose(&a->description);
    WAllocator_Free(a);
}
