// Named datapoints: the file bytes, hostile texts in the file and change log,
// toggles and timed restores across a restart, the save cadence, the change
// log's most recent lines, connections and the Update packet.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "devices/WKDatapoint.h"
#include "devices/WKDatapoints.h"
#include "Libs/SystemTime.h"
#include "support/Support.h"

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file. Binary mode keeps
// the "\r\n" line ends that the change log checks compare.
std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Sent {
    int type;
    std::string method, payload;
};

// A registry without a network: its send hook is replaced by one that records packets, and a fake
// clock moves time by hand. Disposing a datapoint and making it again under the same name stands
// for a restart, since the new one loads the file the old one left.
struct Fixture : ::testing::Test {
    vt::TempDir dir;
    vt::FakeClock clock;
    WKDatapoints registry{};
    // The send hook captures nothing and is given no fixture, so it reaches the running test's
    // packets through this static pointer, which SetUp sets anew for each test.
    static inline std::vector<Sent>* sent = nullptr;
    std::vector<Sent> packets;
    std::vector<int> events;

    void SetUp() override
    {
        ASSERT_EQ(0, WKDatapoints_InitializeBase(&registry, dir.path().c_str(), "reg", 1));
        sent = &packets;
        registry.send = [](WKDatapoints*, uint8_t type, uint16_t, const char* method, const char* payload, uint32_t) {
            sent->push_back({type, method, payload});
            return 0;
        };
    }
    void TearDown() override { WKDatapoints_DisposeBase(&registry); }

    // Loads the datapoint from its file, or creates the file if there is none. The caller disposes
    // the result. Events of all datapoints made in a test go into the one list, starting with the
    // attach event that listening itself raises. ASSERT cannot be used here because the function
    // returns a value.
    WKDatapoint* Make(const char* name, uint8_t writable = 1, const char* unit = "C", const char* type = "FLOAT")
    {
        WKDatapoint* dp = nullptr;
        EXPECT_EQ(0, WKDatapoint_Initialize(&registry, name, unit, type, writable, &dp));
        WKDatapoint_Listen(
            dp, [](WKDatapoint*, WKDatapoint_Listener* l, int e) { ((std::vector<int>*)l->user)->push_back(e); },
            &events, nullptr);
        return dp;
    }
};

TEST_F(Fixture, FileBytesAndReload)
{
    WKDatapoint* dp = Make("Net/LON/a");
    // The slashes are replaced in the file name alone; the JSON below keeps the name as given.
    EXPECT_EQ(dir / "Net_LON_a.json", std::string(dp->filePath.text));
    EXPECT_EQ("{\"version\":1,\"name\":\"Net/LON/a\",\"value\":\"\",\"lastValue\":\"\",\"time\":0,\"unit\":\"C\","
              "\"type\":\"FLOAT\",\"writable\":true,\"connection\":{\"enabled\":false,\"name\":\"\"}}",
              Slurp(dir / "Net_LON_a.json"));
    // The fake clock starts at 1767225600000 ms, so a restore after 60000 ms is stored as the
    // absolute time 1767225660000. Being absolute, it still holds after a restart.
    EXPECT_EQ(0, WKDatapoint_SetValue(dp, 0, "21.5", 60000));  // timed: the old value is kept to restore
    // An equal value returns 1 and changes nothing: the pending restore stays in the file although
    // this call passes 0 as its time, and no second update event is raised.
    EXPECT_EQ(1, WKDatapoint_SetValue(dp, 0, "21.5", 0));
    EXPECT_EQ("{\"version\":1,\"name\":\"Net/LON/a\",\"value\":\"21.5\",\"lastValue\":\"\",\"time\":1767225660000,"
              "\"unit\":\"C\",\"type\":\"FLOAT\",\"writable\":true,\"connection\":{\"enabled\":false,\"name\":\"\"}}",
              Slurp(dir / "Net_LON_a.json"));
    EXPECT_EQ((std::vector<int>{WKDatapoint_Event_ATTACHED, WKDatapoint_Event_UPDATE}), events);
    WKDatapoint_Dispose(dp);

    // A restart before the restore is due keeps it; after it, the restore comes at once.
    clock.Advance(30000);
    dp = Make("Net/LON/a");
    EXPECT_STREQ("21.5", dp->value.text);
    EXPECT_EQ(1767225660000ull, dp->restoreTime);
    WKDatapoint_Dispose(dp);
    // Now 70 s after the write, past the 60 s deadline. Loading alone brings back the old empty
    // value and clears the time, without a call to Work.
    clock.Advance(40000);
    dp = Make("Net/LON/a");
    EXPECT_STREQ("", dp->value.text);
    EXPECT_EQ(0u, dp->restoreTime);
    EXPECT_NE(std::string::npos, Slurp(dir / "Net_LON_a.json").find("\"value\":\"\",\"lastValue\":\"\",\"time\":0"));
    WKDatapoint_Dispose(dp);

    // Another version, or a torn file, gives a fresh file.
    for (const char* bad : {"{\"version\":2,\"value\":\"x\"}", "{\"version\":1,\"val"}) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before Make reads them.
        std::ofstream(dir / "Net_LON_a.json") << bad;
        dp = Make("Net/LON/a");
        EXPECT_STREQ("", dp->value.text);
        EXPECT_NE(std::string::npos, Slurp(dir / "Net_LON_a.json").find("\"version\":1,"));
        WKDatapoint_Dispose(dp);
    }
}

