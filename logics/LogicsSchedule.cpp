// AdvancedSchedule: one weekly schedule of the store in an application. The
// block opens it by its "UUID" (its own block uuid when that is empty or no
// uuid, so the schedule's file is found again at the next start), passes
// "Disabled" on and copies the schedule's state to its outputs each pulse.
// The schedule belongs to the store; the block unloads it when it goes.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/UUID.h"
#include "Libs/wString.h"
#include "logics/LogicsApp.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"
#include "schedules/wScheduleV2.h"
#include "schedules/wScheduleV2Item.h"
#include "schedules/wSchedulesV2.h"

// The port and constant tables below reach these fields by offset, so a field's type must agree
// with its row: uint8_t for BOOL, double for DEC, wString for STRING.
struct AdvancedScheduleBlock {
    LogicsBlock* block;
    uint8_t* disabledIn;
    uint8_t active;
    double value;
    double timeToNext;
    double timeToEnd;
    double nextStart;
    double nextEnd;
    wString nextTitle;
    double nextOutput;
    uint8_t output[wScheduleV2_Outputs];
    char uuidText[37];  // lower case
    double maxLength;   // kept
    uint8_t valueEnabled;
    const char* valueUnit;
    double valueMin;
    double valueMax;
    // One fixed-size row per output, passed to the store as a single flat block.
    char titles[wScheduleV2_Outputs][wScheduleV2_TitleSize];
    // Null until a call of Work has opened it; the store owns the object.
    wScheduleV2* schedule;
    // Set when opening fails; Work then does nothing for the rest of the block's life.
    uint8_t failed;
};

// The outputs when no item lies ahead: times are -1, which keeps them apart from a real 0 seconds,
// and everything else is 0 or empty. The title is cleared only if it holds text, so repeated calls
// do not rewrite it.
static void NoItem(AdvancedScheduleBlock* b)
{
    b->active = 0;
    b->value = b->nextOutput = 0;
    b->timeToNext = b->timeToEnd = b->nextStart = b->nextEnd = -1;
    if (b->nextTitle.length)
        Logics_SetText(&b->nextTitle, "", 0);
    memset(b->output, 0, sizeof b->output);
}

// Collects the titles and the uuid that Work needs to open the schedule, so it has to run before
// Work. It opens nothing itself.
static int AdvancedScheduleInit(void* instance)
{
    auto* b = (AdvancedScheduleBlock*)instance;
    for (int i = 0; i < wScheduleV2_Outputs; i++) {
        char key[16];
        snprintf(key, sizeof key, "Output%i", i + 1);
        const char* title = nullptr;
        // An output without a title constant keeps its row as it is.
        if (!LogicsBlock_GetConstant_STRING(b->block, key, &title) || !title)
            continue;
        // The limit leaves the last byte of the row for the terminator, which memcpy does not
        // write.
        size_t n = wScheduleV2_TitleLength(title, wScheduleV2_TitleSize - 1);
        memcpy(b->titles[i], title, n);
        wrintf(">Output%i = \"%s\"\r\n", i + 1, b->titles[i]);
    }
    const char* id = "";
    LogicsBlock_GetConstant_STRING(b->block, "UUID", &id);
    uuid parsed;
    // The constant is used only if it both validates and parses; an empty or malformed one selects
    // the block's own uuid.
    const uuid& use = id && uuid_Validate(id) && uuid_Parse(&parsed, id) == 0 ? parsed : b->block->id_uuid;
    memcpy(b->uuidText, use.string, sizeof b->uuidText);  // uuid texts are lower case
    return 0;
}

