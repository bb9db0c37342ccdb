#include "schedules/Sun.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "schedules/Clock.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

std::string Hms(int year, int month, int day, double lat, double lon, int flag)
{
    int h, m, s;
    int r = sunTime(year, month, day, lat, lon, flag, &h, &m, &s);
    char out[32];
    snprintf(out, sizeof out, "%d %02d:%02d:%02d", r, h, m, s);
    return out;
}

std::string Oracle(const char* mode)
{
    return vt::Sh(std::string("/usr/bin/python3 ") + VORN_SOURCE_DIR + "/tests/support/sun_ephem.py " + mode);
}

TEST(Sun, KnownDates)
{
    struct Case {
        int y, m, d;
        double lat, lon;
        const char *rise, *set;
    } cases[] = {
        {2024, 6, 21, 59.33, 18.07, "0 01:31:02", "0 20:08:10"},
        {2024, 12, 21, 59.33, 18.07, "0 07:43:31", "0 13:48:26"},
        {2000, 1, 1, 0, 0, "0 05:59:32", "0 18:07:03"},
        {2024, 3, 20, 10, 179, "0 18:07:40", "0 06:14:49"},
        {2024, 12, 21, 78.2, 15.6, "1 00:00:00", "1 00:00:00"},
        {2024, 6, 21, 78.2, 15.6, "2 00:00:00", "2 00:00:00"},
    };
    for (const char* zone : {"UTC", "Europe/Stockholm", "America/Los_Angeles", "Pacific/Kiritimati"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(c.lat) + " " + std::to_string(c.m));
            EXPECT_EQ(Hms(c.y, c.m, c.d, c.lat, c.lon, 1), c.rise);
            EXPECT_EQ(Hms(c.y, c.m, c.d, c.lat, c.lon, 0), c.set);
        }
    }
    double dec21, jun21;
    Clock_ScanDate(&dec21, 2024, 12, 21);
    Clock_ScanDate(&jun21, 2024, 6, 21);
    for (int h = 0; h < 24; h += 3) {
        EXPECT_EQ(isNightPeriod(dec21 + h * 3600, 78.2, 15.6), 1);
        EXPECT_EQ(isNightPeriod(jun21 + h * 3600, 78.2, 15.6), 0);
    }
    // Sunset 06:14:49 and sunrise 18:07:40 UTC at 179 E: the night wraps inside the UTC day.
    double mar20;
    Clock_ScanDate(&mar20, 2024, 3, 20);
    EXPECT_EQ(isNightPeriod(mar20 + 6 * 3600 + 14 * 60 + 48, 10, 179), 0);
    EXPECT_EQ(isNightPeriod(mar20 + 6 * 3600 + 14 * 60 + 50, 10, 179), 1);
    EXPECT_EQ(isNightPeriod(mar20 + 18 * 3600 + 7 * 60 + 39, 10, 179), 1);
    EXPECT_EQ(isNightPeriod(mar20 + 18 * 3600 + 7 * 60 + 41, 10, 179), 0);
    EXPECT_EQ(HourAngle(0, 0, 90), 0);     // x exactly 1
    EXPECT_EQ(HourAngle(0, 0, -90), 180);  // x exactly -1
    EXPECT_EQ(AbsTime(2000, 1, 1, 12, 0), 946728000);
}

