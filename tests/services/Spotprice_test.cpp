#include "services/Spotprice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "Libs/ComValue.h"
#include "Libs/JSON/JSON.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "hardware/ChronoDB.h"
#include "net/SimpleHTTPClient.h"
#include "support/Shell.h"
#include "support/Support.h"
#include "support/TestCA.h"
#include "support/Zone.h"

namespace {

const auto* const kZone = ::testing::AddGlobalTestEnvironment(new vt::ZoneEnvironment("Europe/Stockholm"));
uint8_t g_ZoneApplied = 1;
int g_Block;  // stands for an attached block
void NoSleep(uint32_t) {}

uint64_t Local(const char* text)
{
    DateTimeMS_SetTimezoneFlag(&g_ZoneApplied);  // also for the fixture's members, made before SetUp
    DateTimeMS d;
    EXPECT_EQ(DateTimeMS_ParseCustom(&d, text, 0, "%Y-%m-%d %H:%M:%S"), 0) << text;
    return d.epoch;
}

uint64_t Utc(const char* text)
{
    DateTimeMS_SetTimezoneFlag(&g_ZoneApplied);
    DateTimeMS d;
    EXPECT_EQ(DateTimeMS_ParseCustom(&d, text, 1, "%Y-%m-%d %H:%M:%S"), 0) << text;
    return d.epoch;
}

struct SpotpriceTest : ::testing::Test {
    vt::TempDir dir;
    vt::FakeClock clock{Local("2025-11-05 12:00:30"), 1000000};
    vt::CaptureStdout capture;
    std::string printed;
    uint16_t port = vt::FreePort();
    std::unique_ptr<vt::Peer> server;

    void SetUp() override
    {
        DateTimeMS_SetTimezoneFlag(&g_ZoneApplied);
        g_ZoneApplied = 1;
        StateMachineWorker_Initialize();
        StateMachineWorker_SetSleepFunction(NoSleep);
        Config(R"({"area":3})");
        snprintf(g_SimpleHTTPClient_Settings.ca_bundle, sizeof g_SimpleHTTPClient_Settings.ca_bundle, "%s",
                 vt::TestCA::Shared().ca.cert.c_str());
        std::filesystem::create_directories("srv/spotprice/2025");
    }
    void TearDown() override
    {
        Spotprice_DisposePtr(&g_Spotprice);
        for (int i = 0; i < 50; i++)
            StateMachineWorker_Work(nullptr);
        StateMachineWorker_SetSleepFunction(nullptr);
        StateMachineWorker_Dispose();
        json_decref(g_VornCore.config);
        g_VornCore.config = nullptr;
        g_SimpleHTTPClient_Settings.ca_bundle[0] = 0;
        Log();
        if (HasFailure())
            fprintf(stderr, "%s", printed.c_str());
    }
    std::string Log()
    {
        std::string text = capture.Take();
        printed += text;
        return text;
    }
    // config.json's document with the endpoint of the fake service added.
    void Config(const std::string& members, bool host = true)
    {
        json_decref(g_VornCore.config);
        g_VornCore.config = json_loads(members.c_str(), 0, nullptr);
        if (host)
            json_object_set_new(g_VornCore.config, "endpoints",
                                json_pack("{s:s}", "spotprice", ("localhost:" + std::to_string(port)).c_str()));
    }
    void Serve()
    {
        const vt::TestCA& ca = vt::TestCA::Shared();
        ASSERT_TRUE(ca.ok);
        server = std::make_unique<vt::Peer>(std::vector<std::string>{
            "/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/spotprice_fake.py", std::to_string(port),
            ca.server.cert, ca.server.key, dir / "srv"});
        ASSERT_TRUE(vt::WaitForPort(port));
    }
    std::vector<std::string> Requests()
    {
        std::vector<std::string> out;
        std::string all = vt::ReadFile(dir / "srv/requests");
        for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(all.substr(at, end - at));
        return out;
    }
    // Scheduler passes until done() or two wall-clock seconds ran out.
    template <typename F>
    bool Until(F done)
    {
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
             std::chrono::steady_clock::now() < end; usleep(200)) {
            StateMachineWorker_Work(nullptr);
            if (done())
                return true;
        }
        return false;
    }
    bool Idle()
    {
        for (const Spotprice_Fetch& f : g_Spotprice->fetches)
            if (f.ticket)
                return false;
        return true;
    }
    void Create() { ASSERT_EQ(Spotprice_InitializeGlobal(&g_Block), 0); }
    static void Put(uint64_t t, float price)
    {
        ComValue v{};
        ComValue_SetFloat(&v, 1, price);
        ASSERT_LE(ChronoDB_SetValue(g_Spotprice->database, &t, &v, 1), 1);
    }
    static float Get(uint64_t t)
    {
        DateTimeMS d;
        DateTimeMS_SetEpoch(&d, t);
        float p = -1;
        return SpotpriceServer_GetValue(g_Spotprice, &d, &p) == 0 ? p : NAN;
    }
    void Day(const char* name, const std::string& json)
    {
        vt::WriteFile(dir / ("srv/spotprice/2025/" + std::string(name)), json);
    }
};

