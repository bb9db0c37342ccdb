#include "core/LeakMonitor.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/WAllocator.h"

static LeakMonitor_Entry g_monitor_list[LEAKTRACKER_MAX_STACKS];
static LeakTracker_Stack* g_monitor = nullptr;
static LeakMonitor_Callback g_callback = nullptr;
static int g_mon_active = 0;
static int g_mon_paused = 0;
static uint64_t g_lm_next = 0;
static uint32_t s_pcs[LEAKTRACKER_BT_DEPTH];

static constexpr uint64_t kUsable =
    LEAKMONITOR_FREE_MEMORY > LEAKMONITOR_RESERVE ? LEAKMONITOR_FREE_MEMORY - LEAKMONITOR_RESERVE : 0;

static uint32_t MaskPC(uint32_t pc) { return (pc & 0x3FFFFFFFu) | 0x40000000u; }

static uint8_t lm_clamp(double v) { return v < 1 ? 1 : v > 100 ? 100 : (uint8_t)v; }

static uint8_t SeverityOf(float rate, uint32_t* seconds_out)
{
    *seconds_out = 0;
    if (kUsable == 0)
        return 100;
    if (rate <= 0)
        return 1;
    uint32_t seconds = (uint32_t)((double)kUsable / rate);
    *seconds_out = seconds;
    return seconds == 0 ? 100 : lm_clamp((double)(uint32_t)(LEAKMONITOR_SEVERITY_SCALE / seconds));
}

void LeakMonitor_Init(LeakMonitor_Callback callback)
{
    g_callback = callback;
    memset(g_monitor_list, 0, sizeof g_monitor_list);
    g_mon_paused = 0;
    g_mon_active = 1;
    g_lm_next = 0;
    wrintf("[LeakMonitor] Initialized (interval=%ds, streak=%d, OTA=%ds, reserve=%u)\n", 5, 5, 120, 65536u);
}

static void lm_send_notification(LeakMonitor_Entry* e, const LeakTracker_Stack* r, uint64_t now)
{
    if (!g_callback)
        return;
    for (int i = 0; i < LEAKTRACKER_BT_DEPTH; i++)
        s_pcs[i] = MaskPC(r->pc[i]);
    LeakMonitor_Notification n = {};
    n.hash = r->hash;
    n.severity = e->severity;
    n.outstanding = r->outstanding;
    n.rate = e->rate;
    n.seconds_to_exhaustion = e->rate > 0 && kUsable ? (uint32_t)((double)kUsable / e->rate) : 0;
    n.pcs = s_pcs;
    n.frame_words = r->frame_word;
    n.depth = r->depth;
    n.task = r->task_name;
    e->last_notification = now;
    e->notified_severity = e->severity;
    g_callback(&n);
}

static void lm_process_entry(LeakMonitor_Entry* e, const LeakTracker_Stack* r, uint64_t now)
{
    int32_t count = r->outstanding;
    uint64_t bytes = r->outstanding_bytes;
    e->streak = count - e->last_outstanding > 0 ? e->streak + 1 : (e->streak - 2 < 0 ? 0 : e->streak - 2);
    bool leaking = e->streak > LEAKMONITOR_STREAK;
    if (leaking) {
        float per_second = (float)(bytes > e->last_bytes ? bytes - e->last_bytes : 0) / 5.0f;
        e->rate = per_second > 0 ? 0.3f * per_second + 0.7f * e->rate : 0.5f * e->rate;
        uint32_t seconds;
        e->severity = SeverityOf(e->rate, &seconds);
    } else {
        e->rate = 0.5f * e->rate;
        e->severity = 0;
    }
    bool due = now - e->last_notification >= LEAKMONITOR_NOTIFY_SPACING_MS;
    switch (e->state) {
    case LeakMonitor_State_Idle:
        if (leaking)
            e->state = e->severity > 0 ? LeakMonitor_State_Flagged : LeakMonitor_State_Confirmed;
        if (e->state == LeakMonitor_State_Flagged)
            lm_send_notification(e, r, now);
        break;
    case LeakMonitor_State_Confirmed:
        if (!leaking)
            e->state = LeakMonitor_State_Idle;
        else if (e->severity > 0) {
            e->state = LeakMonitor_State_Flagged;
            lm_send_notification(e, r, now);
        }
        break;
    case LeakMonitor_State_Flagged:
        if (!leaking) {
            e->state = LeakMonitor_State_Idle;
            e->severity = 0;
            lm_send_notification(e, r, now);
        } else if (due && (e->severity > e->notified_severity
                               ? e->severity - e->notified_severity
                               : e->notified_severity - e->severity) > LEAKMONITOR_SEVERITY_STEP) {
            lm_send_notification(e, r, now);
        }
        break;
    }
    e->last_outstanding = count;
    e->last_bytes = bytes;
}

