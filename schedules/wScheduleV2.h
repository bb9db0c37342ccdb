#pragma once
// One weekly schedule: a named list of items with eight named outputs, kept
// in "<folder>/<uuid>.json" with an append-only events log beside it. The
// store works it once a second: items compute their occurrences, active items
// raise the outputs naming their titles (OR), ended items leave list and file,
// and one "next" item is reported. The schedule owns its items; the store owns it.
#include <cstddef>
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/UUID.h"
#include "Libs/wString.h"

struct _json_value;
struct wSchedulesV2;
struct wScheduleV2Item;

constexpr int wScheduleV2_Outputs = 8;
constexpr int wScheduleV2_TitleSize = 33;             // 32 characters and the terminator
constexpr int wScheduleV2_ItemsMax = 1024;            // items a schedule holds
constexpr uint32_t wScheduleV2_EventsMax = 1u << 20;  // the events log rolls over to ".events.1" here

constexpr const char* wScheduleV2_EventStr[] = {"unknown",         "itemAdded", "itemEdited",  "itemActivated",
                                                "itemUnactivated", "itemEnded", "itemDeleted", nullptr};
constexpr const char* wScheduleV2Item_ArchiveReasonStr[] = {"deleted", "ended", nullptr};

struct wScheduleV2_Output {
    uint8_t active;
    char title[wScheduleV2_TitleSize];  // empty names nothing
};

struct wScheduleV2 {
    wSchedulesV2* store;  // its folder and relay channel
    struct uuid uuid;
    wString filePath;  // "<folder>/<uuid>.json"
    wString name;
    uint8_t valueEnabled;  // "value": kept for the front end only
    wString valueUnit;
    double valueMax;
    double valueMin;
    LinkedList items;   // wScheduleV2Item, in file order
    uint8_t needSave;   // the file is written at the end of the next step
    uint8_t disabled;   // written by the opener
    uint64_t nextWork;  // monotonic ms of the next step; 0 not armed
    uint8_t hasNext;
    uint8_t active;  // now lies inside nextItem's period
    wScheduleV2Item* nextItem;
    int64_t secondsToStart;  // -1 without nextItem
    int64_t secondsToEnd;
    uint8_t outputMask;  // bit i: output i + 1 active
    wScheduleV2_Output outputs[wScheduleV2_Outputs];
};

// The bytes of text kept in at most max bytes, cut before a broken UTF-8 character.
size_t wScheduleV2_TitleLength(const char* text, size_t max);
// titles: eight packed 33-byte texts, or NULL. 0, -1 no memory, -2 the existing file is unusable (left untouched)
int wScheduleV2_Initialize(wSchedulesV2* store, const char* uuidText, const char* name, const char* titles,
                           wScheduleV2** out);
void wScheduleV2_Work(wScheduleV2* schedule, uint64_t now);
// 0, 1 the uuid is already listed (that item handed out), -1 the item is refused, -2 the list is full
int wScheduleV2_CreateItem(wScheduleV2* schedule, const _json_value* json, wScheduleV2Item** out, int loading);
int wScheduleV2_AppendItem(wScheduleV2* schedule, wScheduleV2Item* item, int loading);  // 0, -1 full or no memory
int wScheduleV2_RemoveItem(wScheduleV2* schedule, wScheduleV2Item* item, int silent);   // 0; the item is not disposed
int wScheduleV2_ArchiveItem(wScheduleV2* schedule, wScheduleV2Item* item, int reason);  // 0: the caller removes it
int wScheduleV2_GetItem(wScheduleV2* schedule, const char* uuidText,
                        wScheduleV2Item** out);                                           // 0, 1 none (case ignored)
void wScheduleV2_SetOutputName(wScheduleV2* schedule, const char* title, uint8_t value);  // title NULL: every output
int wScheduleV2_GetData(const wScheduleV2* schedule, int includeItems, wString* text);    // 0, -1 no memory
int wScheduleV2_SetData(wScheduleV2* schedule,
                        const _json_value* json);  // 0 changed and written, 1 unchanged, -2 version, -3 write failed
int wScheduleV2_Save(wScheduleV2* schedule);       // 0, -1 no string, -2 building failed, -3 writing failed
// 0, 1 the file must be rewritten, -1 missing or empty, -2 unreadable, not JSON or a newer version
int wScheduleV2_Load(wScheduleV2* schedule);
int wScheduleV2_Read(wScheduleV2* schedule, const _json_value* json, int loading);    // 0, 1 rewrite, -2 newer version
int wScheduleV2_WriteEvent(wScheduleV2* schedule, wScheduleV2Item* item, int event);  // wString_AppendToFile's result
void wScheduleV2_Announce(wScheduleV2* schedule);
void wScheduleV2_Dispose(wScheduleV2* schedule);