TEST_F(SpotpriceTest, UrlByUtcDateAndArea)
{
    Serve();
    clock.SetWall(Local("2025-11-05 00:30:00"));  // 2025-11-04 23:30 UTC
    Create();
    struct Case {
        int area;
        int result;
        const char* path;
    };
    const Case cases[] = {{3, 0, "/spotprice/2025/11_04_SE3.json"},
                          {1, 0, "/spotprice/2025/11_04_SE1.json"},
                          {0, -1, nullptr},
                          {5, -1, nullptr}};
    DateTimeMS day;
    DateTimeMS_SetEpoch(&day, Utc("2025-11-04 00:00:00"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area);
        size_t before = Requests().size();
        g_Spotprice->area = c.area;
        EXPECT_EQ(SpotpriceServer_Poll(g_Spotprice, &day), c.result);
        if (c.path) {
            ASSERT_TRUE(Until([&] { return Idle() && Requests().size() == before + 1; }));
            EXPECT_EQ(Requests().back(), c.path);
        } else {
            EXPECT_TRUE(Idle());
            EXPECT_NE(Log().find("Spotprice: Invalid area (" + std::to_string(c.area) + ")\r\n"), std::string::npos);
        }
    }
    // Without "area" the first update pass polls area 4.
    Config("{}");
    Spotprice_DisposePtr(&g_Spotprice);
    Create();
    clock.Advance(SPOTPRICE_FIRST_SUSPEND_MS);
    ASSERT_TRUE(Until([&] { return Requests().size() == 3 && Idle(); }));
    EXPECT_EQ(g_Spotprice->area, 4);
    EXPECT_EQ(Requests().back(), "/spotprice/2025/11_04_SE4.json");
}

TEST_F(SpotpriceTest, NoHostFetchesNothingAndSaysSoOnce)
{
    Config(R"({"area":3})", false);
    Create();
    g_Spotprice->area = 3;
    DateTimeMS day;
    DateTimeMS_SetEpoch(&day, Utc("2025-11-05 00:00:00"));
    EXPECT_EQ(SpotpriceServer_Poll(g_Spotprice, &day), 0);
    EXPECT_EQ(SpotpriceServer_Poll(g_Spotprice, &day), 0);
    EXPECT_TRUE(Idle());
    std::string text = Log();
    size_t at = text.find("Spotprice: No spot-price host configured");
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(text.find("Spotprice: No spot-price host configured", at + 1), std::string::npos);
}

