#pragma once
// Wall and monotonic clocks. Every time stamp reads the wall clock, every
// task time, time-out and deadline the monotonic clock.
#include <cstdint>
#include <ctime>
#include <sys/time.h>

extern uint32_t g_SystemTime_LastTime;
extern uint64_t g_SystemTimeMS_LastTime;
extern uint64_t g_SystemMonotonicMS_LastTime;
extern uint8_t g_SystemTimeMS_IsSet;
extern uint8_t g_SystemTimeMS_Changed;
extern int32_t g_VC_PlaceHolder_Value_INT;

// Where the clocks come from. The system's by default; tests put a fake
// clock here so that nothing ever sets the machine's real clock.
struct SystemClock_Source {
    int (*read)(clockid_t clock, struct timespec* ts);
    int (*set)(const struct timeval* tv);
};
void SystemClock_SetSource(const SystemClock_Source* source);  // NULL: the system's clocks
const SystemClock_Source* SystemClock_GetSource();

uint64_t SystemTimeMS(uint64_t* out);
uint32_t SystemTime();
uint64_t SystemMonotonicMS(uint64_t* out);
uint64_t SystemMonotonic();
uint64_t SystemMonotonicUS();             // monotonic microseconds, for pacing loops
int SetSystemTimeMS(const uint64_t* ms);  // 1 no change, 0 set, -1 refused
uint64_t abs_uint64(uint64_t a, uint64_t b);

void g_VC_PlaceHolder_Function_VOID();
uint8_t g_VC_PlaceHolder_Function_CHAR(const uint8_t* data, int length);
int g_VC_PlaceHolder_Function_INT(...);