// "/" is written "_" as files always had it, so "_" itself and "%" are
// escaped: two names never share a file, and old files still load, also the
// one two names shared, which goes to the name it records.
TEST_F(Fixture, DistinctNamesKeepDistinctFiles)
{
    const char* names[] = {"a/b", "a_b", "a%5Fb", "a%b"};
    // "_" becomes "%5F" and "%" becomes "%25". The third name already contains "%5F", so its "%"
    // is escaped again, giving "%255F", and it cannot meet the file of "a_b".
    const char* files[] = {"a_b.json", "a%5Fb.json", "a%255Fb.json", "a%25b.json"};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(names[i]);
        WKDatapoint* dp = Make(names[i]);
        EXPECT_EQ(dir / files[i], std::string(dp->filePath.text));
        WKDatapoint_SetValue(dp, 0, std::to_string(i).c_str(), 0);
        WKDatapoint_Dispose(dp);
    }
    // Read back only after all four were written: had two names shared a file, the later value
    // would have replaced the earlier one.
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(names[i]);
        WKDatapoint* dp = Make(names[i]);
        EXPECT_EQ(std::to_string(i), dp->value.text);
        WKDatapoint_Dispose(dp);
    }

    // Files of the old naming: "/" and "_" both gave "_".
    auto old = [&](const char* file, const char* name, const char* value) {
        std::ofstream(dir / file)
            << "{\"version\":1,\"name\":\"" << name << "\",\"value\":\"" << value
            << "\",\"lastValue\":\"\",\"time\":0,\"unit\":\"C\",\"type\":\"FLOAT\",\"writable\":true,"
               "\"connection\":{\"enabled\":false,\"name\":\"\"}}";
    };
    for (const char* f : files)
        unlink((dir / f).c_str());
    old("x_y.json", "x_y", "old x_y");
    old("p_q_r.json", "p/q_r", "old p/q_r");
    // The order matters: "x/y" is opened first because its file name is the one the old file of
    // "x_y" occupies. The recorded name decides the owner, so "x/y" starts empty.
    WKDatapoint* slash = Make("x/y");  // x_y.json is x_y's: it moves to x_y's own file
    EXPECT_STREQ("", slash->value.text);
    WKDatapoint* under = Make("x_y");
    EXPECT_STREQ("old x_y", under->value.text);
    // The new scheme writes this name as "p_q%5Fr", but the old file "p_q_r.json" records exactly
    // this name, so its value is taken over.
    WKDatapoint* both = Make("p/q_r");
    EXPECT_STREQ("old p/q_r", both->value.text);
    WKDatapoint_SetValue(slash, 0, "new x/y", 0);
    WKDatapoint_Dispose(slash);
    WKDatapoint_Dispose(under);
    WKDatapoint_Dispose(both);
    // Opened once more to show that writing "x/y" did not touch the value moved to the file of
    // "x_y".
    slash = Make("x/y");
    under = Make("x_y");
    EXPECT_STREQ("new x/y", slash->value.text);
    EXPECT_STREQ("old x_y", under->value.text);
    WKDatapoint_Dispose(slash);
    WKDatapoint_Dispose(under);
}