TEST_F(SpotpriceTest, TimeStartForms)
{
    struct Case {
        const char* text;
        int result;
        const char* utc;
    };
    const Case cases[] = {
        {"2025-11-05T10:00:00", 0, "2025-11-05 10:00:00"},
        {"2025-11-05T10:00:00Z", 0, "2025-11-05 10:00:00"},
        {"2025-11-05T10:00:00+01:00", 0, "2025-11-05 09:00:00"},
        {"2025-11-05T10:00:00-0230", 0, "2025-11-05 12:30:00"},
        {"2025-11-05T10:00:00.000+02", 0, "2025-11-05 08:00:00"},
        {"2025-11-05T23:45:00+01:00", 0, "2025-11-05 22:45:00"},
        {"2025-11-05 10:00:00", -1, nullptr},
        {"2025-11-05T10:00", -1, nullptr},
        {"2025-13-05T10:00:00", -1, nullptr},
        {"2025-11-05T10:00:00+1:00", -1, nullptr},
        {"2025-11-05T10:00:00+25:00", -1, nullptr},
        {"x025-11-05T10:00:00", -1, nullptr},
        // Days that do not exist are refused, never moved on to the next month.
        {"2026-04-31T00:00:00", -1, nullptr},
        {"2026-02-30T10:00:00", -1, nullptr},
        {"2026-02-29T00:00:00", -1, nullptr},
        {"2100-02-29T00:00:00", -1, nullptr},
        {"2028-02-29T00:00:00", 0, "2028-02-29 00:00:00"},
        {"2000-02-29T12:00:00", 0, "2000-02-29 12:00:00"},
        {"2026-04-30T23:59:60Z", -1, nullptr},
        {"2026-12-31T23:45:00Z", 0, "2026-12-31 23:45:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t ms = 7;
        ASSERT_EQ(Spotprice_ParseTime(c.text, &ms), c.result);
        if (c.utc)
            EXPECT_EQ(ms, Utc(c.utc));
        else
            EXPECT_EQ(ms, 7u);
    }
}

TEST_F(SpotpriceTest, IngestionStoresGoodElementsAndSkipsTheRest)
{
    Create();
    ASSERT_NE(g_Spotprice->database, nullptr);
    uint64_t day = Utc("2025-11-05 00:00:00");
    const std::string body = R"([
        {"SEK_per_kWh": 1, "time_start": "2025-11-05T00:00:00+01:00"},
        {"SEK_per_kWh": 0.4567, "time_start": "2025-11-05T00:15:00Z"},
        {"time_start": "2025-11-05T00:30:00Z"},
        {"SEK_per_kWh": 0.5, "time_start": "yesterday"},
        {"SEK_per_kWh": 0.5, "time_start": "2025-10-31T23:45:00Z"},
        {"SEK_per_kWh": 0.5, "time_start": "2025-11-03T23:45:00Z"},
        {"SEK_per_kWh": 0.5, "time_start": "2025-11-07T00:00:00Z"},
        {"SEK_per_kWh": 1e39, "time_start": "2025-11-05T01:00:00Z"},
        {"SEK_per_kWh": 0.25, "time_start": "2025-11-06T23:45:00Z"},
        {"SEK_per_kWh": 0.7, "time_start": "2025-11-05T00:15:00Z"},
        "not an object"
    ])";
    EXPECT_EQ(Spotprice_Ingest(g_Spotprice, body.data(), body.size(), day), 4);
    std::string text = Log();
    EXPECT_NE(text.find("Failed to parse time \"yesterday\"\r\n"), std::string::npos);
    // 31 April is no day: it does not take the price slot of 1 May.
    const std::string april = R"([{"SEK_per_kWh": 1, "time_start": "2026-05-01T00:00:00Z"},
                                  {"SEK_per_kWh": 9, "time_start": "2026-04-31T00:00:00Z"}])";
    EXPECT_EQ(Spotprice_Ingest(g_Spotprice, april.data(), april.size(), Utc("2026-04-30 00:00:00")), 1);
    EXPECT_FLOAT_EQ(Get(Utc("2026-05-01 00:00:00")), 100.0f);
    EXPECT_EQ(Spotprice_Ingest(g_Spotprice, "{]", 2, day), 0);
    EXPECT_NE(Log().find("Spotprice_Callback: Failed to parse JSON response.\r\n"), std::string::npos);
    // The series survives the feed.
    Spotprice_DisposePtr(&g_Spotprice);
    Create();
    struct Slot {
        const char* utc;
        float price;
    };
    const Slot slots[] = {{"2025-11-04 23:00:00", 100.0f}, {"2025-11-05 00:15:00", 70.0f},
                          {"2025-11-05 00:30:00", NAN},    {"2025-11-03 23:45:00", NAN},
                          {"2025-11-05 01:00:00", NAN},    {"2025-11-06 23:45:00", 25.0f}};
    for (const Slot& s : slots) {
        SCOPED_TRACE(s.utc);
        float p = Get(Utc(s.utc));
        if (std::isnan(s.price))
            EXPECT_TRUE(std::isnan(p)) << p;
        else
            EXPECT_FLOAT_EQ(p, s.price);
    }
}

