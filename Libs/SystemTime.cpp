/*
 * Reads the wall and monotonic clocks through one replaceable source and converts each timespec to
 * milliseconds, seconds or microseconds. The wall readers keep their last value in globals and
 * print a warning when a new reading is smaller, yet still return the new one. Setting the clock
 * takes a wall reading first, so it also moves the remembered value.
 */
#include "Libs/SystemTime.h"

#include <cstdio>

uint32_t g_SystemTime_LastTime = 0;
uint64_t g_SystemTimeMS_LastTime = 0;
uint64_t g_SystemMonotonicMS_LastTime = 0;
uint8_t g_SystemTimeMS_IsSet = 0;
uint8_t g_SystemTimeMS_Changed = 0;
int32_t g_VC_PlaceHolder_Value_INT = 0;

static const SystemClock_Source s_SystemClock = {clock_gettime,
                                                 [](const struct timeval* tv) { return settimeofday(tv, nullptr); }};
static const SystemClock_Source* s_Source = &s_SystemClock;

void SystemClock_SetSource(const SystemClock_Source* source) { s_Source = source ? source : &s_SystemClock; }
const SystemClock_Source* SystemClock_GetSource() { return s_Source; }

static uint64_t ReadMS(clockid_t clock)
{
    // Zeroed first, so a source that fails without writing gives 0 and not stack contents.
    struct timespec ts = {};
    s_Source->read(clock, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

uint64_t SystemTimeMS(uint64_t* out)
{
    uint64_t now = ReadMS(CLOCK_REALTIME);
    if (now < g_SystemTimeMS_LastTime)
        printf("Warning! SystemTimeMS har been reversed by %lu ms!\r\n",
               (unsigned long)(g_SystemTimeMS_LastTime - now));  // "har" is the text log readers grep for
    g_SystemTimeMS_LastTime = now;
    if (out)
        *out = now;
    return now;
}

uint32_t SystemTime()
{
    uint32_t now = (uint32_t)(SystemTimeMS(nullptr) / 1000u);
    if (now < g_SystemTime_LastTime)
        puts("Warning! SystemTime har been reversed!\r");
    g_SystemTime_LastTime = now;
    return now;
}

uint64_t SystemMonotonicMS(uint64_t* out)
{
    uint64_t now = ReadMS(CLOCK_MONOTONIC);
    g_SystemMonotonicMS_LastTime = now;  // a step backwards is only noted
    if (out)
        *out = now;
    return now;
}

uint64_t SystemMonotonic() { return SystemMonotonicMS(nullptr) / 1000u; }

uint64_t SystemMonotonicUS()
{
    struct timespec ts = {};
    s_Source->read(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

int SetSystemTimeMS(const uint64_t* ms)
{
    uint64_t wanted = ms ? *ms : 0;
    // A clock already within 999 ms is left alone and neither flag changes; from 1000 ms on it is
    // set. The helper subtracts the smaller from the larger because a plain unsigned difference
    // would wrap.
    if (abs_uint64(wanted, SystemTimeMS(nullptr)) <= 999)
        return 1;
    struct timeval tv = {(time_t)(wanted / 1000u), (suseconds_t)((wanted % 1000u) * 1000u)};
    if (s_Source->set(&tv) != 0)
        return -1;
    // A NULL or zero time that was accepted raises only the changed flag, not this one.
    if (wanted != 0)
        g_SystemTimeMS_IsSet = 1;
    g_SystemTimeMS_Changed = 1;
    return 0;
}

uint64_t abs_uint64(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

void g_VC_PlaceHolder_Function_VOID() {}
uint8_t g_VC_PlaceHolder_Function_CHAR(const uint8_t*, int) { return 0; }
int g_VC_PlaceHolder_Function_INT(...) { return 0; }