// A file that does not load is kept byte for byte before the fresh one.
TEST_F(Fixture, UnreadableFileIsKeptAside)
{
    // Three ways not to load: JSON cut off in the middle, valid JSON that is a string and not an
    // object, and a version other than 1.
    const std::string files[] = {"{\"version\":1,\"name\":\"t\",\"value\":\"42\",\"lastVa", "\"{\"",
                                 "{\"version\":2,\"value\":\"from a newer program\"}"};
    // The number grows while earlier copies exist, so a second broken file does not replace the
    // first one kept.
    const char* kept[] = {"t.json.broken", "t.json.broken.1", "t.json.broken.2"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(files[i]);
        std::ofstream(dir / "t.json") << files[i];
        WKDatapoint* dp = Make("t");
        EXPECT_STREQ("", dp->value.text);
        EXPECT_EQ(files[i], Slurp(dir / kept[i]));
        EXPECT_NE(std::string::npos, Slurp(dir / "t.json").find("\"version\":1,"));
        WKDatapoint_Dispose(dp);
    }
}

TEST_F(Fixture, HostileTextsRoundTrip)
{
    // Written without escaping, this value would end its own string and add a connection, a time
    // and a last value of its own. The closing backslash and newline test the escapes for those
    // characters too.
    const std::string hostile =
        "x\",\"connection\":{\"enabled\":true,\"name\":\"r@dp\"},\"time\":1,\"lastValue\":\"y\\\n";
    WKDatapoint* dp = Make("p");
    EXPECT_EQ(0, WKDatapoint_Write(dp, hostile.c_str(), 0, "mallory\""));
    WKDatapoint_Dispose(dp);
    dp = Make("p");
    EXPECT_EQ(hostile, dp->value.text);
    // The connection and the time must keep their defaults: the text came back as a value and was
    // not read as fields.
    EXPECT_EQ(0, dp->connectionEnabled);
    EXPECT_EQ(0u, dp->restoreTime);
    wString log;
    wString_Initialize(&log, 64);
    EXPECT_EQ(0, WKDatapoint_GetChangeLog(dp, &log));
    // The single log line comes back without its line end. The quote in the user name is escaped
    // in the same way as the value.
    EXPECT_EQ("{\"t\":1767225600,\"o\":\"\",\"n\":\"x\\\",\\\"connection\\\":{\\\"enabled\\\":true,\\\"name\\\":"
              "\\\"r@dp\\\"},\\\"time\\\":1,\\\"lastValue\\\":\\\"y\\\\\\n\",\"u\":\"mallory\\\"\"}",
              std::string(log.text));
    wString_Dispose(&log);
    WKDatapoint_Dispose(dp);
}

// Write returns -1 for a datapoint that is not writable, 0 for a change and 1 for an equal value.
// The equal write leaves neither a log line nor an event, so four calls give three of each.
TEST_F(Fixture, WriteResultsAndUsers)
{
    WKDatapoint* ro = Make("ro", 0);
    EXPECT_EQ(-1, WKDatapoint_Write(ro, "1", 0, "u"));
    WKDatapoint_Dispose(ro);
    WKDatapoint* dp = Make("w");
    // The list also holds the attach of "ro", which is dropped here so that the comparison at the
    // end starts with "w".
    events.erase(events.begin(), events.end() - 1);  // only the attach of "w"
    EXPECT_EQ(0, WKDatapoint_Write(dp, "1", 0, "anna"));
    EXPECT_EQ(1, WKDatapoint_Write(dp, "1", 0, "anna"));
    EXPECT_EQ(0, WKDatapoint_Write(dp, "2", 0, ""));
    // An empty user and a null one are logged differently: "Unknown!" for the empty text, "System"
    // for null.
    EXPECT_EQ(0, WKDatapoint_Write(dp, "3", 0, nullptr));
    EXPECT_EQ("{\"t\":1767225600,\"o\":\"\",\"n\":\"1\",\"u\":\"anna\"}\r\n"
              "{\"t\":1767225600,\"o\":\"1\",\"n\":\"2\",\"u\":\"Unknown!\"}\r\n"
              "{\"t\":1767225600,\"o\":\"2\",\"n\":\"3\",\"u\":\"System\"}\r\n",
              Slurp(dir / "w.json.write"));
    EXPECT_EQ((std::vector<int>{1, 3, 3, 3}), events);
    WKDatapoint_Dispose(dp);
}

