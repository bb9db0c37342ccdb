/*
 * Parses JSON text into schedule items, checks the repaired fields and result codes, and compares
 * the written text byte for byte. The tests build an Item from text, often the complete object
 * from Full with one part swapped, then look at its fields or at what Write returns. Result 0 goes
 * with input taken as it stands, 1 with input that was repaired, and -2 with a start date that is
 * missing or malformed.
 */
#include "schedules/wScheduleV2Item.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Libs/JSON/json_extend.h"
#include "support/Shell.h"
#include "support/Zone.h"
#include "support/Support.h"

namespace {

// Registered during static initialisation, so it is in place before the tests run. GoogleTest owns
// the pointer and deletes it.
const auto* const kZone = ::testing::AddGlobalTestEnvironment(new vt::ZoneEnvironment("Europe/Stockholm"));

// Owns the parsed item until the destructor disposes it, so an Item is used in place and not
// copied. The parse tree is freed before the constructor ends, and every later check runs on what
// the item holds by itself.
struct Item {
    wScheduleV2Item* item = nullptr;
    // A value no test expects, so a reader that never ran cannot look like one that returned.
    int result = -9;
    explicit Item(const std::string& text)
    {
        // The check after this is an EXPECT because ASSERT macros return from the function, which
        // a constructor does not allow.
        json_value* tree = json_extend_parse(text.data(), text.size(), nullptr);
        EXPECT_NE(tree, nullptr) << text;
        result = wScheduleV2Item_Initialize(nullptr, tree, &item);
        json_extend_free(tree);
    }
    ~Item() { wScheduleV2Item_Dispose(item); }
    std::string Write() const
    {
        wString s;
        wString_Initialize(&s, 256);
        EXPECT_EQ(wScheduleV2Item_Write(item, &s), 0);
        std::string out(s.text, s.length);
        wString_Dispose(&s);
        return out;
    }
};

const char* kUuid = "0f8e4c52-3b1a-4d7e-9a6b-2c5d8e1f4a70";

// Both arguments go in as raw JSON. extra lands between the repeat value and the closing brace, so
// it has to bring its own leading comma.
std::string Full(const std::string& repeat, const std::string& extra = "")
{
    return std::string("{\"uuid\":\"") + kUuid +
           "\",\"title\":\"T\",\"description\":\"D\",\"startDate\":\"2024-06-01\",\"endDate\":\"2024-12-31\","
           "\"holidays\":\"include\",\"outputs\":[\"Out1\"],\"priority\":3,\"value\":{\"enabled\":true,\"value\":2.5},"
           "\"excludes\":{\"range\":[],\"event\":[]},\"repeat\":" +
           repeat + extra + "}";
}

TEST(wScheduleV2Item, ReaderRepairsAndRefuses)
{
    {
        Item i(R"({"startDate":"2024-06-01 13:45"})");
        ASSERT_EQ(i.result, 1);
        EXPECT_TRUE(uuid_Validate(i.item->uuid.string));
        EXPECT_STREQ(i.item->title.text, "No title");
        EXPECT_EQ(i.item->holidays, 0u);
        EXPECT_EQ(i.item->outputs.count, 0);
        EXPECT_EQ(i.item->priority, 0);
        EXPECT_EQ(i.item->repeatType, 0u);
        // The time of day in the input, 13:45, is dropped: a start date is held as local midnight.
        EXPECT_STREQ(i.item->startDate.localText, "2024-06-01 00:00:00");
        EXPECT_EQ(i.item->endDate.epoch, 0);
        // A missing end date is epoch 0, which is 01:00 on 1 January 1970 in Stockholm, hence the
        // date written.
        EXPECT_NE(i.Write().find("\t\"endDate\": \"1970-01-01\",\r\n"), std::string::npos);
        EXPECT_NE(i.Write().find("\t\"repeat\": {\r\n\t}\r\n}"), std::string::npos);
    }
    // Other missing fields get defaults, but the start date has none: absent, or without zero
    // padding, it refuses the item.
    EXPECT_EQ(Item(R"({"title":"x"})").result, -2);
    EXPECT_EQ(Item(R"({"startDate":"2024-6-1"})").result, -2);
    // days is a bit mask: mon and fri give 0x22, bits 1 and 5, while "all" gives bit 7 alone. An
    // interval of 0 or none becomes 1 without counting as a repair; 300, which would wrap to 44 in
    // eight bits, also ends as 1. A range with an unknown month, a wrong letter case, a day
    // outside the month or no end is dropped with result 1.
    struct Case {
        std::string repeat, extra;
        int result;
        uint8_t days;
        int ranges;
        // 0 marks a row without week data, where the loop stops after the result.
        uint8_t every;
    } cases[] = {
        {R"({"type":"week","every":2,"days":["mon","fri"],"time":[],"range":[]})", "", 0, 0x22, 0, 2},
        {R"({"type":"week","every":0,"days":["all"],"time":[],"range":[]})", "", 0, 0x80, 0, 1},
        {R"({"type":"week","every":300,"days":["xyz"],"time":[],"range":[]})", "", 1, 0, 0, 1},
        {R"({"type":"week","days":[],"time":[],"range":[{"start":"jun,1","end":"aug,31"}]})", "", 0, 0, 1, 1},
        {R"({"type":"week","days":[],"time":[],"range":[{"start":"Jun,1","end":"aug,31"}]})", "", 1, 0, 0, 1},
        {R"({"type":"week","days":[],"time":[],"range":[{"start":"jun,1","end":"oct,1"}]})", "", 1, 0, 0, 1},
        {R"({"type":"week","days":[],"time":[],"range":[{"start":"jun,300","end":"aug,3"}]})", "", 1, 0, 0, 1},
        {R"({"type":"week","days":[],"time":[],"range":[{"start":"jun,0","end":"aug,3"}]})", "", 1, 0, 0, 1},
        {R"({"type":"week","days":[],"time":[],"range":[{"start":"jun,1"}]})", "", 1, 0, 0, 1},
        {R"({"type":"week","days":[],"time":[{"start":"08:00","end":"09:00:00"}],"range":[]})", "", 1, 0, 0, 1},
        {R"({"type":"month"})", "", 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repeat);
        Item i(Full(c.repeat, c.extra));
        ASSERT_EQ(i.result, c.result);
        if (!c.every)
            continue;
        ASSERT_NE(i.item->week, nullptr);
        EXPECT_EQ(i.item->week->days, c.days);
        EXPECT_EQ(i.item->week->ranges.count, c.ranges);
        EXPECT_EQ(i.item->week->every, c.every);
    }
    Item jun(Full(R"({"type":"week","days":["all"],"time":[],"range":[{"start":"jun,1","end":"aug,31"}]})"));
    auto* md = (wScheduleV2Item_MonthDay*)jun.item->week->ranges.head->item;
    EXPECT_EQ(md->startMonth, 6);
    EXPECT_EQ(md->startDay, 1);
    EXPECT_EQ(md->endMonth, 8);
    EXPECT_EQ(md->endDay, 31);
    // "all" is written back as one entry, not spread out into seven days.
    EXPECT_NE(jun.Write().find("\t\t\t\"all\"\r\n\t\t],"), std::string::npos);
    std::string holidays = Full("{}");
    // 7 is the length of "include". An unknown word gives the same 0 as a missing field.
    holidays.replace(holidays.find("include"), 7, "foo");
    Item foo(holidays);
    EXPECT_EQ(foo.result, 1);
    EXPECT_EQ(foo.item->holidays, 0u);
    // A peer's lists are bounded.
    std::string many = "[";
    // The hundred names have to outnumber wScheduleV2Item_ListMax for the cut to show.
    for (int k = 0; k < 100; k++)
        many += std::string(k ? "," : "") + "\"o" + std::to_string(k) + "\"";
    many += "]";
    std::string text = Full("{}");
    text.replace(text.find("[\"Out1\"]"), 8, many);
    EXPECT_EQ(Item(text).item->outputs.count, wScheduleV2Item_ListMax);
}

TEST(wScheduleV2Item, WriterBytesAndRoundTrip)
{
    // Differs from the expected output on purpose: outputs come before priority, the slash is
    // bare, and the window's start carries a date and no seconds. None of this counts as a repair.
    std::string in = std::string("{\"uuid\":\"") + kUuid +
                     "\",\"title\":\"A \\\"q\\\" \\\\ / \\n \\u0001\",\"description\":\"\",\"external\":true,"
                     "\"startDate\":\"2024-06-01\",\"endDate\":\"2024-12-31\",\"holidays\":\"only\","
                     "\"outputs\":[\"Out1\",\"Out2\"],\"priority\":-2,\"value\":{\"enabled\":false,\"value\":1},"
                     "\"excludes\":{\"range\":[{\"start\":\"2024-12-24\",\"end\":\"2024-12-27\"}],"
                     "\"event\":[{\"start\":\"2024-06-03 08:00:00\"},{\"start\":\"2024-06-04 08:00:00\","
                     "\"move\":\"2024-06-05 09:00:00\",\"end\":\"2024-06-05 10:00:00\"}]},"
                     "\"repeat\":{\"type\":\"week\",\"every\":1,\"days\":[\"mon\",\"tue\"],"
                     "\"time\":[{\"start\":\"2024-01-01 08:00\",\"end\":\"17:00:00\"}],"
                     "\"range\":[{\"start\":\"jun,1\",\"end\":\"okt,31\"}]}}";
    Item i(in);
    ASSERT_EQ(i.result, 0);
    // Commas end the line between fields and objects, but start it inside string lists and before
    // an event's move and end. Numbers in value get four decimals, so 1 becomes 1.0000, and an
    // event without move or end is written without those keys.
    std::string want = std::string("{\r\n\t\"uuid\": \"") + kUuid +
                       "\",\r\n"
                       "\t\"title\": \"A \\\"q\\\" \\\\ \\/ \\n \\u0001\",\r\n"
                       "\t\"description\": \"\",\r\n"
                       "\t\"external\": true,\r\n"
                       "\t\"startDate\": \"2024-06-01\",\r\n"
                       "\t\"endDate\": \"2024-12-31\",\r\n"
                       "\t\"holidays\": \"only\",\r\n"
                       "\t\"priority\": -2,\r\n"
                       "\t\"outputs\": [\r\n\t\t\"Out1\"\r\n\t\t,\"Out2\"\r\n\t],\r\n"
                       "\t\"value\": {\r\n\t\t\"enabled\": false,\r\n\t\t\"value\": 1.0000\r\n\t},\r\n"
                       "\t\"excludes\": {\r\n\t\t\"range\": [\r\n"
                       "\t\t\t{\r\n\t\t\t\t\"start\": \"2024-12-24\",\r\n\t\t\t\t\"end\": \"2024-12-27\"\r\n\t\t\t}\r\n"
                       "\t\t],\r\n\t\t\"event\": [\r\n"
                       "\t\t\t{\r\n\t\t\t\t\"start\": \"2024-06-03 08:00:00\"\r\n\t\t\t},\r\n"
                       "\t\t\t{\r\n\t\t\t\t\"start\": \"2024-06-04 08:00:00\"\r\n"
                       "\t\t\t\t,\"move\": \"2024-06-05 09:00:00\"\r\n\t\t\t\t,\"end\": \"2024-06-05 10:00:00\"\r\n"
                       "\t\t\t}\r\n\t\t]\r\n\t},\r\n"
                       "\t\"repeat\": {\r\n\t\t\"type\": \"week\",\r\n\t\t\"every\": 1,\r\n"
                       "\t\t\"days\": [\r\n\t\t\t\"mon\"\r\n\t\t\t,\"tue\"\r\n\t\t],\r\n"
                       "\t\t\"time\": [\r\n"
                       "\t\t\t{\r\n\t\t\t\t\"start\": \"08:00:00\",\r\n\t\t\t\t\"end\": \"17:00:00\"\r\n\t\t\t}\r\n"
                       "\t\t],\r\n\t\t\"range\": [\r\n"
                       "\t\t\t{\r\n\t\t\t\t\"start\": \"jun,1\",\r\n\t\t\t\t\"end\": \"okt,31\"\r\n\t\t\t}\r\n"
                       "\t\t]\r\n\t}\r\n}";
    std::string got = i.Write();
    EXPECT_EQ(got, want);
    // What was written reads back to the same text, every window kept.
    Item again(got);
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.Write(), got);
    vt::TempDir dir;
    vt::WriteFile(dir / "item.json", got);
    // A second parser judges the text: json.load raises on malformed input, and then "ok" is not
    // printed.
    EXPECT_EQ(vt::Sh("/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1])); print(\"ok\")' " +
                     (dir / "item.json")),
              "ok\n");
    // A once window given with a date and minutes reloads as its times of day.
    Item once(Full(R"({"type":"once","time":{"start":"2024-06-01 08:00","end":"09:30:00"}})"));
    ASSERT_NE(once.item->once, nullptr);
    std::string onceText = once.Write();
    // The once window is a single object on one line, unlike the array of windows in a week
    // repeat.
    EXPECT_NE(onceText.find("\t\t\"time\":{\"start\":\"08:00:00\",\"end\":\"09:30:00\"}\r\n"), std::string::npos);
    Item onceAgain(onceText);
    ASSERT_NE(onceAgain.item->once, nullptr);
    EXPECT_EQ(onceAgain.Write(), onceText);
}

}  // namespace
