#pragma once
// Watches the allocation tracker's stack records every 5 s and reports the
// ones whose outstanding allocations keep rising, with a severity from the
// time left until a fixed memory budget would be used up.
#include <cstdint>

constexpr uint64_t LEAKMONITOR_INTERVAL_MS = 5000;
constexpr int LEAKMONITOR_STREAK = 4;  // a streak above this is a leak
constexpr uint64_t LEAKMONITOR_FREE_MEMORY = 1048576;
constexpr uint64_t LEAKMONITOR_RESERVE = 65536;
constexpr float LEAKMONITOR_SEVERITY_SCALE = 12000.0f;
constexpr uint64_t LEAKMONITOR_NOTIFY_SPACING_MS = 60000;
constexpr int LEAKMONITOR_SEVERITY_STEP = 9;  // a change above this is notified again

enum LeakMonitor_State : int32_t {
    LeakMonitor_State_Idle = 0,
    LeakMonitor_State_Confirmed = 1,  // leaking, no severity yet
    LeakMonitor_State_Flagged = 2,    // leaking and notified
};
inline constexpr const char* LeakMonitor_State_STR[] = {"IDLE", "CONFIRMED", "FLAGGED"};
static_assert(sizeof LeakMonitor_State_STR / sizeof *LeakMonitor_State_STR == LeakMonitor_State_Flagged + 1);

struct LeakMonitor_Entry {
    uint32_t hash;  // 0 free
    int32_t last_outstanding;
    uint64_t last_bytes;
    int32_t streak;
    float rate;  // bytes per second, smoothed
    uint8_t severity;
    uint8_t notified_severity;
    int32_t state;  // LeakMonitor_State
    uint64_t last_notification;
};

struct LeakMonitor_Notification {
    uint32_t hash;
    uint8_t severity;
    int32_t outstanding;
    float rate;
    uint32_t seconds_to_exhaustion;
    const uint32_t* pcs;          // masked, shared by all notifications
    const uint32_t* frame_words;  // the record's, in place
    int32_t depth;
    const char* task;
};

struct LeakMonitor_Summary {
    uint32_t leakers;
    int32_t total_outstanding;
    float combined_rate;
    uint32_t combined_seconds;
    uint8_t combined_severity;
    uint8_t max_severity;
    uint64_t free_memory;
};

using LeakMonitor_Callback = void (*)(const LeakMonitor_Notification* notification);

void LeakMonitor_Init(LeakMonitor_Callback callback);
void LeakMonitor_Work(uint64_t now_ms);
void LeakMonitor_Pause();
void LeakMonitor_Resume();
uint8_t LeakMonitor_GetMaxSeverity();
void LeakMonitor_GetSummary(LeakMonitor_Summary* summary);
void LeakMonitor_DumpActive();
void LeakMonitor_Dispose();
const LeakMonitor_Entry* LeakMonitor_GetEntries();  // 2048, entry i watching stack record i