TEST_F(Fixture, ChangeLogGivesTheMostRecentLines)
{
    WKDatapoint* dp = Make("log");
    {
        // The inner block closes the stream, so the whole log is on disk before it is read.
        std::ofstream out(dir / "log.json.write", std::ios::binary);
        // Neither the line that is not JSON nor the empty one may appear in the result.
        out << "junk\r\n\r\n";
        for (int i = 0; i < 1500; i++)
            out << "{\"t\":" << i << "}\r\n";
        out << "{\"t\":15";  // a torn last line
    }
    wString log;
    wString_Initialize(&log, 64);
    EXPECT_EQ(0, WKDatapoint_GetChangeLog(dp, &log));
    std::string text(log.text);
    // 1500 whole lines were written and the last 1000 are given, so the list starts at 500.
    EXPECT_EQ(0u, text.find("{\"t\":500},{\"t\":501},"));
    // The searched text is 11 characters long, so this position means that it ends the result and
    // that the torn line was left out.
    EXPECT_EQ(text.size() - 11, text.rfind(",{\"t\":1499}"));
    wString_Dispose(&log);
    // Without a log file the call fails with -1, instead of giving an empty log.
    std::remove((dir / "log.json.write").c_str());
    wString_Initialize(&log, 64);
    EXPECT_EQ(-1, WKDatapoint_GetChangeLog(dp, &log));
    wString_Dispose(&log);
    WKDatapoint_Dispose(dp);
}

TEST_F(Fixture, ToggleRevertsAndIsCancelled)
{
    WKDatapoint* dp = Make("t");
    WKDatapoint_EnableToggle(dp, "0", 5000);
    // The time argument is 0, yet a restore is scheduled: with the toggle enabled, a value other
    // than the rest value goes back to "0" after 5000 ms.
    EXPECT_EQ(0, WKDatapoint_SetValue(dp, 0, "1", 0));
    clock.Advance(4999);
    // Time passing changes nothing by itself; the restore happens in Work, and not at 4999 ms but
    // at 5000.
    WKDatapoint_Work(dp);
    EXPECT_STREQ("1", dp->value.text);
    clock.Advance(1);
    WKDatapoint_Work(dp);
    EXPECT_STREQ("0", dp->value.text);
    EXPECT_EQ(WKDatapoint_Event_WRITE, events.back());
    EXPECT_EQ(0u, dp->restoreTime);

    EXPECT_EQ(0, WKDatapoint_SetValue(dp, 0, "1", 0));
    EXPECT_EQ(0, WKDatapoint_SetValue(dp, 0, "0", 0));  // the rest value cancels the restore
    EXPECT_EQ(0u, dp->restoreTime);
    // With the restore cancelled, working well past the 5000 ms must raise no further event, so
    // the count stays as it is here.
    size_t n = events.size();
    clock.Advance(10000);
    WKDatapoint_Work(dp);
    EXPECT_EQ(n, events.size());
    WKDatapoint_Dispose(dp);
}