// Numbers a wire or a typing error can bring, fed to every argument in a
// child with a time limit: nothing hangs (reducing 1e19 degrees by subtracting
// 360 would), nothing crashes, and each result stays in its range: no place
// (a latitude beyond the poles or not a number, a longitude that is not
// finite) and no instant give -1, never a made-up date.
TEST(Sun, NonFiniteOrHugeNumbersEndPromptlyWithNoEventOrAResultInRange)
{
    const double odd[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, 1e19, -1e19};
    std::string failures = vt::RunInChild(
        [&](FILE* out) {
            auto fail = [&](const std::string& what) { fprintf(out, "%s\n", what.c_str()); };
            for (double v : odd) {
                char name[32];
                snprintf(name, sizeof name, "%g", v);
                fprintf(out, "at %s\n", name);
                for (double a : {MeanLonOfSun(v), MeanAnomaly(v)})
                    if (std::isfinite(v) && !(a >= 0 && a < 360))
                        fail(std::string("angle of ") + name);
                double angle = HourAngle(v, 45, -0.83);
                if (std::isfinite(v) && !(angle >= 0 && angle <= 180))
                    fail(std::string("hour angle of ") + name);
                CalcTime(1, v, 45, 10, 12);
                CalcTime(0, 0.24, 45, 10, v);
                const double places[][2] = {{v, 18.07}, {59.33, v}, {v, v}};
                for (const auto& place : places) {
                    bool valid = std::fabs(place[0]) <= 90 && std::isfinite(place[1]);
                    for (int flag : {0, 1}) {
                        double hour = -7;
                        int r = RiseSet(2024, 5, 24, place[0], place[1], &hour, flag, 0);
                        if (valid ? !(r >= 0 && r <= 2) || (r == 0 && !(hour >= 0 && hour < 24)) : r != -1)
                            fail(std::string("RiseSet at ") + name + " gave " + std::to_string(r) + " " +
                                 std::to_string(hour));
                        int h = -7, m = -7, sec = -7;
                        r = sunTime(2024, 5, 24, place[0], place[1], flag, &h, &m, &sec);
                        if ((valid ? !(r >= 0 && r <= 2) : r != -1) ||
                            !(h >= 0 && h < 24 && m >= 0 && m < 60 && sec >= 0 && sec < 60))
                            fail(std::string("sunTime at ") + name);
                    }
                    int night = isNightPeriod(1716508800, place[0], place[1]);
                    if (valid ? !(night == 0 || night == 1) : night != -1)
                        fail(std::string("isNightPeriod at ") + name);
                }
                int night = isNightPeriod(v, 59.33, 18.07);
                if (night != (Sun_IsInstant(v) ? night & 1 : -1))
                    fail(std::string("isNightPeriod of the instant ") + name);
                SunAltitude(v, 59.33, 18.07);
                SunAltitude(1716508800, v, v);
            }
            for (int year : {INT_MIN, -1000000, 1000000, INT_MAX}) {
                fprintf(out, "at year %d\n", year);
                int h, m, sec;
                int r = sunTime(year, 6, 21, 59.33, 18.07, 1, &h, &m, &sec);
                if (!(r >= 0 && r <= 2) || !(h >= 0 && h < 24))
                    fail("sunTime of the year " + std::to_string(year));
            }
        },
        20000);
    EXPECT_EQ(failures, "");
}

double Midnight(int y, int m, int d)
{
    double epoch;
    Clock_ScanDate(&epoch, y, m, d);
    return epoch;
}

// The models part by up to a minute at 50 degrees and four beyond 60.
double Tolerance(double lat) { return std::fabs(lat) <= 50 ? 60 : std::fabs(lat) <= 60 ? 120 : 240; }

// Instants that the sun functions give as events, asked of the oracle: 0 when
// the upper limb does not cross the horizon altitude within the tolerance of
// the instant (an invented event), else 1.
std::vector<int> Crossings(const std::vector<std::array<double, 3>>& instants)
{
    vt::TempDir dir(false);
    std::string list;
    for (const auto& [lat, lon, epoch] : instants) {
        char line[96];
        snprintf(line, sizeof line, "%.6f %.6f %.0f %.0f\n", lat, lon, epoch, Tolerance(lat));
        list += line;
    }
    vt::WriteFile(dir / "instants", list);
    std::istringstream rows(Oracle(("crossings " + (dir / "instants")).c_str()));
    std::vector<int> out;
    std::string tag, a, b, c;
    for (int crosses; rows >> tag >> a >> b >> c >> crosses;)
        out.push_back(crosses);
    return out;
}