TEST_F(SpotpriceTest, FetchedRepliesOfEveryKind)
{
    Serve();
    Create();
    Day("11_05_SE3.json", R"([{"SEK_per_kWh": 0.5, "time_start": "2025-11-05T11:00:00Z"}])");
    DateTimeMS day;
    DateTimeMS_SetEpoch(&day, Utc("2025-11-05 00:00:00"));
    g_Spotprice->area = 3;
    struct Case {
        const char* mode;
        const char* logged;
        float stored;
    };
    const Case cases[] = {
        {"serve", "Inserting 50.000000 at 2025-11-05 11:00:00.000 (2025-11-05 12:00:00.000)", 50.0f},
        {"404", "Spotprice_Callback: Error fetching spotprice! Errorcode: 404", NAN},
        {"nonjson", "Spotprice_Callback: Failed to parse JSON response.", NAN},
        {"big:2000000", "Spotprice_Callback: Reply of 2000000 bytes refused", NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        vt::WriteFile(dir / "srv/mode", c.mode);
        ASSERT_EQ(SpotpriceServer_Poll(g_Spotprice, &day), 0);
        ASSERT_TRUE(Until([&] { return Idle(); }));
        EXPECT_NE(Log().find(c.logged), std::string::npos);
        if (!std::isnan(c.stored))
            EXPECT_FLOAT_EQ(Get(Utc("2025-11-05 11:00:00")), c.stored);
    }
    // Silence: the fetch times out after 15 s; a feed disposed meanwhile never sees the reply.
    vt::WriteFile(dir / "srv/mode", "silent");
    ASSERT_EQ(SpotpriceServer_Poll(g_Spotprice, &day), 0);
    ASSERT_TRUE(Until([&] { return Requests().size() == 5; }));
    Spotprice_DisposeGlobal(&g_Block);
    EXPECT_EQ(g_Spotprice, nullptr);
    clock.Advance(SPOTPRICE_FETCH_TIMEOUT_MS + 1);
    for (int i = 0; i < 200; i++)
        StateMachineWorker_Work(nullptr);
    EXPECT_EQ(Log().find("Error fetching spotprice! Errorcode: 1"), std::string::npos);
}

TEST_F(SpotpriceTest, StatisticsTiesEmptySpansAndClockChangeDays)
{
    clock.SetWall(Local("2025-11-05 12:07:30"));
    Create();
    // Today: 10 öre everywhere but two lowest (5) and two highest (30) slots.
    for (uint64_t t = Local("2025-11-05 00:00:00"); t < Local("2025-11-06 00:00:00"); t += SPOTPRICE_INTERVAL_MS)
        Put(t, 10);
    Put(Local("2025-11-05 03:00:00"), 5), Put(Local("2025-11-05 20:00:00"), 5);
    Put(Local("2025-11-05 07:15:00"), 30), Put(Local("2025-11-05 18:00:00"), 30);
    Put(Local("2025-11-06 02:00:00"), 2);
    Spotprice_Update(g_Spotprice);
    const SpotpriceStats& today = g_Spotprice->today;
    EXPECT_FLOAT_EQ(g_Spotprice->current, 10);
    EXPECT_FLOAT_EQ(today.min, 5);
    EXPECT_EQ(today.minTime.epoch, Local("2025-11-05 03:00:00"));
    EXPECT_FLOAT_EQ(today.max, 30);
    EXPECT_EQ(today.maxTime.epoch, Local("2025-11-05 07:15:00"));
    EXPECT_FLOAT_EQ(today.mid, 17.5f);
    EXPECT_FLOAT_EQ(today.average, (92 * 10 + 70) / 96.0f);
    // Ahead starts at the local hour: the 07:15 maximum is behind it, the 18:00 one counts.
    EXPECT_EQ(g_Spotprice->ahead.maxTime.epoch, Local("2025-11-05 18:00:00"));
    EXPECT_FLOAT_EQ(g_Spotprice->ahead.min, 2);
    EXPECT_EQ(g_Spotprice->ahead.minTime.epoch, Local("2025-11-06 02:00:00"));

    // A span without a price: -1 and the markers.
    SpotpriceStats s{};
    DateTimeMS from, to;
    DateTimeMS_SetEpoch(&from, Local("2025-11-10 00:00:00"));
    DateTimeMS_SetEpoch(&to, Local("2025-11-11 00:00:00"));
    EXPECT_EQ(SpotpriceServer_GetSpanStats(g_Spotprice, &from, &to, &s), -1);
    EXPECT_EQ(s.min, 9999999.0f);
    EXPECT_EQ(s.max, -9999999.0f);
    EXPECT_EQ(s.mid, 0.0f);
    EXPECT_TRUE(std::isnan(s.average));
    EXPECT_TRUE(SpotpriceStats_Empty(&s));

    // The clock-change days: slot i holds i, so the average tells the count.
    struct DayCase {
        const char* start;
        const char* end;
        int slots;
    };
    const DayCase days[] = {{"2026-03-29 00:00:00", "2026-03-30 00:00:00", 92},
                            {"2026-10-25 00:00:00", "2026-10-26 00:00:00", 100},
                            {"2026-03-28 00:00:00", "2026-03-29 00:00:00", 96}};
    for (const DayCase& d : days) {
        SCOPED_TRACE(d.start);
        uint64_t start = Local(d.start);
        for (int i = 0; i < 104; i++)
            Put(start + uint64_t(i) * SPOTPRICE_INTERVAL_MS, float(i));
        DateTimeMS_SetEpoch(&from, start);
        DateTimeMS_SetEpoch(&to, Local(d.end));
        ASSERT_EQ(SpotpriceServer_GetSpanStats(g_Spotprice, &from, &to, &s), 0);
        EXPECT_FLOAT_EQ(s.average * 2 + 1, float(d.slots));
        EXPECT_FLOAT_EQ(s.max, float(d.slots - 1));
    }
}

TEST_F(SpotpriceTest, ScheduleFirstPassAreaChangeAndWholeMinutes)
{
    Serve();
    struct Case {
        const char* created;
        std::vector<std::string> paths;
        const char* nextPoll;
    };
    const Case cases[] = {
        {"2025-11-05 16:14:00", {"/spotprice/2025/11_05_SE3.json"}, "2025-11-05 16:15:00"},
        {"2025-11-05 16:15:00",
         {"/spotprice/2025/11_05_SE3.json", "/spotprice/2025/11_06_SE3.json"},
         "2025-11-06 16:15:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.created);
        unlink((dir / "srv/requests").c_str());
        // Created 10 s earlier: the first passes come at the given time.
        clock.SetWall(Local(c.created) - SPOTPRICE_FIRST_SUSPEND_MS);
        Create();
        clock.Advance(SPOTPRICE_FIRST_SUSPEND_MS);
        ASSERT_TRUE(Until([&] { return Requests().size() >= c.paths.size() && Idle(); }));
        std::vector<std::string> got = Requests();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.paths);
        EXPECT_EQ(g_Spotprice->pollTask->wake_at, Local(c.nextPoll));
        EXPECT_EQ(g_Spotprice->updateTask->wake_at, Local(c.created) + 60000);
        Spotprice_DisposeGlobal(&g_Block);
    }
    // A change of area in the configuration polls within a minute.
    clock.SetWall(Local("2025-11-05 12:00:20"));
    Create();
    clock.Advance(SPOTPRICE_FIRST_SUSPEND_MS);
    ASSERT_TRUE(Until([&] { return Idle() && g_Spotprice->area == 3; }));
    EXPECT_EQ(g_Spotprice->updateTask->wake_at, Local("2025-11-05 12:01:00"));
    size_t before = Requests().size();
    Config(R"({"area":2})");
    clock.Advance(30001);  // a task wakes once the wall clock is past its time
    ASSERT_TRUE(Until([&] { return Requests().size() == before + 1 && Idle(); }));
    EXPECT_EQ(Requests().back(), "/spotprice/2025/11_05_SE2.json");
    EXPECT_EQ(g_Spotprice->updateTask->wake_at, Local("2025-11-05 12:02:00"));
}

TEST_F(SpotpriceTest, SeriesLifecycle)
{
    std::filesystem::create_directory("cdb");
    // Another interval: deleted and made anew, empty, from 2025-11-01 00:00 UTC.
    std::string file = dir / ("cdb/" + std::string(SPOTPRICE_DB_ID) + ".cdb");
    vt::Sh("cd '" + std::string(VORN_SOURCE_DIR) + "/tests/support' && /usr/bin/python3 cdb.py write '" + file +
           R"(' '{"uuid":")" + SPOTPRICE_DB_ID +
           R"(","start":1761955200000,"interval":60000,"type":10,"unit":"x","values":{"3":"00000000"}}')");
    Create();
    ASSERT_NE(g_Spotprice->database, nullptr);
    EXPECT_EQ(g_Spotprice->database->interval, SPOTPRICE_INTERVAL_MS);
    EXPECT_EQ(g_Spotprice->database->startTime, 1761955200000u);
    EXPECT_STREQ(g_Spotprice->database->unit, "öre/kWh");
    EXPECT_NE(Log().find("CDB interval mismatch. Expected 900000, got 60000! Resetting database!"), std::string::npos);
    Spotprice_DisposeGlobal(&g_Block);
    std::string dump = vt::Sh("cd '" + std::string(VORN_SOURCE_DIR) +
                              "/tests/support' && /usr/bin/python3 cdb.py dump '" + file + "'");
    EXPECT_NE(dump.find("900000"), std::string::npos) << dump;

    // A header the database refuses: no database, "No database!", GetValue -2.
    vt::WriteFile(file, std::string(60, 'x'));
    Create();
    EXPECT_EQ(g_Spotprice->database, nullptr);
    Spotprice_Update(g_Spotprice);
    EXPECT_NE(Log().find("No database!"), std::string::npos);
    DateTimeMS now;
    DateTimeMS_SetEpoch(&now, clock.Wall());
    EXPECT_EQ(SpotpriceServer_GetValue(g_Spotprice, &now, nullptr), -2);
    SpotpriceValue items[2];
    EXPECT_EQ(SpotpriceServer_Getvalues(g_Spotprice, &now, items, 2), -1);
}

