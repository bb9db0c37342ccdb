#pragma once
// The local time zone of a test program: TZ set before any test runs, so
// conversions (and caches of the zone) see it from the start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "schedules/DateTime.h"

namespace vt {

inline void SetZone(const char* tz)
{
    setenv("TZ", tz, 1);
    tzset();
}

class ZoneEnvironment : public ::testing::Environment {
public:
    explicit ZoneEnvironment(const char* tz) : tz_(tz) {}
    void SetUp() override { SetZone(tz_); }

private:
    const char* tz_;
};

// The epoch of a local date-time text of the schedules ("2024-05-06 08:00:00").
inline int64_t Local(const char* text)
{
    DateTime d;
    EXPECT_EQ(DateTime_Parse(&d, text, 0), 0) << text;
    return d.epoch;
}

// A schedule uuid the tests share.
inline constexpr char kScheduleId[] = "5b0c1d2e-3f40-4a51-8b62-7c8d9e0f1a2b";

}  // namespace vt