TEST(Sun, RiseAndSetAgreeWithEphem)
{
    std::istringstream rows(Oracle("events"));
    std::string tag, kind;
    double lat, lon, secs;
    int y, m, d, flag, n = 0;
    std::vector<std::array<double, 3>> suspects;
    while (rows >> tag >> lat >> lon >> y >> m >> d >> flag >> kind >> secs) {
        SCOPED_TRACE(std::to_string(lat) + " " + std::to_string(lon) + " " + std::to_string(y) + "-" +
                     std::to_string(m) + "-" + std::to_string(d) + " flag " + std::to_string(flag) + " " + kind);
        n++;
        double hour = -1;
        int r = RiseSet(y, m, d, lat, lon, &hour, flag, 0);
        double tolerance = Tolerance(lat);
        if (kind == "above") {
            EXPECT_EQ(r, 1);
        } else if (kind == "below") {
            EXPECT_EQ(r, 2);
        } else if (kind == "at") {
            if (r != 0) {
                // Within a minute of UTC midnight either side may put it on the other date.
                EXPECT_TRUE(secs < 60 || secs > 86400 - 60) << r;
                continue;
            }
            // Near UTC midnight the two may name the events of neighbouring
            // days: then ours must still be a real crossing.
            auto nearMidnight = [](double s) { return s < 180 || s > 86400 - 180; };
            if (nearMidnight(secs) && nearMidnight(hour * 3600)) {
                suspects.push_back({lat, lon, Midnight(y, m, d) + hour * 3600});
                continue;
            }
            double diff = std::fabs(hour * 3600 - secs);
            EXPECT_LE(std::min(diff, 86400 - diff), tolerance) << hour * 3600;
        } else if (r == 0) {
            // The oracle's next event is on a later date: ours, near midnight, must be a real crossing.
            EXPECT_TRUE(hour * 3600 < tolerance || hour * 3600 > 86400 - tolerance) << hour * 3600;
            suspects.push_back({lat, lon, Midnight(y, m, d) + hour * 3600});
        } else {
            EXPECT_EQ(r, flag ? 1 : 2);
        }
    }
    EXPECT_GT(n, 20000);
    std::vector<int> crosses = Crossings(suspects);
    ASSERT_EQ(crosses.size(), suspects.size());
    for (size_t i = 0; i < suspects.size(); i++)
        EXPECT_EQ(crosses[i], 1) << "no crossing: " << suspects[i][0] << " " << suspects[i][1] << " at "
                                 << (long)suspects[i][2];
}

// Near the start and end of the polar night, where local noon lies near UTC
// midnight, the next date's "no crossing" must not become an event at
// 00:00:00: every event reported within a minute of UTC midnight is a real one.
TEST(Sun, NoInventedEventAtUtcMidnight)
{
    std::vector<std::array<double, 3>> suspects;
    auto check = [&](int y, int m, int d, double lat, double lon) {
        double midnight = Midnight(y, m, d);
        for (int flag : {0, 1}) {
            int h, mi, s;
            if (sunTime(y, m, d, lat, lon, flag, &h, &mi, &s) == 0 &&
                (h * 3600 + mi * 60 + s < 60 || h * 3600 + mi * 60 + s > 86400 - 60))
                suspects.push_back({lat, lon, midnight + h * 3600 + mi * 60 + s});
        }
    };
    check(2024, 5, 24, -70, 179);  // rise 00:00:00 without a crossing, set 00:08:59
    for (double lat = 60; lat <= 72; lat += 1)
        for (double lon = 160; lon <= 180; lon += 4)
            for (int yday = 0; yday < 366; yday++) {
                int64_t year;
                int m, d, h, mi, s;
                Clock_PrintDate(&year, &m, &d, &h, &mi, &s, Midnight(2024, 1, 1) + 86400.0 * yday);
                for (double sign : {1, -1})
                    check(2024, m, d, sign * lat, sign * lon);
            }
    ASSERT_FALSE(suspects.empty());
    std::vector<int> crosses = Crossings(suspects);
    ASSERT_EQ(crosses.size(), suspects.size());
    for (size_t i = 0; i < suspects.size(); i++)
        EXPECT_EQ(crosses[i], 1) << suspects[i][0] << " " << suspects[i][1] << " at " << (long)suspects[i][2];
}

TEST(Sun, NightAgreesWithEphemAltitude)
{
    std::istringstream rows(Oracle("nights"));
    std::string tag;
    double epoch, lat, lon, margin;
    int n = 0, checked = 0;
    while (rows >> tag >> epoch >> lat >> lon >> margin) {
        n++;
        if (std::fabs(margin) < 0.25)
            continue;  // the two models part near the horizon
        checked++;
        EXPECT_EQ(isNightPeriod(epoch, lat, lon), margin < 0 ? 1 : 0)
            << (long)epoch << " " << lat << " " << lon << " margin " << margin;
    }
    EXPECT_EQ(n, 4000);
    EXPECT_GT(checked, 3500);
}

}  // namespace
