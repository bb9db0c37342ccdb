// Solar: today's and the coming sunrise and sunset of a place on UTC dates,
// the seconds to the coming ones and day and night flags with offsets.
// Every pulse recomputes everything; a missing event reads -1, never an old value.
#include <cstddef>

#include "Libs/SystemTime.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"
#include "schedules/Clock.h"
#include "schedules/Sun.h"

struct SolarBlock {
    LogicsBlock* block;
    double* timeIn;
    double* latitudeIn;
    double* longitudeIn;
    double* nightOffsetIn;
    double* dayOffsetIn;
    double systemTime;
    double todaysSunset, nextSunset, timeToNextSunset;
    double todaysSunrise, nextSunrise, timeToNextSunrise;
    uint8_t isNight, isDay;
    double latitude, longitude, nightOffset, dayOffset;
};

// The event's epoch on the UTC day starting at day, or -1 when that date has none.
static double Event(double day, double latitude, double longitude, int flag)
{
    int64_t year;
    int month, date, h, m, sec;
    Clock_PrintDate(&year, &month, &date, &h, &m, &sec, day);
    if (sunTime(int(year), month, date, latitude, longitude, flag, &h, &m, &sec) != 0)
        return -1;
    return day + 3600 * h + 60 * m + sec;
}

// Today's event, the coming one and the seconds to it. Once today's has passed
// by the system time the day moves on; without today's event the next date's is the coming one.
static void Outputs(SolarBlock* b, double* day, double s, int flag, double* today, double* next, double* timeTo)
{
    *today = Event(*day, b->latitude, b->longitude, flag);
    if (*today >= 0 && s <= *today)
        *next = *today;
    else {
        if (*today >= 0)
            *day += 86400;
        *next = Event(*today >= 0 ? *day : *day + 86400, b->latitude, b->longitude, flag);
    }
    *timeTo = *next >= 0 ? *next - s : -1;
}

static void SolarWork(void* instance, double, int32_t)
{
    auto* b = (SolarBlock*)instance;
    double s = SystemTime();
    b->systemTime = s;
    double t = b->timeIn ? *b->timeIn : s;
    b->latitude = Logics_Dec(b->latitudeIn, b->latitude);
    b->longitude = Logics_Dec(b->longitudeIn, b->longitude);
    b->nightOffset = Logics_Dec(b->nightOffsetIn, b->nightOffset);
    b->dayOffset = Logics_Dec(b->dayOffsetIn, b->dayOffset);
    // No place or no instant (not a number, or a year beyond the calendar's):
    // both flags false and every time -1, never a made-up date.
    b->isNight = isNightPeriod(t + b->nightOffset, b->latitude, b->longitude) == 1;
    b->isDay = isNightPeriod(t + b->dayOffset, b->latitude, b->longitude) == 0;
    if (!Sun_IsInstant(t)) {
        b->todaysSunset = b->nextSunset = b->timeToNextSunset = -1;
        b->todaysSunrise = b->nextSunrise = b->timeToNextSunrise = -1;
        return;
    }
    int64_t year;
    int month, date, h, m, sec;
    Clock_PrintDate(&year, &month, &date, &h, &m, &sec, t);
    double day = t - (3600.0 * h + 60 * m + sec);
    Outputs(b, &day, s, 0, &b->todaysSunset, &b->nextSunset, &b->timeToNextSunset);
    Outputs(b, &day, s, 1, &b->todaysSunrise, &b->nextSunrise, &b->timeToNextSunrise);
}

static constexpr LogicsPortRow s_SolarPorts[] = {
    {"DEC", "Time", LogicsPort_In, offsetof(SolarBlock, timeIn)},
    {"DEC", "Latitude", LogicsPort_In, offsetof(SolarBlock, latitudeIn)},
    {"DEC", "Longitude", LogicsPort_In, offsetof(SolarBlock, longitudeIn)},
    {"DEC", "IsNightOffset", LogicsPort_In, offsetof(SolarBlock, nightOffsetIn)},
    {"DEC", "IsDayOffset", LogicsPort_In, offsetof(SolarBlock, dayOffsetIn)},
    {"DEC", "SystemTime", LogicsPort_Out, offsetof(SolarBlock, systemTime)},
    {"DEC", "TodaysSunset", LogicsPort_Out, offsetof(SolarBlock, todaysSunset)},
    {"DEC", "NextSunset", LogicsPort_Out, offsetof(SolarBlock, nextSunset)},
    {"DEC", "TimeToNextSunset", LogicsPort_Out, offsetof(SolarBlock, timeToNextSunset)},
    {"DEC", "TodaysSunrise", LogicsPort_Out, offsetof(SolarBlock, todaysSunrise)},
    {"DEC", "NextSunrise", LogicsPort_Out, offsetof(SolarBlock, nextSunrise)},
    {"DEC", "TimeToNextSunrise", LogicsPort_Out, offsetof(SolarBlock, timeToNextSunrise)},
    {"BOOL", "IsNight", LogicsPort_Out, offsetof(SolarBlock, isNight)},
    {"BOOL", "IsDay", LogicsPort_Out, offsetof(SolarBlock, isDay)},
};
static constexpr LogicsConstRow s_SolarConstants[] = {
    {"Latitude", LogicsConst_WLDEC, offsetof(SolarBlock, latitude)},
    {"Longitude", LogicsConst_WLDEC, offsetof(SolarBlock, longitude)},
    {"IsNightOffset", LogicsConst_WLDEC, offsetof(SolarBlock, nightOffset)},
    {"IsDayOffset", LogicsConst_WLDEC, offsetof(SolarBlock, dayOffset)},
};
static constexpr LogicsTypeDesc s_Solar{609, "Solar", sizeof(SolarBlock), s_SolarPorts, s_SolarConstants,
                                        {},  1,       SolarWork};
LOGICS_BLOCK_TYPE(Solar, s_Solar)