static void lm_sample_tick(uint64_t now)
{
    if (!LeakTracker_IsInitialized())
        return;
    g_monitor = LeakTracker_GetStacks();
    for (int i = 0; i < LEAKTRACKER_MAX_STACKS; i++) {
        const LeakTracker_Stack* r = &g_monitor[i];
        LeakMonitor_Entry* e = &g_monitor_list[i];
        if (r->hash == 0) {
            if (e->hash)
                *e = {};
        } else if (r->hash == e->hash) {
            lm_process_entry(e, r, now);
        } else {
            *e = {};
            e->hash = r->hash;
            e->last_outstanding = r->outstanding;
            e->last_bytes = r->outstanding_bytes;
        }
    }
}

void LeakMonitor_Work(uint64_t now)
{
    if (!g_mon_active || g_mon_paused || now < g_lm_next)
        return;
    g_lm_next = now + LEAKMONITOR_INTERVAL_MS;
    lm_sample_tick(now);
}

void LeakMonitor_Pause() { g_mon_paused = 1; }
void LeakMonitor_Resume() { g_mon_paused = 0; }
const LeakMonitor_Entry* LeakMonitor_GetEntries() { return g_monitor_list; }

uint8_t LeakMonitor_GetMaxSeverity()
{
    uint8_t max = 0;
    if (g_mon_active)
        for (const LeakMonitor_Entry& e : g_monitor_list)
            max = e.severity > max ? e.severity : max;
    return max;
}

void LeakMonitor_GetSummary(LeakMonitor_Summary* s)
{
    *s = {};
    if (!g_mon_active)
        return;
    for (const LeakMonitor_Entry& e : g_monitor_list) {
        if (e.state == LeakMonitor_State_Idle || !e.severity)
            continue;
        s->leakers++;
        s->total_outstanding += e.last_outstanding;
        s->combined_rate += e.rate;
        if (e.severity > s->max_severity)
            s->max_severity = e.severity;
    }
    s->free_memory = LEAKMONITOR_FREE_MEMORY;
    if (s->combined_rate > 0 && kUsable) {
        s->combined_seconds = (uint32_t)((double)kUsable / s->combined_rate);
        s->combined_severity = s->combined_seconds == 0
                                   ? 100
                                   : lm_clamp((double)(uint32_t)(LEAKMONITOR_SEVERITY_SCALE / s->combined_seconds));
    } else if (!kUsable && s->leakers) {
        s->combined_seconds = 0;
        s->combined_severity = 100;
    }
}

void LeakMonitor_DumpActive()
{
    if (!g_mon_active) {
        wrintf("[LeakMonitor] Not active\n");
        return;
    }
    wrintf("\n[LeakMonitor] ── Active confirmed leaks ──\n");
    int printed = 0;
    const LeakTracker_Stack* stacks = LeakTracker_GetStacks();
    for (int i = 0; i < LEAKTRACKER_MAX_STACKS; i++) {
        const LeakMonitor_Entry& e = g_monitor_list[i];
        if (e.state == LeakMonitor_State_Idle || !e.severity)
            continue;
        printed++;
        wrintf("\n  [%d] hash=0x%08x  severity=%u  outstanding=%d  rate=%.1f B/s  streak=%d", i, e.hash, e.severity,
               e.last_outstanding, e.rate, e.streak);
        if (e.rate > 0)
            wrintf("  oom_in=%ds", (int)((double)kUsable / e.rate));
        const bool known = e.state >= LeakMonitor_State_Idle && e.state <= LeakMonitor_State_Flagged;
        wrintf("  state=%s", known ? LeakMonitor_State_STR[e.state] : "?");
        if (stacks[i].hash == e.hash && stacks[i].depth > 0) {
            wrintf("\n    Backtrace:");
            for (int f = 0; f < stacks[i].depth; f++)
                wrintf(" 0x%08x:0x%08x", MaskPC(stacks[i].pc[f]), stacks[i].frame_word[f]);
        }
        wrintf("\n");
    }
    if (!printed) {
        wrintf("  (none)\n");
        return;
    }
    LeakMonitor_Summary s;
    LeakMonitor_GetSummary(&s);
    wrintf("\n  ── Summary ──\n");
    wrintf("  Confirmed leakers:    %d\n", (int)s.leakers);
    wrintf("  Total outstanding:    %d\n", s.total_outstanding);
    wrintf("  Combined rate:        %.1f B/s\n", s.combined_rate);
    wrintf("  Combined OOM in:      %us\n", s.combined_seconds);
    wrintf("  Combined severity:    %u\n", s.combined_severity);
    wrintf("  Max single severity:  %u\n", s.max_severity);
    wrintf("  Free heap:            %u\n", (unsigned)s.free_memory);
}

void LeakMonitor_Dispose()
{
    if (!g_mon_active)
        return;
    wrintf("[LeakMonitor] Final state:\n");
    LeakMonitor_DumpActive();
    g_mon_active = 0;
    g_callback = nullptr;
    wrintf("[LeakMonitor] Disposed\n");
}
