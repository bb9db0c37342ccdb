#pragma once
// The spot-price feed: the electricity prices of one price area in a
// time series of 15-minute slots ("cdb/<id>.cdb", öre per kWh), fetched over
// HTTPS each day at 16:15 local, with statistics (present price; minimum,
// maximum, mid and average of today, of the span ahead and of the month)
// refreshed every whole minute for the spot-price blocks. g_Spotprice lives
// from the first attached block to the last detach; it owns its two tasks and
// the series. A fetch still under way when it goes has its reply dropped.
#include <cstdint>

#include "Libs/DateTimeMS.h"
#include "Libs/LinkedList.h"

struct ChronoDB;
struct StateMachineTask;
struct SimpleHTTPClient;
struct ComMessage;
struct json_t;

inline constexpr char SPOTPRICE_DB_ID[] = "7fbc3e1b-9d57-4d80-913b-83b6bc444069";
inline constexpr char SPOTPRICE_UNIT[] = "öre/kWh";  // 8 bytes in UTF-8
inline constexpr char SPOTPRICE_PATH[] = "/spotprice/%i/%02d_%02d_SE%i.json";
constexpr uint64_t SPOTPRICE_INTERVAL_MS = 900000;
constexpr uint64_t SPOTPRICE_START_MS = 1761955200000ull;  // 2025-11-01 00:00:00 UTC
constexpr uint16_t SPOTPRICE_PORT = 8182;                  // unless the host setting names one
constexpr uint64_t SPOTPRICE_FIRST_SUSPEND_MS = 10000;
constexpr uint64_t SPOTPRICE_FETCH_TIMEOUT_MS = 15000;
constexpr uint64_t SPOTPRICE_ZONE_RETRY_MS = 1000;  // while the core has not applied the time zone
constexpr uint32_t SPOTPRICE_REPLY_MAX = 1u << 20;  // a day's file is some 10 KB
constexpr int SPOTPRICE_POLL_HOUR = 16, SPOTPRICE_POLL_MINUTE = 15;
constexpr float SPOTPRICE_NO_MIN = 9999999.0f, SPOTPRICE_NO_MAX = -9999999.0f;
constexpr int SPOTPRICE_FETCHES = 4;  // under way at once

struct SpotpriceStats {
    float min;           // öre/kWh
    DateTimeMS minTime;  // start of the slot holding the minimum
    float max;
    DateTimeMS maxTime;
    float mid;      // (max - min) / 2 + min
    float average;  // NaN when no slot holds a price
};

struct SpotpriceValue {
    float value;      // 0 without a price
    DateTimeMS time;  // start of the slot
    uint8_t flags;    // bit 0 has a price, bit 1 chosen (the caller's)
};
constexpr uint8_t SPOTPRICE_HAS_PRICE = 1, SPOTPRICE_CHOSEN = 2;

struct Spotprice_Fetch {
    uint32_t ticket;  // names the request to its reply; 0 free
    uint64_t day;     // UTC midnight of the fetched day, epoch ms
};

struct Spotprice {
    LinkedList blocks;             // attached blocks, not owned
    StateMachineTask* pollTask;    // "Spotprice"/"Polling"
    StateMachineTask* updateTask;  // "Spotprice"/"Update"
    ChronoDB* database;            // NULL: none could be opened
    float current;                 // price of the present slot
    SpotpriceStats today, ahead, month;
    int32_t area;  // 1 to 4; 0 before the first update pass
    Spotprice_Fetch fetches[SPOTPRICE_FETCHES];
    uint8_t hostNoted;  // "not configured" printed once
};

extern Spotprice* g_Spotprice;

int Spotprice_InitializeGlobal(void* block);  // 0, -1 NULL block, -2 feed not created
void Spotprice_DisposeGlobal(void* block);
int Spotprice_InitializePtr(Spotprice** feed);  // 0, -1 no memory, -2 set-up failed
int Spotprice_Initialize(Spotprice* feed);      // 0
void Spotprice_Dispose(Spotprice* feed);
void Spotprice_DisposePtr(Spotprice** feed);
// 1 opened, 0 created, -1 not opened, -2 not created, -3 not created again after a reset
int Spotprice_CreateDatabase(Spotprice* feed);
void Spotprice_Work(StateMachineTask* task, uint64_t now);
void Spotprice_Update(Spotprice* feed);
// 0 (also when nothing was started: no host configured, or the request could not start); -1 area not 1 to 4
int SpotpriceServer_Poll(Spotprice* feed, const DateTimeMS* day);
void Spotprice_Callback(void* ticket, int result, SimpleHTTPClient* client);
// One reply body into the series for the fetched day (UTC midnight): the number of prices stored.
int Spotprice_Ingest(Spotprice* feed, const char* body, size_t length, uint64_t day);
// "time_start" into epoch ms: "YYYY-MM-DDTHH:MM:SS", optional fraction, then "Z", "±hh:mm",
// "±hhmm", "±hh" or nothing (UTC). 0, -1 not a time.
int Spotprice_ParseTime(const char* text, uint64_t* ms);
int SpotpriceServer_GetValue(Spotprice* feed, const DateTimeMS* time, float* price);  // 0, -1 no price, -2 no database
int SpotpriceServer_Getvalues(Spotprice* feed, const DateTimeMS* from, SpotpriceValue* items, int n);  // 0, -1
void SpotpriceServer_Sortvalues(SpotpriceValue* items, int n, int byTime, int descending);
// 0, -1 no price in the span (out written) or no database (out untouched); from NULL: the present local hour
int SpotpriceServer_GetSpanStats(Spotprice* feed, const DateTimeMS* from, const DateTimeMS* to, SpotpriceStats* out);
int Spotprice_JSONMessageReceived(void* user, ComMessage* message, json_t* params, json_t** data, uint64_t now);
// No price in the span: the markers (or a NaN average) stand in the record.
bool SpotpriceStats_Empty(const SpotpriceStats* s);
