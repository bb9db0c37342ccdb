/*
 * Runs schedules through a store that keeps its files under wSchedules, and checks the outputs,
 * the next item, the JSON file and the events log. ScheduleWorld sets up the store and a fake
 * clock; tests open a schedule, add items and call Step, which sets the wall time and runs the
 * schedule once. The first step only arms, so a test needs a second one before it can see an
 * evaluation. Removing a schedule closes it but leaves its file, so opening it again shows what
 * was really stored.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "Libs/JSON/json_extend.h"
#include "core/StateMachineWorker.h"
#include "schedules/wScheduleV2.h"
#include "schedules/wScheduleV2Item.h"
#include "schedules/wSchedulesV2.h"
#include "support/Quiet.h"
#include "support/Support.h"
#include "support/Zone.h"

namespace {

const auto* const kZone = ::testing::AddGlobalTestEnvironment(new vt::ZoneEnvironment("Europe/Stockholm"));

// Also names the files: the schedule is this id with .json, its log the same id with .events.
constexpr const char* kId = vt::kScheduleId;

using vt::Local;

// Eight packed 33-byte titles.
std::string Titles(std::vector<std::string> names)
{
    // The buffer starts as zeros and each name is laid over the bytes of its slot, so the size
    // stays fixed and a name of up to 32 bytes keeps a terminator. The third title, for instance,
    // starts at byte 66.
    std::string t(wScheduleV2_Outputs * wScheduleV2_TitleSize, '\0');
    for (size_t i = 0; i < names.size(); i++)
        t.replace(i * wScheduleV2_TitleSize, names[i].size(), names[i]);
    return t;
}

// days is the raw inside of the JSON array, quotes included, and an empty string gives an empty
// list. extra sits between two fields and must end with a comma. The item has no end date unless
// extra brings one.
std::string WeekItem(const char* id, const char* days, const char* start, const char* end, const char* output,
                     const char* extra = "")
{
    return std::string("{\"uuid\":\"") + id + "\",\"title\":\"T\",\"startDate\":\"2024-01-01\"," + extra +
           "\"outputs\":[\"" + output + "\"],\"repeat\":{\"type\":\"week\",\"days\":[" + days +
           "],\"time\":[{\"start\":\"" + start + "\",\"end\":\"" + end + "\"}],\"range\":[]}}";
}

// TearDown runs before the members are destroyed, so the store is disposed while the directory and
// the clock still exist.
struct ScheduleWorld : ::testing::Test {
    vt::TempDir dir;
    // Wall time is in milliseconds, so the seconds from Local are multiplied by 1000. 6 May 2024
    // is a Monday, which the "mon" items below rely on.
    vt::FakeClock clock{uint64_t(Local("2024-05-06 07:00:00")) * 1000, 5000000};
    vt::Quiet quiet;
    wSchedulesV2* store = nullptr;
    uint64_t now = 5000000;

    void SetUp() override
    {
        // The worker comes up before the store and goes down after it.
        StateMachineWorker_Initialize();
        // Without a network the store has no channel, so events can be checked through the log
        // alone.
        g_wSchedulesV2_Network = nullptr;
        ASSERT_EQ(wSchedulesV2_Initialize("wSchedules", &store), 0);
    }
    void TearDown() override
    {
        wSchedulesV2_Dispose(store);
        StateMachineWorker_Dispose();
    }
    // Expects 0, so the schedule must not be open already: opening one that is gives 1. A failure
    // is recorded without stopping the test, and the caller may then get null.
    wScheduleV2* Open(const char* id = kId, const char* name = "N", const std::string& titles = Titles({"A"}))
    {
        wScheduleV2* s = nullptr;
        EXPECT_EQ(wSchedulesV2_OpenOrCreate(store, id, name, titles.data(), &s), 0);
        return s;
    }
    std::string File(const char* ext = ".json") { return vt::ReadFile(std::string("wSchedules/") + kId + ext); }
    // A failed ASSERT here leaves only this function, not the test that called it. The new item
    // stays in the schedule's list, so out is not disposed; the tree is ours and is freed.
    void Add(wScheduleV2* s, const std::string& item)
    {
        json_value* tree = json_extend_parse(item.data(), item.size(), nullptr);
        ASSERT_NE(tree, nullptr) << item;
        wScheduleV2Item* out = nullptr;
        EXPECT_EQ(wScheduleV2_CreateItem(s, tree, &out, 0), 0);
        json_extend_free(tree);
    }
    // Steps the schedule at a local wall-clock time, one monotonic second after the last.
    void Step(wScheduleV2* s, const char* at)
    {
        // Only the wall time goes through the clock; the monotonic time is passed as an argument.
        // The wall time can therefore stand still or jump by hours while now grows by 1000 ms.
        clock.SetWall(uint64_t(Local(at)) * 1000);
        now += 1000;
        wScheduleV2_Work(s, now);
    }
};

TEST_F(ScheduleWorld, NewFileIsWrittenExactlyAndAReopenTakesNameAndTitlesFromIt)
{
    wScheduleV2* s = Open(kId, "Heating/Week", Titles({"A", "", "Pump \"2\""}));
    // The open itself writes the file, as no step has run yet. All eight outputs are listed,
    // unnamed ones as empty strings.
    EXPECT_EQ(File(),
              std::string("{\"version\":2,\"uuid\":\"") + kId +
                  "\",\"name\":\"Heating\\/Week\",\"value\":{\"enabled\":false,\"unit\":\"\",\"max\":0.0000,"
                  "\"min\":0.0000},\"outputs\":[\"A\",\"\",\"Pump \\\"2\\\"\",\"\",\"\",\"\",\"\",\"\"],\"items\":[]}");
    // Without this the next open would return the schedule already in memory instead of reading
    // the file.
    wSchedulesV2_RemoveSchedule(store, s);
    // The name and titles passed here differ from the stored ones on purpose: they count only when
    // the file is new.
    s = Open(kId, "Other", Titles({"X"}));
    EXPECT_STREQ(s->name.text, "Heating/Week");
    EXPECT_STREQ(s->outputs[0].title, "A");
    EXPECT_STREQ(s->outputs[2].title, "Pump \"2\"");
    wScheduleV2* again = nullptr;
    EXPECT_EQ(wSchedulesV2_OpenOrCreate(store, "5B0C1D2E-3F40-4A51-8B62-7C8D9E0F1A2B", "N", nullptr, &again), 1);
    EXPECT_EQ(again, s);  // one schedule per file, whatever the case of its uuid
}

TEST_F(ScheduleWorld, FilesThatCannotBeUsedAreLeftAloneAndEmptyOnesReplaced)
{
    // A newer version or text cut off in the middle refuses the open, and the content must stay as
    // it was. An empty file counts as no file.
    struct Case {
        const char* content;
        int result;
    } cases[] = {
        {"{\"version\":3,\"uuid\":\"x\",\"items\":[]}", -1},
        {"{\"version\":2,\"items\":[", -1},
        {"", 0},
        {"{\"name\":\"Old\",\"items\":[]}", 0},  // no version: read as 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        vt::WriteFile(std::string("wSchedules/") + kId + ".json", c.content);
        wScheduleV2* s = nullptr;
        EXPECT_EQ(wSchedulesV2_OpenOrCreate(store, kId, "N", nullptr, &s), c.result);
        if (c.result < 0) {
            EXPECT_EQ(File(), c.content);
        } else {
            EXPECT_NE(File().find("\"version\":2"), std::string::npos);
            // The next row puts new content under the same id, so this schedule has to be closed
            // first.
            wSchedulesV2_RemoveSchedule(store, s);
        }
    }
}

// The open drops the items it cannot read (no start date, a uuid already
// there) and writes the file anew, but the file as it was is kept aside
// first, byte for byte; repairs that lose nothing keep nothing aside, and a
// file that cannot be kept aside is not written over.
TEST_F(ScheduleWorld, ItemsThatCannotBeReadAreKeptAsideWithTheWholeFile)
{
    const std::string path = std::string("wSchedules/") + kId + ".json";
    auto kept = [&](const char* suffix) { return access((path + suffix).c_str(), F_OK) == 0; };
    // Used twice below: the first copy is kept and the second dropped for its repeated uuid. The
    // item between them has no start date, so one of three remains.
    const std::string good = WeekItem("0a0b0c0d-1111-4222-8333-444455556661", "\"mon\"", "08:00:00", "09:00:00", "A");
    const std::string stored = std::string("{\"version\":2,\"uuid\":\"") + kId + "\",\"name\":\"N\",\"items\":[" +
                               good + ",{\"uuid\":\"0a0b0c0d-1111-4222-8333-444455556662\",\"title\":\"Lost\"}," +
                               good + "]}";
    vt::WriteFile(path, stored);
    wScheduleV2* s = Open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->items.count, 1);
    // The copy must equal the stored text, including the parts that were dropped.
    EXPECT_EQ(vt::ReadFile(path + ".broken"), stored);
    EXPECT_EQ(File().find("Lost"), std::string::npos);
    EXPECT_NE(File().find("0a0b0c0d-1111-4222-8333-444455556661"), std::string::npos);
    wSchedulesV2_RemoveSchedule(store, s);

    s = Open();  // the file written anew reads whole: nothing more is kept aside
    EXPECT_FALSE(kept(".broken.1"));
    wSchedulesV2_RemoveSchedule(store, s);
    // The item lacks only a uuid and a title. Both can be filled in, so the file is rewritten with
    // no copy made.
    vt::WriteFile(path, std::string("{\"version\":2,\"uuid\":\"") + kId +
                            "\",\"items\":[{\"startDate\":\"2024-01-01\"}]}");  // repaired, nothing dropped
    s = Open();
    EXPECT_FALSE(kept(".broken.1"));
    EXPECT_NE(File().find("No title"), std::string::npos);
    wSchedulesV2_RemoveSchedule(store, s);

    // With .broken left from the first open, these four take the remaining names for a copy.
    for (int i = 1; i < 5; i++)
        vt::WriteFile(path + ".broken." + std::to_string(i), "kept before");
    vt::WriteFile(path, stored);
    s = Open();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->items.count, 1);
    // Two steps, as the first one only arms and a pending save would show in the second.
    Step(s, "2024-05-06 07:00:00");
    Step(s, "2024-05-06 07:00:01");
    EXPECT_EQ(File(), stored);  // no room to keep it: left as it is, repaired items included
}

TEST_F(ScheduleWorld, StepArmsThenRaisesOutputsByOrAndDropsEndedItems)
{
    // Output A is bit 0 of the mask. Its two windows overlap, 08:00 to 10:00 and 09:00 to 11:00,
    // so at 10:30 the second alone still holds the bit, and at 11:30 it falls. "Nobody" matches no
    // title and raises nothing.
    wScheduleV2* s = Open(kId, "N", Titles({"A", "B"}));
    Add(s, WeekItem("11111111-1111-4111-8111-111111111111", "\"mon\"", "08:00:00", "10:00:00", "A"));
    Add(s, WeekItem("22222222-2222-4222-8222-222222222222", "\"mon\"", "09:00:00", "11:00:00", "A"));
    Add(s, WeekItem("33333333-3333-4333-8333-333333333333", "\"mon\"", "08:00:00", "12:00:00", "Nobody"));
    Add(s, WeekItem("44444444-4444-4444-8444-444444444444", "\"mon\"", "08:00:00", "12:00:00", "B",
                    "\"endDate\":\"2024-05-06\","));
    Step(s, "2024-05-06 08:30:00");
    EXPECT_EQ(s->items.count, 4);  // the first call only arms
    EXPECT_EQ(s->hasNext, 0);
    struct Row {
        const char* at;
        uint8_t mask;
    } rows[] = {{"2024-05-06 08:30:00", 0x01}, {"2024-05-06 10:30:00", 0x01}, {"2024-05-06 11:30:00", 0x00}};
    // The fourth item's window covers 08:30, yet the mask is 0x01 without B: an end date is the
    // first day the item no longer runs, so the item is removed before it can raise its output.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.at);
        Step(s, r.at);
        EXPECT_EQ(s->outputMask, r.mask);
        EXPECT_EQ(s->items.count, 3);  // the item whose end date is today went in the first evaluation
    }
    EXPECT_EQ(File().find("44444444"), std::string::npos);
    EXPECT_EQ(File().find("11111111") != std::string::npos, true);
    // A log line holds a leading 1, the epoch seconds of the wall clock, the event name and the
    // item's uuid.
    std::string log = File(".events");
    EXPECT_NE(log.find("1," + std::to_string(Local("2024-05-06 08:30:00")) +
                       ",itemEnded,44444444-4444-4444-8444-444444444444\r\n"),
              std::string::npos)
        << log;
}

TEST_F(ScheduleWorld, NextItemIsChosenAfreshEarliestStartTiesToTheEarlier)
{
    // Both items have the same window, so only the day decides. Stepping on a Monday puts "tue" a
    // day later than "mon", although it comes first in the list.
    struct Case {
        const char* a;
        const char* b;
        int expected;  // 0 A, 1 B
    } cases[] = {
        {"\"tue\"", "\"mon\"", 1},  // B pending today wins over A pending tomorrow
        {"\"mon\"", "\"mon\"", 0},  // equal starts: the earlier in the list
    };
    for (const Case& c : cases) {
        wScheduleV2* s = Open();
        // An item without repeat data at the head holds nothing.
        Add(s, "{\"uuid\":\"99999999-9999-4999-8999-999999999999\",\"startDate\":\"2024-01-01\"}");
        Add(s, WeekItem("11111111-1111-4111-8111-111111111111", c.a, "09:00:00", "10:00:00", "A"));
        Add(s, WeekItem("22222222-2222-4222-8222-222222222222", c.b, "09:00:00", "10:00:00", "A"));
        Step(s, "2024-05-06 07:00:00");
        Step(s, "2024-05-06 07:00:00");
        ASSERT_EQ(s->hasNext, 1);
        // Index 0 is the item without repeat data, so A is at 1 and B at 2.
        EXPECT_EQ(s->nextItem, LinkedList_Get(&s->items, 1 + c.expected));
        // From 07:00 it is two hours to the start at 09:00 and three to the end at 10:00, in
        // seconds.
        EXPECT_EQ(s->secondsToStart, 7200);
        EXPECT_EQ(s->secondsToEnd, 10800);
        EXPECT_EQ(s->active, 0);
        wSchedulesV2_RemoveSchedule(store, s);
        // Removing the schedule leaves its file, and the next case would load these items again.
        remove((std::string("wSchedules/") + kId + ".json").c_str());
    }
}

TEST_F(ScheduleWorld, ItemsThatFindNothingStayAndOnlyThoseOverAreRemoved)
{
    // Three items that must not be mistaken for ended ones: two have no occurrence to offer, and
    // the third lacks an end date, which must not be read as a date already past.
    wScheduleV2* s = Open();
    Add(s, WeekItem("11111111-1111-4111-8111-111111111111", "", "08:00:00", "09:00:00", "A"));  // no days
    Add(s, "{\"uuid\":\"22222222-2222-4222-8222-222222222222\",\"startDate\":\"2024-01-01\",\"outputs\":[\"A\"],"
           "\"repeat\":{\"type\":\"week\",\"days\":[\"all\"],\"time\":[{\"start\":\"08:00:00\",\"end\":\"09:00:00\"}],"
           "\"range\":[{\"start\":\"nov,1\",\"end\":\"feb,28\"}]}}");  // a range over the year end
    Add(s, "{\"uuid\":\"33333333-3333-4333-8333-333333333333\",\"startDate\":\"2024-05-06\",\"outputs\":[\"A\"],"
           "\"repeat\":{\"type\":\"once\",\"time\":{\"start\":\"08:00:00\",\"end\":\"09:00:00\"}}}");  // no end date
    // The first step arms, the second falls inside the once item's window, and the third shows
    // that a further evaluation removes nothing.
    for (const char* at : {"2024-05-06 07:00:00", "2024-05-06 08:30:00", "2024-05-06 08:30:01"})
        Step(s, at);
    EXPECT_EQ(s->items.count, 3);
    EXPECT_EQ(s->outputMask, 1) << "the once item runs on its start date";
    EXPECT_EQ(s->nextItem, LinkedList_Get(&s->items, 2));
    auto* none = (wScheduleV2Item*)LinkedList_GetFirst(&s->items);
    // An item with no occurrence keeps this state and the NoOccurrence start, and that is what
    // separates it from one that is over.
    EXPECT_EQ(none->state, (uint32_t)wScheduleV2Item_State_Calculating);
    EXPECT_EQ(none->start.epoch, wScheduleV2Item_NoOccurrence);
    // The window ends at 09:00:00. By the second step the once item must be gone from both the
    // list and the file.
    Step(s, "2024-05-06 09:00:00");
    Step(s, "2024-05-06 09:00:01");
    EXPECT_EQ(s->items.count, 2) << "the once item is over";
    EXPECT_EQ(s->hasNext, 0);
    EXPECT_NE(File().find("11111111"), std::string::npos);
    EXPECT_NE(File().find("22222222"), std::string::npos);
    EXPECT_EQ(File().find("33333333"), std::string::npos);
}

TEST_F(ScheduleWorld, DisabledScheduleReportsNothingButStillWritesEdits)
{
    wScheduleV2* s = Open();
    Add(s, WeekItem("11111111-1111-4111-8111-111111111111", "\"mon\"", "07:00:00", "10:00:00", "A"));
    Step(s, "2024-05-06 08:00:00");
    Step(s, "2024-05-06 08:00:00");
    EXPECT_EQ(s->outputMask, 1);
    EXPECT_EQ(s->active, 1);
    // Set while the output is raised, to show that disabling clears the next item and its times
    // but does not lower the output.
    s->disabled = 1;
    Add(s, WeekItem("22222222-2222-4222-8222-222222222222", "\"mon\"", "07:00:00", "10:00:00", "A"));
    Step(s, "2024-05-06 08:00:01");
    EXPECT_EQ(s->hasNext, 0);
    // -1 means no time to report; 0 could be read as starting now.
    EXPECT_EQ(s->secondsToStart, -1);
    EXPECT_EQ(s->secondsToEnd, -1);
    EXPECT_EQ(s->outputMask, 1);  // left as it was
    EXPECT_NE(File().find("22222222"), std::string::npos);
}

TEST_F(ScheduleWorld, FailedWriteKeepsTheEditAndRetriesEverySecond)
{
    wScheduleV2* s = Open();
    std::string path = std::string("wSchedules/") + kId + ".json";
    // A directory takes the place of the file, and rename cannot put a file over a directory, so
    // each save fails until the directory is gone.
    remove(path.c_str());
    mkdir(path.c_str(), 0755);  // nothing can be renamed over it
    Add(s, WeekItem("11111111-1111-4111-8111-111111111111", "\"mon\"", "07:00:00", "10:00:00", "A"));
    Step(s, "2024-05-06 06:00:00");
    Step(s, "2024-05-06 06:00:01");
    // needSave stays set after the failure, so the next step tries again with no new edit.
    EXPECT_EQ(s->needSave, 1);
    rmdir(path.c_str());
    Step(s, "2024-05-06 06:00:02");
    EXPECT_EQ(s->needSave, 0);
    EXPECT_NE(File().find("11111111"), std::string::npos);
}

// A child saves over and over and is killed at random points: every time, a
// second store opens the file with all its items.
TEST_F(ScheduleWorld, AKilledSaveNeverLeavesAnUnusableFile)
{
    wScheduleV2* s = Open();
    for (int i = 0; i < 20; i++) {
        // 24 characters of prefix, 12 digits and the terminator make 37 bytes.
        char id[37];
        snprintf(id, sizeof id, "11111111-1111-4111-8111-%012d", i);
        Add(s, WeekItem(id, "\"mon\",\"tue\"", "08:00:00", "09:00:00", "A"));
    }
    // Saved before the first fork, so a complete file exists even when a child dies before its
    // first write is done.
    ASSERT_EQ(wScheduleV2_Save(s), 0);
    // The fixed seed repeats the delays from run to run, but where the kill lands in a save still
    // depends on scheduling.
    std::mt19937 random(42);
    for (int k = 0; k < 200; k++) {
        SCOPED_TRACE(k);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never leaves this loop, so it cannot run the fixture's teardown or report test
        // results. Its changes to s stay in its own memory.
        if (child == 0) {
            for (;;)
                s->needSave = 1, wScheduleV2_Save(s);
        }
        // Between 0 and 3999 microseconds, so kills fall at different stages of a save.
        usleep(useconds_t(random() % 4000));
        kill(child, SIGKILL);
        // Waits until the child is gone, so nothing is still writing when the file is opened, and
        // no zombie is left.
        waitpid(child, nullptr, 0);
        // A new store has to read the disk; the fixture's store would hand back the schedule it
        // already has open.
        wSchedulesV2* other = nullptr;
        ASSERT_EQ(wSchedulesV2_Initialize("wSchedules", &other), 0);
        wScheduleV2* again = nullptr;
        EXPECT_EQ(wSchedulesV2_OpenOrCreate(other, kId, "N", nullptr, &again), 0);
        EXPECT_EQ(again ? again->items.count : -1, 20);
        wSchedulesV2_Dispose(other);
    }
}

TEST_F(ScheduleWorld, SetDataChangesOnlyWhatDiffersAndSurvivesAReload)
{
    wScheduleV2* s = Open();
    // The same data sent twice gives 0 and then 1, as the second time nothing differs. Another
    // version is refused with -2.
    struct Case {
        const char* data;
        int result;
    } cases[] = {
        {"{\"version\":2,\"value\":{\"min\":5}}", 0},
        {"{\"version\":2,\"value\":{\"min\":5}}", 1},
        {"{\"version\":3,\"name\":\"X\"}", -2},
        {"{\"version\":2,\"name\":\"Renamed\",\"value\":{\"unit\":\"\\u00b0C\",\"enabled\":true}}", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        json_value* tree = json_extend_parse(c.data, strlen(c.data), nullptr);
        EXPECT_EQ(wScheduleV2_SetData(s, tree), c.result);
        json_extend_free(tree);
    }
    // No step runs before this, so the new values must have reached the file without one.
    wSchedulesV2_RemoveSchedule(store, s);
    s = Open();
    EXPECT_EQ(s->valueMin, 5);
    // Only min was sent, so max keeps its 0 even though that is now below min.
    EXPECT_EQ(s->valueMax, 0);
    EXPECT_STREQ(s->name.text, "Renamed");
    // The literal is split because C is a hex digit and would otherwise be taken into the \xb0
    // escape.
    EXPECT_STREQ(s->valueUnit.text, "\xc2\xb0"
                                    "C");
    EXPECT_EQ(s->valueEnabled, 1);
}

TEST_F(ScheduleWorld, EventsLogRollsOverAtItsBound)
{
    wScheduleV2* s = Open();
    // Filled exactly to the bound, so the next event is the one that must start a new file.
    vt::WriteFile(std::string("wSchedules/") + kId + ".events", std::string(wScheduleV2_EventsMax, 'x'));
    // An event without an item is logged with NULL in place of the uuid; 6 comes out as
    // itemDeleted.
    EXPECT_EQ(wScheduleV2_WriteEvent(s, nullptr, 6), 0);
    // No step has run, so the time is the one the fixture's clock started with. The old content
    // moves whole to .events.1.
    EXPECT_EQ(File(".events"), "1," + std::to_string(Local("2024-05-06 07:00:00")) + ",itemDeleted,NULL\r\n");
    EXPECT_EQ(File(".events.1").size(), wScheduleV2_EventsMax);
}

TEST_F(ScheduleWorld, WithoutANetworkItemEventsOnlyReachTheLogAndItemsComeBackFromTheFile)
{
    wScheduleV2* s = Open();
    Add(s, WeekItem("11111111-1111-4111-8111-111111111111", "\"mon\"", "07:00:00", "10:00:00", "A"));
    // The event is set by hand and must come out in the log during the steps that follow.
    wScheduleV2Item_SetEvent((wScheduleV2Item*)LinkedList_GetFirst(&s->items), wScheduleV2Item_Event_Added);
    Step(s, "2024-05-06 06:00:00");
    Step(s, "2024-05-06 06:00:01");
    EXPECT_EQ(store->channel, nullptr);
    wSchedulesV2_RemoveSchedule(store, s);
    s = Open();
    EXPECT_EQ(s->items.count, 1);
    EXPECT_NE(File(".events").find(",itemAdded,11111111-1111-4111-8111-111111111111\r\n"), std::string::npos);
}

TEST(wScheduleV2Title, CutsAtThirtyTwoBytesOnACharacterBoundary)
{
    // Two bytes in UTF-8. After 31 letters a cut at 32 would split it, so 31 bytes are kept; after
    // 30 letters it fits exactly and 32 are kept, with the "b" cut off.
    std::string ao = "\xc3\xa5";  // å
    struct Case {
        std::string text;
        size_t kept;
    } cases[] = {
        {std::string(40, 'a'), 32}, {std::string(31, 'a') + ao, 31}, {std::string(30, 'a') + ao + "b", 32}, {"", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(wScheduleV2_TitleLength(c.text.c_str(), 32), c.kept) << c.text;
}

}  // namespace