// Saves that keep failing, as on a full disk: one line when they begin and
// one when a save works again, not one per attempt.
TEST_F(Fixture, LastingSaveFailureIsSaidOnce)
{
    WKDatapoint* dp = Make("fs");
    // A directory takes the place of the file, so saving to that path fails even when the tests
    // run as root, which missing permissions would not ensure.
    ASSERT_EQ(0, unlink((dir / "fs.json").c_str()));
    ASSERT_EQ(0, mkdir((dir / "fs.json").c_str(), 0755));
    vt::CaptureStdout out;
    // Each turn sets a new value, so there are 50 failing saves within 50 s, and the output may
    // hold one failure line for them.
    for (int s = 1; s <= 50; s++) {  // within a minute: no line with a count yet
        clock.Advance(1000);
        WKDatapoint_sprintfValue(dp, 1000, "%d", s);  // a timed value: saved at once
    }
    std::string text = out.Take();
    size_t first = text.find("WKDatapoint_Save FAILED");
    EXPECT_NE(std::string::npos, first);
    EXPECT_EQ(std::string::npos, text.find("WKDatapoint_Save FAILED", first + 1)) << text;
    // With the directory gone, the next save succeeds and must say so once, naming the datapoint.
    ASSERT_EQ(0, rmdir((dir / "fs.json").c_str()));
    WKDatapoint_sprintfValue(dp, 1000, "%d", 0);
    EXPECT_NE(std::string::npos, out.Take().find("WKDatapoint_Save(fs): saved again"));
    WKDatapoint_Dispose(dp);
}

// The value changes each second for two hours. A writable datapoint is saved once a minute, 7200 /
// 60 = 120 times, and one that is not writable once an hour, 2 times. SetValue works on both, as
// writable limits Write and not the owner.
TEST_F(Fixture, SaveCadence)
{
    for (uint8_t writable : {1, 0}) {
        WKDatapoint* dp = Make(writable ? "sw" : "sr", writable);
        WKDatapoint_SetValue(dp, 0, "first", 0);  // the first value is saved at once
        std::string path = writable ? dir / "sw.json" : dir / "sr.json";
        int saves = 0;
        std::string last = Slurp(path);
        for (int s = 1; s <= 7200; s++) {
            clock.Advance(1000);
            WKDatapoint_sprintfValue(dp, 0, "%d", s);
            WKDatapoint_Work(dp);
            std::string now = Slurp(path);
            // Each second sets a different number, so a save always changes the bytes and
            // comparing the contents counts the saves.
            saves += now != last;
            last = now;
        }
        EXPECT_EQ(writable ? 120 : 2, saves) << (int)writable;
        WKDatapoint_Dispose(dp);
    }
    // Unchanged datapoints are still saved once a day.
    WKDatapoint* dp = Make("day", 0);
    // Cleared by hand so that the daily save is the only reason left to write the file.
    dp->savePending = 0;
    // One second short of a day: 86399 s must not save yet, 86400 s must.
    clock.Advance(86399000);
    WKDatapoint_Work(dp);
    EXPECT_EQ(0, dp->savePending);
    // The value is the same as before, so the bytes would not show a save; the time of the last
    // save does.
    uint32_t before = dp->lastSave;
    clock.Advance(1000);
    WKDatapoint_Work(dp);
    EXPECT_NE(before, dp->lastSave);
    WKDatapoint_Dispose(dp);
}

TEST_F(Fixture, ConnectionRemindsAndTakesUpdates)
{
    WKDatapoint* src = Make("src");
    WKDatapoint* dst = Make("dst");
    EXPECT_EQ(0, WKDatapoint_Connect(dst, 1, "reg@src"));  // the own registry's prefix is dropped
    EXPECT_STREQ("src", dst->connectionName.text);
    EXPECT_NE(std::string::npos, Slurp(dir / "dst.json").find("\"connection\":{\"enabled\":true,\"name\":\"src\"}"));
    // After 5 s, Work asks the source for its value by name. One packet has been recorded in all
    // by then.
    clock.Advance(5000);
    WKDatapoint_Work(dst);
    ASSERT_EQ(1u, packets.size());
    EXPECT_EQ("RECON", packets[0].method);
    EXPECT_EQ("{\"name\":\"src\"}", packets[0].payload);

    // The quote in the value checks the escaping in the packet. Send also hands the value to "dst"
    // at once, as it is connected in the same registry, while the packet carries the name with the
    // registry's prefix.
    WKDatapoint_SetValue(src, 0, "7\"", 0);
    EXPECT_EQ(0, WKDatapoint_Send(src));
    EXPECT_STREQ("7\"", dst->value.text);
    EXPECT_EQ("{\"name\":\"reg@src\",\"unit\":\"C\",\"value\":\"7\\\"\"}", packets.back().payload);
    EXPECT_EQ(4, packets.back().type);
    WKDatapoint_Dispose(dst);
    // Disposing removes the datapoint from the registry's list of connected ones, which would
    // otherwise keep pointing at it; loading the saved connection adds it again.
    EXPECT_EQ(0, registry.connected.count);
    dst = Make("dst");  // the connection lasts across a restart
    EXPECT_EQ(1, dst->connectionEnabled);
    EXPECT_EQ(1, registry.connected.count);
    EXPECT_EQ(0, WKDatapoint_Connect(dst, 0, nullptr));
    // Disconnecting twice returns 1 the second time, as there is nothing left to change.
    EXPECT_EQ(1, WKDatapoint_Connect(dst, 0, nullptr));
    WKDatapoint_Dispose(dst);
    WKDatapoint_Dispose(src);
}