// Start-up is spread over several calls, each ending in a return. If the store does not exist yet,
// the first call creates it, the next opens the schedule and the one after that fills the outputs.
static void AdvancedScheduleWork(void* instance, double, int32_t)
{
    auto* b = (AdvancedScheduleBlock*)instance;
    if (b->failed)
        return;
    if (!b->schedule) {
        // If the store is still missing at the next call, creation is tried again.
        if (!g_wSchedulesV2) {
            wSchedulesV2_InitializeGlobal();
            return;
        }
        const char* name = "NoName";
        LogicsBlock_GetConstant_STRING(b->block, "Name", &name);
        const char* app = b->block->app ? LogicsApp_GetFullName(b->block->app) : "";
        wString full;
        // Running out of memory here does not set failed, so the next call retries.
        if (wString_Initialize(&full, 64) != 0)
            return;
        // An application's full name "A" and the block name "B" give "A/B"; with an empty name the
        // schedule is called just "A".
        if (name && *name)
            wString_sprintf(&full, "%s/%s", app, name);
        else
            wString_Set(&full, app);
        wScheduleV2* s = nullptr;
        int r = wSchedulesV2_OpenOrCreate(g_wSchedulesV2, b->uuidText, full.text, &b->titles[0][0], &s);
        wString_Dispose(&full);
        if (r == 0)
            b->schedule = s;
        else {
            wrintf("Failed to initialize new wSchedulesV2! Errorcode: %i\r\n", r);
            // Opening is not retried, which also keeps the message from being printed on every
            // call.
            b->failed = 1;
        }
        return;
    }
    wScheduleV2* s = b->schedule;
    // With nothing wired the schedule keeps its own disabled flag.
    if (b->disabledIn)
        s->disabled = *b->disabledIn;
    // nextItem is dereferenced below, so both conditions must hold before going on.
    if (!s->hasNext || !s->nextItem)
        return NoItem(b);
    const wScheduleV2Item* item = s->nextItem;
    b->active = s->active;
    b->timeToNext = double(s->secondsToStart);
    b->timeToEnd = double(s->secondsToEnd);
    b->nextStart = double(item->start.epoch);
    b->nextEnd = double(item->end.epoch);
    // The text is replaced only when it differs, not on every call.
    if (wString_Compare(&b->nextTitle, item->title.text) != 0)
        Logics_SetText(&b->nextTitle, item->title.text, item->title.length);
    for (int i = 0; i < wScheduleV2_Outputs; i++)
        b->output[i] = (s->outputMask >> i) & 1;
    // The item's value counts only while the schedule is active and the item has its value
    // enabled; otherwise the output is 0.
    b->value = s->active && item->valueEnabled ? item->value : 0;
    b->nextOutput = 0;
    // Finds the first of the item's output titles that the schedule knows and reports its number
    // from 1: a match with outputs[2] gives 3, no match leaves 0. The break leaves only the inner
    // loop; the nextOutput test ends the outer one. Untitled outputs are skipped so that an empty
    // list entry cannot match them.
    for (LinkedListNode* n = item->outputs.head; n && b->nextOutput == 0; n = n->next)
        for (int i = 0; i < wScheduleV2_Outputs; i++)
            if (s->outputs[i].title[0] && strcmp(s->outputs[i].title, (const char*)n->item) == 0) {
                b->nextOutput = i + 1;
                break;
            }
}

// Takes the schedule out of the store. If the store is already gone, the pointer is only dropped,
// since the schedule was never the block's to free.
static void AdvancedScheduleDispose(void* instance)
{
    auto* b = (AdvancedScheduleBlock*)instance;
    if (b->schedule && g_wSchedulesV2)
        wSchedulesV2_RemoveSchedule(g_wSchedulesV2, b->schedule);
    b->schedule = nullptr;
}

// Ties each port name to a field. Disabled is the one input, so its field is a pointer to the
// source; the outputs are the values themselves.
static constexpr LogicsPortRow s_AdvancedSchedulePorts[] = {
    {"BOOL", "Disabled", LogicsPort_In, offsetof(AdvancedScheduleBlock, disabledIn)},
    {"BOOL", "Active", LogicsPort_Out, offsetof(AdvancedScheduleBlock, active)},
    {"DEC", "Value", LogicsPort_Out, offsetof(AdvancedScheduleBlock, value)},
    {"DEC", "TimeToNext", LogicsPort_Out, offsetof(AdvancedScheduleBlock, timeToNext)},
    {"DEC", "TimeToEnd", LogicsPort_Out, offsetof(AdvancedScheduleBlock, timeToEnd)},
    {"DEC", "NextStart", LogicsPort_Out, offsetof(AdvancedScheduleBlock, nextStart)},
    {"DEC", "NextEnd", LogicsPort_Out, offsetof(AdvancedScheduleBlock, nextEnd)},
    {"STRING", "NextTitle", LogicsPort_Out, offsetof(AdvancedScheduleBlock, nextTitle)},
    {"DEC", "NextOutput", LogicsPort_Out, offsetof(AdvancedScheduleBlock, nextOutput)},
    {"BOOL", "Output%i", LogicsPort_Out, offsetof(AdvancedScheduleBlock, output), 1, 8, 1},
};
// These are the block's own constants; the valueEnabled that Work tests is the item's, not this
// one.
static constexpr LogicsConstRow s_AdvancedScheduleConstants[] = {
    {"MaxLength", LogicsConst_WLDEC, offsetof(AdvancedScheduleBlock, maxLength)},
    {"ValueEnabled", LogicsConst_BOOL, offsetof(AdvancedScheduleBlock, valueEnabled)},
    {"ValueUnit", LogicsConst_STRING, offsetof(AdvancedScheduleBlock, valueUnit)},
    {"ValueMin", LogicsConst_WLDEC, offsetof(AdvancedScheduleBlock, valueMin)},
    {"ValueMax", LogicsConst_WLDEC, offsetof(AdvancedScheduleBlock, valueMax)},
};
// Brings the size, both tables and the three callbacks together; the size must be that of the
// struct the offsets were taken from.
static constexpr LogicsTypeDesc s_AdvancedSchedule{
    801, "AdvancedSchedule",   sizeof(AdvancedScheduleBlock), s_AdvancedSchedulePorts, s_AdvancedScheduleConstants, {},
    1,   AdvancedScheduleWork, AdvancedScheduleInit,          AdvancedScheduleDispose};
LOGICS_BLOCK_TYPE(AdvancedSchedule, s_AdvancedSchedule)
