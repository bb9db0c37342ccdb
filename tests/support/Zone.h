#pragma once
// The local time zone of a test program: TZ set before any test runs, so
// conversions (and caches of the zone) see it from the start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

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

}  // namespace vt