TEST_F(SpotpriceTest, FirstPassWaitsForTheZone)
{
    Serve();
    g_ZoneApplied = 0;  // the core has not applied the time zone yet
    Create();
    clock.Advance(SPOTPRICE_FIRST_SUSPEND_MS + 1);
    for (int i = 0; i < 20; i++)
        StateMachineWorker_Work(nullptr);
    EXPECT_EQ(Log().find("Updating Spotprice at"), std::string::npos);
    EXPECT_EQ(g_Spotprice->area, 0);
    g_ZoneApplied = 1;
    clock.Advance(SPOTPRICE_ZONE_RETRY_MS);
    ASSERT_TRUE(Until([&] { return g_Spotprice->area == 3; }));
    EXPECT_NE(Log().find("Updating Spotprice at 2025-11-05 12:00:41"), std::string::npos);
    EXPECT_TRUE(Until([&] { return Idle() && Requests().size() == 1; }));
}

TEST_F(SpotpriceTest, SortByValueKeepsSlotsWithoutAPriceLast)
{
    SpotpriceValue items[5]{};
    const float values[] = {3, 0, 1, 3, 0};
    const uint8_t flags[] = {1, 0, 1, 1, 1};
    for (int i = 0; i < 5; i++) {
        items[i].value = values[i];
        items[i].flags = flags[i];
        items[i].time.epoch = uint64_t(i) * SPOTPRICE_INTERVAL_MS;
    }
    auto Order = [&] {
        std::string s;
        for (const SpotpriceValue& v : items)
            s += char('0' + v.time.epoch / SPOTPRICE_INTERVAL_MS);
        return s;
    };
    SpotpriceServer_Sortvalues(items, 5, 0, 0);
    EXPECT_EQ(Order(), "42031");
    SpotpriceServer_Sortvalues(items, 5, 0, 1);
    EXPECT_EQ(Order(), "03241");
    SpotpriceServer_Sortvalues(items, 5, 1, 1);
    EXPECT_EQ(Order(), "43210");
    SpotpriceServer_Sortvalues(items, 5, 1, 0);
    EXPECT_EQ(Order(), "01234");
}

}  // namespace