TEST_F(Fixture, RegistryHoldsWorksAndDropsDatapoints)
{
    // The values are never used: the addresses of these two stand for two different owners that
    // hold datapoints open.
    int a, b;
    WKDatapoint *x = nullptr, *y = nullptr, *found = nullptr;
    EXPECT_EQ(0, WKDatapoints_OpenCreate(&registry, "room/temp", "C", "FLOAT", 0, &a, &x));
    // Opening an existing name returns 1 and gives the same object, now held by both owners.
    EXPECT_EQ(1, WKDatapoints_OpenCreate(&registry, "room/temp", "C", "FLOAT", 0, &b, &y));
    EXPECT_EQ(x, y);
    EXPECT_EQ(0, WKDatapoints_OpenCreate(&registry, "hall\"", "%", "FLOAT", 0, &a, &y));
    EXPECT_EQ(0, WKDatapoints_Find(&registry, "hall\"", &found));
    // Find wants the whole name, so "room" does not match "room/temp". The pointer held the last
    // datapoint found and is set to null on failure.
    EXPECT_EQ(-1, WKDatapoints_Find(&registry, "room", &found));
    EXPECT_EQ(nullptr, found);
    WKDatapoint_SetValue(x, 0, "21", 0);
    wString out;
    wString_Initialize(&out, 64);
    // Shared by both searches: it tells whether a comma is needed, so the second search continues
    // the list of the first. An empty search text matches both datapoints.
    uint8_t first = 1;
    EXPECT_EQ(2, WKDatapoints_SearchDatapoint(&registry, "", &out, &first));
    EXPECT_EQ(1, WKDatapoints_SearchDatapoint(&registry, "hall", &out, &first));
    EXPECT_EQ("{\"name\":\"room/temp\",\"value\":\"21\",\"unit\":\"C\"},{\"name\":\"hall\\\"\",\"value\":\"\","
              "\"unit\":\"%\"},{\"name\":\"hall\\\"\",\"value\":\"\",\"unit\":\"%\"}",
              std::string(out.text));
    wString_Dispose(&out);

    // A datapoint nobody has open goes at its next turn; its file stays.
    WKDatapoints_Close(&registry, x, &a);
    WKDatapoints_Close(&registry, y, &a);
    for (int i = 0; i < 2; i++)
        WKDatapoints_WorkTurn(&registry);
    EXPECT_EQ(1, registry.datapoints.count);
    // The one left is the one still open. Closing by one owner must not take it from the other.
    EXPECT_EQ(0, WKDatapoints_Find(&registry, "room/temp", &found));
    EXPECT_NE("", Slurp(dir / "hall\".json"));

    registry.highSpeed = 1;
    // The end is given in monotonic seconds, not milliseconds: after 29 s high speed is still on,
    // and it goes off when the clock reaches the 30 s.
    registry.highSpeedUntil = (uint32_t)SystemMonotonic() + 30;
    clock.Advance(29000);
    WKDatapoints_WorkTurn(&registry);
    EXPECT_EQ(1, registry.highSpeed);
    clock.Advance(1000);
    WKDatapoints_WorkTurn(&registry);
    EXPECT_EQ(0, registry.highSpeed);
}

}  // namespace
