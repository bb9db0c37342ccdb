#include "schedules/DateTime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "support/Shell.h"
#include "support/Zone.h"

namespace {

void Zone(const char* tz) { vt::SetZone(tz); }

TEST(DateTime, ParseTable)
{
    Zone("Europe/Stockholm");
    struct Case {
        const char* text;
        int result;
        const char* localText;
        const char* localTime;
        const char* utcText;
    } cases[] = {
        {"2024-06-01 08:15:30", 0, "2024-06-01 08:15:30", "08:15:30", "2024-06-01 06:15:30"},
        {"2024-06-01 08:00", 0, "2024-06-01 08:00", "08:00", "2024-06-01 06:00:00"},
        {"2024-06-01", 0, "2024-06-01 00:00:00", "00:00:00", "2024-05-31 22:00:00"},
        {"08:00:00", 0, "1970-01-01 08:00:00", "08:00:00", "1970-01-01 07:00:00"},
        {"2024-02-30", 0, "2024-02-30 00:00:00", "00:00:00", "2024-02-29 23:00:00"},  // the epoch is normalised
        {"2024-03-31 02:30:00", 0, "2024-03-31 02:30:00", "02:30:00", "2024-03-31 01:30:00"},  // skipped: 03:30
        {"2024-10-27 02:30:00", 0, "2024-10-27 02:30:00", "02:30:00", "2024-10-27 00:30:00"},  // twice: the first
        {"2024-06-01 08:15:3", -1, "", "", ""},
        {"08:00", -1, "", "", ""},
        {"", -1, "", "", ""},
        {"2024-06-01 08:15:xx", -2, "", "", ""},
        {"2024/06/01 08:15:30", -2, "", "", ""},
        {"2024-06-01 08-15", -2, "", "", ""},
        {"2024-06x01", -3, "", "", ""},
        {"2024-12-2$", -3, "", "", ""},
        {"2024-6-0 0308:00:00", -2, "", "",
         ""},  // the date and time texts are cut at fixed places  // texts go into files as they are: digits and separators only
        {"2024-06-01 08:15:3\"", -2, "", "", ""},
        {"08:00-00", -4, "", "", ""},
        {"9999999999-1-1 0:00", -2, "", "", ""},  // no field wraps past 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        DateTime d;
        memset(&d, 0x55, sizeof d);
        ASSERT_EQ(DateTime_Parse(&d, c.text, 0), c.result);
        if (c.result != 0)
            continue;
        EXPECT_STREQ(d.localText, c.localText);
        EXPECT_STREQ(d.localTime, c.localTime);
        EXPECT_STREQ(d.utcText, c.utcText);
    }
    DateTime d;
    EXPECT_EQ(DateTime_Parse(&d, "9999-12-31 23:30", 1), -6);  // the local side leaves four-digit years
    ASSERT_EQ(DateTime_Parse(&d, "2024-06-01 06:15:30", 1), 0);
    EXPECT_STREQ(d.localText, "2024-06-01 08:15:30");
    EXPECT_STREQ(d.localDate, "2024-06-01");
    EXPECT_EQ(d.epoch, 1717222530);
    ASSERT_EQ(DateTime_SetEpoch(&d, 0), 0);
    EXPECT_STREQ(d.localText, "1970-01-01 01:00:00");
    EXPECT_EQ(DateTime_SetEpoch(&d, 400000000000ll), -3);
    ASSERT_EQ(DateTime_New(&d, 2024, 1, 31, 8, 0, 0, 0), 0);
    ASSERT_EQ(DateTime_AddDays(&d, 30), 0);
    EXPECT_STREQ(d.localText, "2024-03-01 08:00:00");
    ASSERT_EQ(DateTime_Set(&d, -1, 12, -1, -1, 30, -1, 1), 0);
    EXPECT_STREQ(d.utcText, "2024-12-01 07:30:00");
}

// Python's zoneinfo over the same zone files, fold 0, lists each local time of
// the 2024 change days with its instant, the instant's local text and the
// instant of the same local time a day later.
TEST(DateTime, LocalTimesFollowZoneinfoWhateverCameBefore)
{
    std::string out =
        vt::Sh("/usr/bin/python3 -c '\n"
               "import datetime as d, zoneinfo\n"
               "for name in (\"Europe/Stockholm\", \"America/New_York\", \"UTC\"):\n"
               "    z = zoneinfo.ZoneInfo(name)\n"
               "    for day in (d.date(2024,3,10), d.date(2024,3,31), d.date(2024,10,27), d.date(2024,11,3)):\n"
               "        for m in range(0, 24 * 60, 15):\n"
               "            w = d.datetime.combine(day, d.time(m // 60, m % 60), tzinfo=z)\n"
               "            t = int(w.timestamp())\n"
               "            back = d.datetime.fromtimestamp(t, z).strftime(\"%Y-%m-%dT%H:%M:%S\")\n"
               "            prev = (w - d.timedelta(days=1)).strftime(\"%Y-%m-%dT%H:%M:%S\")\n"
               "            print(name, w.strftime(\"%Y-%m-%dT%H:%M:%S\"), t, back, prev)\n"
               "'");
    struct Row {
        std::string zone, text, back, prev;
        long epoch;
    };
    std::vector<Row> rows;
    std::istringstream in(out);
    Row r;
    while (in >> r.zone >> r.text >> r.epoch >> r.back >> r.prev) {
        for (std::string* s : {&r.text, &r.back, &r.prev})
            (*s)[10] = ' ';
        rows.push_back(r);
    }
    ASSERT_EQ(rows.size(), 3u * 4 * 96);
    // Forward and backward, so every conversion follows both a DST and a standard one.
    for (int pass = 0; pass < 2; pass++)
        for (size_t k = 0; k < rows.size(); k++) {
            const Row& row = rows[pass ? rows.size() - 1 - k : k];
            SCOPED_TRACE(row.zone + " " + row.text);
            Zone(row.zone.c_str());
            DateTime d;
            ASSERT_EQ(DateTime_Parse(&d, row.text.c_str(), 0), 0);
            EXPECT_EQ(d.epoch, row.epoch);
            ASSERT_EQ(DateTime_SetEpoch(&d, row.epoch), 0);
            EXPECT_EQ(d.localText, row.back);
            ASSERT_EQ(DateTime_Parse(&d, row.prev.c_str(), 0), 0);
            ASSERT_EQ(DateTime_AddDays(&d, 1), 0);
            EXPECT_EQ(d.epoch, row.epoch);
        }
}

// The conversions keep the zone's offset per span between its transitions;
// every instant must still read as the C library reads it, in zones with
// half-hour changes, short summer times and changed rules among them.
TEST(DateTime, LocalFieldsAgreeWithTheCLibraryAcrossZonesAndYears)
{
    const char* zones[] = {"Europe/Stockholm",
                           "Australia/Lord_Howe",
                           "Africa/Casablanca",
                           "America/Sao_Paulo",
                           "Europe/Moscow",
                           "Pacific/Kiritimati",
                           "UTC"};
    uint64_t seed = 12345;
    for (const char* zone : zones) {
        SCOPED_TRACE(zone);
        Zone(zone);
        for (int k = 0; k < 4000; k++) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            // Mostly 1900 to 2100; every fourth near the last instant, as listings walk.
            static int64_t last = 0;
            int64_t t = k % 4 ? last + int64_t(seed >> 48) * 60 - 1966080
                              : -2208988800ll + int64_t((seed >> 20) % 6311433600ull);
            last = t;
            DateTime d;
            ASSERT_EQ(DateTime_SetEpoch(&d, t), 0);
            time_t tt = time_t(t);
            struct tm want;
            localtime_r(&tt, &want);
            char text[32];
            strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &want);
            ASSERT_STREQ(d.localText, text) << t;
            ASSERT_EQ(d.local.tm_wday, want.tm_wday) << t;
            ASSERT_EQ(d.local.tm_yday, want.tm_yday) << t;
            ASSERT_EQ(d.local.tm_isdst, want.tm_isdst) << t;
            int64_t back = DateTime_WallToEpoch(DateTime_EpochToWall(t));
            ASSERT_TRUE(back == t || (back < t && DateTime_EpochToWall(back) == DateTime_EpochToWall(t))) << t;
        }
    }
}

}  // namespace
