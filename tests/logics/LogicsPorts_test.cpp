/*
 * Tests the blocks that connect a logic application to the outside: inputs and outputs tied to
 * points of a virtual device, links to other blocks, and pages that hold an application of their
 * own. Most tests load a JSON document, write a source block's output through its raw pointer, run
 * a pass with Work, and read what later blocks or points have received. Values travel along wires
 * as pointers into the source block, so a change is seen when the reading block runs. The Ports
 * tests mostly deal with points and their text; the Pages tests cover building, wiring, failing
 * and nesting pages.
 */
#include "Libs/CString.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsPorts.h"
#include "support/Logic.h"
#include "support/Virtual.h"

using vt::AppDoc;
using vt::Block;
using vt::LogicWorld;
using vt::Wire;

namespace {
// One id serves three uses: it places the device, marks the application document as belonging to
// it, and finds the application again afterwards.
constexpr char kDev[] = "dddddddd-1111-4222-8333-444455556666";

// Takes bare JSON members and adds the braces, so an empty argument gives an empty object.
std::string Const(const std::string& members) { return "{" + members + "}"; }
}  // namespace

// Block types 2, 4 and 6 are the BOOL, DEC and STRING inputs, and 3, 5 and 7 the matching outputs.
// An input block takes its value from a point, an output block passes its value on to one.
struct Ports : LogicWorld {
    // What the manager printed during the latest OnDevice call.
    std::string log;
    // The application of a LOGIC device holding blocks, made by the real manager.
    LogicsApp* OnDevice(const std::string& blocks)
    {
        PlaceDevice(kDev, AppDoc(blocks, "", "", kDev));
        vt::CaptureStdout out;
        // The manager creates the application during this pass, so there is nothing to look up
        // before it.
        Pass(1000);
        log = out.Take();
        return AppOf(kDev);
    }
    // Gives null when the device has no point of that name, which tests use to show that a block
    // made none.
    VirtualPoint* Point(LogicsApp* app, const char* name)
    {
        VirtualPoint* p = nullptr;
        return VirtualDevice_GetPoint(app->device, name, &p) == 0 ? p : nullptr;
    }
};

// Covers a wired output, an unwired one and one whose scope gives it no point. Block 1 has no
// constants and serves only as a source that the test can write to.
TEST_F(Ports, OutputBlocksDriveTheirPointInTheSamePass)
{
    LogicsApp* app = OnDevice(
        "[" + Block(1, 5) + "," +
        Block(2, 5, Const(R"("Scope":3,"Name":"T","Unit":"°C")"), "[" + Wire("DEC", "Value", 1, "Value") + "]") + "," +
        Block(3, 5, Const(R"("Scope":4,"Name":"Free")")) + "," + Block(4, 3, Const(R"("Scope":7,"Name":"None")")) +
        "]");
    ASSERT_NE(app, nullptr);
    VirtualPoint* t = Point(app, "T");
    VirtualPoint* free = Point(app, "Free");
    ASSERT_TRUE(t && free);
    EXPECT_EQ(Point(app, "None"), nullptr);  // Scope 7 counts as 0
    EXPECT_STREQ(t->unit, "°C");
    EXPECT_EQ(t->direction, 1);
    *(double*)Output(app, 1, "DEC", "Value") = 21.5;
    Work(app, 1);
    EXPECT_EQ(t->value.type, ComValue_Type_DOUBLE);
    EXPECT_EQ(t->value.value.d, 21.5);
    // Sets the point from outside while its block has no wire. The next pass must leave 21.5 in
    // place and not overwrite it with the block's own value.
    VirtualPoint_SetValue(free, &t->value);
    Work(app, 2);
    EXPECT_EQ(free->value.value.d, 21.5);  // unconnected: the point keeps its value
    EXPECT_EQ(Bool(app, 2, "Online"), 0);
    EXPECT_EQ(Bool(app, 2, "Error"), 0);
}

// The text is 127 + 2 + 71 = 200 bytes long. A limit of 128 would split the two-byte "ö", so the
// point keeps only the 127 bytes before it, while the block's own output still holds the full
// text.
TEST_F(Ports, StringPointsAreCutAtACharacterBoundary)
{
    LogicsApp* app =
        OnDevice("[" + Block(1, 7) + "," +
                 Block(2, 7, Const(R"("Scope":3,"Name":"S")"), "[" + Wire("STRING", "Value", 1, "Value") + "]") + "]");
    ASSERT_NE(app, nullptr);
    std::string text = std::string(127, 'a') + "ö" + std::string(71, 'b');  // "ö" spans bytes 127 and 128
    wString_Set((wString*)Output(app, 1, "STRING", "Value"), text.c_str());
    Work(app, 1);
    EXPECT_EQ(Str(app, 2), text);
    VirtualPoint* s = Point(app, "S");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s->value.value.text), std::string(127, 'a'));
    EXPECT_EQ(utf8_check_validity(s->value.value.text), 1);
    // Each case gives a text, a limit in bytes and the expected length. "a€" takes 1 + 3 bytes, so
    // a limit of 3 ends inside the "€" and the cut falls back to 1; "aö" takes exactly 3 and fits
    // whole.
    struct Case {
        const char* text;
        size_t max, cut;
    } cases[] = {{"abc", 128, 3}, {"abc", 2, 2}, {"aö", 2, 1}, {"aö", 3, 3}, {"a€", 3, 1}, {"a€", 2, 1}, {"", 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Logics_Utf8Cut(c.text, c.max), c.cut) << c.text << " " << c.max;
}

// Follows values in the other direction, from an outside write through the point to the block's
// output. The pulse button must also return to its default without a second write.
TEST_F(Ports, InputPointsFollowOutsideWritesAndPulsesFallBack)
{
    // The initial value of "Set" is given as text, "19.5", and must still come out as the number
    // 19.5.
    LogicsApp* app = OnDevice("[" + Block(1, 2, Const(R"("Scope":3,"Name":"Button","Pulse":true)")) + "," +
                              Block(2, 4, Const(R"("Scope":5,"Name":"Set","Value":"19.5","Unit":"K")")) + "," +
                              Block(3, 6, Const(R"("Scope":3,"Name":"Txt","Value":"hi")")) + "]");
    ASSERT_NE(app, nullptr);
    VirtualPoint* button = Point(app, "Button");
    VirtualPoint* set = Point(app, "Set");
    ASSERT_TRUE(button && set && Point(app, "Txt"));
    EXPECT_EQ(button->direction, 0);
    EXPECT_EQ(vt::Text(button->pulseValue), "BOOL(True)");
    EXPECT_EQ(vt::Text(button->defaultValue), "BOOL(False)");
    Work(app, 1);
    EXPECT_EQ(Bool(app, 1), 0);
    EXPECT_EQ(Dec(app, 2), 19.5);  // the initial value on the first step
    EXPECT_EQ(Str(app, 3), "hi");
    // Writes arrive at the point at once, but the block's output changes only in the next
    // application pass.
    ComValue t = vt::Val("BOOL(True)");
    EXPECT_EQ(VirtualPoint_ReceivedValue(button, &t), 0);
    ComValue d = vt::Val("DOUBLE(22)");
    VirtualPoint_ReceivedValue(set, &d);
    Work(app, 2);
    EXPECT_EQ(Bool(app, 1), 1);
    EXPECT_EQ(Dec(app, 2), 22);
    // This pass belongs to the device manager and puts the point back to its default; the block
    // needs one more pass of its own to follow.
    Pass(250);  // the pulse ends
    Work(app, 3);
    EXPECT_EQ(Bool(app, 1), 0);
}

// Compares whole JSON texts, so the order of members matters as well as their values. Pulse and
// default appear only for BOOL inputs and read NONE() when no pulse is configured; a value appears
// only for inputs, a unit only when one is given, and a missing name becomes "NoName".
TEST_F(Ports, PointDescriptionsHaveTheirMembersInOrder)
{
    LogicsApp* app = nullptr;
    {
        vt::Quiet quiet;
        app = Load(AppDoc(
            "[" + Block(1, 2, Const(R"("Scope":3,"Name":"B","Pulse":true,"Value":true,"Description":"d")")) + "," +
            Block(2, 4, Const(R"("Scope":3,"Name":"D","Value":1.5,"Unit":"K")")) + "," +
            Block(3, 6, Const(R"("Scope":3,"Value":"x")")) + "," + Block(4, 3, Const(R"("Scope":3,"Name":"BO")")) +
            "," + Block(5, 5, Const(R"("Scope":3,"Name":"DO","Unit":"W")")) + "," +
            Block(6, 7, Const(R"("Scope":3,"Name":"SO")")) + "," + Block(7, 2, Const(R"("Scope":3,"Name":"N")")) +
            "]"));
    }
    const char* expected[] = {
        R"J({"name":"B","direction":0,"type":9,"pulse":"BOOL(True)","default":"BOOL(False)","value":"BOOL(True)","description":"d"})J",
        R"J({"name":"D","direction":0,"type":11,"value":"DOUBLE(1.5000)","unit":"K","description":""})J",
        R"J({"name":"NoName","direction":0,"type":12,"value":"STRING(x)","description":""})J",
        R"J({"name":"BO","direction":1,"type":9,"description":""})J",
        R"J({"name":"DO","direction":1,"type":11,"unit":"W","description":""})J",
        R"J({"name":"SO","direction":1,"type":12,"description":""})J",
        R"J({"name":"N","direction":0,"type":9,"pulse":"NONE()","default":"NONE()","value":"BOOL(False)","description":""})J",
    };
    // Block numbers start at 1 and the array at 0, so block 1 is compared with entry 0.
    for (uint32_t id = 1; id <= 7; id++) {
        json_t* d = Logics_PointDescription(LogicsApp_GetBlock(app, id));
        EXPECT_EQ(vt::Compact(d), expected[id - 1]);
        // The description is a reference owned by the caller and has to be released here.
        json_decref(d);
    }
}

// Scope 1 ties an input block to another block by id instead of to a point. Block 3 links to a DEC
// output, block 4 to a BOOL one, and block 5 to an id that does not exist; the application must
// load in spite of the two failures.
TEST_F(Ports, ScopeOneLinksAndTheirFailures)
{
    std::string target = vt::BlockUUID(1, 5), wrong = vt::BlockUUID(2, 3);
    std::string log;
    LogicsApp* app = nullptr;
    {
        vt::CaptureStdout out;
        app =
            Load(AppDoc("[" + Block(1, 5) + "," + Block(2, 3) + "," +
                        Block(3, 4, Const(R"("Scope":1)"), "[]", R"(,"link":")" + target + R"(")") + "," +
                        Block(4, 4, Const(R"("Scope":1)"), "[]", R"(,"link":")" + wrong + R"(")") + "," +
                        Block(5, 4, Const(R"("Scope":1)"), "[]", R"(,"link":"eeeeeeee-1111-4222-8333-444455556666")") +
                        "," + Block(6, 5, "{}", "[" + Wire("DEC", "Value", 3, "Value") + "]") + "," +
                        Block(7, 5, "{}", "[" + Wire("DEC", "Value", 4, "Value") + "]") + "," +
                        Block(8, 5, "{}", "[" + Wire("DEC", "Value", 5, "Value") + "]") + "," +
                        Block(9, 2, Const(R"("Scope":3)")) + "]"));
        log = out.Take();
    }
    ASSERT_NE(app, nullptr);
    EXPECT_NE(log.find("Logics_DecimalInput: Connected to linked block!"), std::string::npos) << log;
    EXPECT_NE(log.find("Logics_DecimalInput: Linked block is not a DEC!"), std::string::npos);
    EXPECT_NE(log.find("Logics_DecimalInput: Failed to find linked block!"), std::string::npos);
    EXPECT_NE(log.find("VirtualDevice not initialized!"),
              std::string::npos);  // a BooleanInput with Scope 3 and no device
    *(double*)Output(app, 1, "DEC", "Value") = 4.25;
    // The source is written only after loading, so 4.25 can reach blocks 3 and 6 only through the
    // link made while loading.
    Work(app, 1);
    EXPECT_EQ(Dec(app, 6), 4.25);  // reads the linked Output block directly
    EXPECT_EQ(Dec(app, 3), 4.25);
    // A failed link leaves the block in place with Error set, and block 4, linked to the wrong
    // type, reads 0.
    EXPECT_EQ(Bool(app, 4, "Error"), 1);
    EXPECT_EQ(Dec(app, 4), 0);
    EXPECT_EQ(Bool(app, 5, "Error"), 1);
}

// ---- Pages -------------------------------------------------------------------

struct Pages : LogicWorld {
    // A page with a DEC input "In" feeding a DEC output "Out", a BOOL output
    // "PageEnabled" that must stay hidden, and two BOOL outputs "Twin".
    static std::string PageData(const std::string& extra = "", int version = 4)
    {
        // The extra text is pasted behind the last block and must start with a comma when not
        // empty. Version 4 is the one that loads; another test passes 5 to get a page that cannot
        // be read.
        return R"({"version":)" + std::to_string(version) + R"(,"name":"P1","block":[)" +
               Block(1, 4, Const(R"("Name":"In","Scope":3)")) + "," +
               Block(2, 5, Const(R"("Name":"Out")"), "[" + Wire("DEC", "Value", 1, "Value") + "]") + "," +
               Block(3, 3, Const(R"("Name":"PageEnabled")")) + "," + Block(4, 3, Const(R"("Name":"Twin")")) + "," +
               Block(5, 3, Const(R"("Name":"Twin")")) + extra + "]}";
    }
    // Puts the page in block 12, between its sources and its readers. Blocks 10 and 11 feed
    // PageEnable and In; blocks 13 to 17 read Out, PageError, PageEnabled, and Twin once as BOOL
    // and once as DEC. An empty pageData leaves the member out altogether, and wireEnable false
    // leaves both page inputs unwired.
    LogicsApp* Containing(const std::string& pageData, const std::string& pageConstant = "{}", bool wireEnable = true)
    {
        std::string log;
        vt::CaptureStdout out;
        LogicsApp* app = Load(AppDoc("[" + Block(10, 3) + "," + Block(11, 5) + "," +
                                     Block(12, 0, pageConstant,
                                           wireEnable ? "[" + Wire("BOOL", "PageEnable", 10, "Value") + "," +
                                                            Wire("DEC", "In", 11, "Value") + "]"
                                                      : "[]",
                                           pageData.empty() ? "" : R"(,"pageData":)" + pageData) +
                                     "," + Block(13, 5, "{}", "[" + Wire("DEC", "Value", 12, "Out") + "]") + "," +
                                     Block(14, 3, "{}", "[" + Wire("BOOL", "Value", 12, "PageError") + "]") + "," +
                                     Block(15, 3, "{}", "[" + Wire("BOOL", "Value", 12, "PageEnabled") + "]") + "," +
                                     Block(16, 3, "{}", "[" + Wire("BOOL", "Value", 12, "Twin") + "]") + "," +
                                     Block(17, 5, "{}", "[" + Wire("DEC", "Value", 12, "Twin") + "]") + "]"));
        log = out.Take();
        if (::testing::Test::HasFailure())
            fprintf(stderr, "%s", log.c_str());  // gtest's lines were captured too
        return app;
    }
    // Gives the pointer that a reader's DEC input currently holds. Null means that the input is
    // not connected, or that the block has no such input.
    static void* Slot(LogicsApp* app, uint32_t block)
    {
        void** slot = nullptr;
        LogicsBlock_GetInput(LogicsApp_GetBlock(app, block), "DEC", "Value", &slot);
        return slot ? *slot : nullptr;
    }
    // Gives the application inside a page block, or null while none has been built.
    static LogicsApp* Page(LogicsApp* app, uint32_t block)
    {
        return Logics_InlinePage_GetPage(LogicsApp_GetBlock(app, block)->instance);
    }
};

// Turns the page on and off 300 times and checks that wires into and out of it are made and
// cleared each time. A reader must never keep a pointer into a page that has been disposed of.
TEST_F(Pages, EnableCycleRebuildsAndRewiresThePage)
{
    LogicsApp* app = Containing(PageData());
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(Slot(app, 13), nullptr);  // page ports do not resolve before the first pass
    uint8_t* enable = (uint8_t*)Output(app, 10, "BOOL", "Value");
    *(double*)Output(app, 11, "DEC", "Value") = 7;
    vt::Quiet quiet;  // the wiring lines of 300 rebuilds
    for (int cycle = 0; cycle < 300; cycle++) {
        *enable = 1;
        Work(app, cycle);
        ASSERT_NE(Slot(app, 13), nullptr);
        EXPECT_EQ(Dec(app, 13), 7);  // made, wired and run in this pass: a block after it reads it at once
        EXPECT_EQ(Bool(app, 15), 1);
        *enable = 0;
        // Builds fall a full second apart, at 0, 1, 2 and so on, with each disable 0.7 s after the
        // build before it.
        Work(app, cycle + 0.7);
        // After these checks the test zeroes block 13's output, so the 7 expected in the next
        // cycle has to be carried over anew.
        ASSERT_EQ(Slot(app, 13), nullptr);  // emptied while the page is gone
        EXPECT_EQ(Bool(app, 15), 0);
        *(double*)Output(app, 13, "DEC", "Value") = 0;
    }
}

// Checks how names are resolved on a page block once its page exists: the block's own ports first,
// then the page's blocks of the matching type and direction.
TEST_F(Pages, PortTable)
{
    LogicsApp* app = Containing(PageData());
    *(uint8_t*)Output(app, 10, "BOOL", "Value") = 1;
    vt::Quiet quiet;
    Work(app, 1);
    LogicsApp* page = Page(app, 12);
    ASSERT_NE(page, nullptr);
    void* v = nullptr;
    LogicsBlock* pageBlock = LogicsApp_GetBlock(app, 12);
    ASSERT_EQ(LogicsBlock_GetOutput(pageBlock, "BOOL", "PageEnabled", &v), 1);
    EXPECT_NE(v, Output(page, 3, "BOOL", "Value"));  // the page's own port comes first
    ASSERT_EQ(LogicsBlock_GetOutput(pageBlock, "BOOL", "Twin", &v), 1);
    EXPECT_EQ(v, Output(page, 4, "BOOL", "Value"));                     // the first of two names
    EXPECT_EQ(LogicsBlock_GetOutput(pageBlock, "DEC", "Twin", &v), 0);  // the type decides which blocks are searched
    EXPECT_EQ(LogicsBlock_GetOutput(pageBlock, "STRING", "Out", &v), 0);
    void** slot = nullptr;
    // "Out" exists on the page but only as an output, so it is not found among the inputs.
    EXPECT_EQ(LogicsBlock_GetInput(pageBlock, "DEC", "Out", &slot), 0);
    EXPECT_EQ(LogicsBlock_GetInput(pageBlock, "DEC", "In", &slot), 1);
    // Block 17 asks for "Twin" as DEC while both blocks of that name are BOOL, so its input stays
    // unconnected.
    EXPECT_EQ(Slot(app, 17), nullptr);
    // The page has no device of its own, even though its "In" block is given Scope 3.
    EXPECT_EQ(page->device, nullptr);
    EXPECT_NE(LogicsApp_GetBlock(page, 1)->constant, nullptr);  // page blocks keep their own constants
    EXPECT_STREQ(LogicsApp_GetFullName(page), "App/P1");
}

// Covers a page without data, a page with an unreadable version, and a page switched off by its
// constant. PageEnabled reads 1 for the failing pages too, so it shows the request and not the
// success; PageError tells the two apart.
TEST_F(Pages, FailingPagesRetryOnceASecondAndPrintOnce)
{
    for (std::string data : {std::string(), PageData("", 5)}) {
        SCOPED_TRACE(data);
        LogicsApp* app = Containing(data);
        *(uint8_t*)Output(app, 10, "BOOL", "Value") = 1;
        std::string log;
        {
            vt::CaptureStdout out;
            // The 30 passes run from 10.0 to 12.9 s, long enough for more than one attempt at one
            // per second, yet the message may be printed only once.
            for (int i = 0; i < 30; i++)
                Work(app, 10 + i * 0.1);
            log = out.Take();
        }
        EXPECT_EQ(Bool(app, 14), 1);  // "PageError"
        EXPECT_EQ(Bool(app, 15), 1);  // "PageEnabled"
        if (!data.empty()) {
            size_t first = log.find("Failed to read Logics application! Errorcode: -2");
            EXPECT_NE(first, std::string::npos) << log;
            EXPECT_EQ(log.find("Failed to read Logics application!", first + 1), std::string::npos);
        }
        Unload(app);
    }
    // With no wire on PageEnable the constant decides, and false means that no page is built.
    LogicsApp* off = Containing(PageData(), Const(R"("Enabled":false)"), false);
    vt::Quiet quiet;
    Work(off, 1);
    EXPECT_EQ(Page(off, 12), nullptr);
    EXPECT_EQ(Bool(off, 15), 0);
}

// Builds a chain of pages by recursion. Each page holds block 1 and, except for the innermost, a
// page block 2 with the next level inside; Nested(3) gives P1 containing P2 containing P3.
static std::string Nested(int levels, int level = 1)
{
    std::string inner = level < levels ? "," + Block(2, 0, Const(R"("Name":"N)" + std::to_string(level + 1) + R"(")"),
                                                     "[]", R"(,"pageData":)" + Nested(levels, level + 1))
                                       : "";
    return R"({"version":4,"name":"P)" + std::to_string(level) + R"(","block":[)" + Block(1, 5) + inner + "]}";
}

TEST_F(Pages, NestingNamesIntervalsAndDepthLimit)
{
    vt::Quiet quiet;
    // The intervals are set only on the outermost application, and the innermost page must take
    // them over. Nothing is wired to PageEnable and no constant is given, so these pages are
    // enabled by default.
    LogicsApp* app = Load(AppDoc("[" + Block(12, 0, "{}", "[]", R"(,"pageData":)" + Nested(3)) + "]",
                                 R"(,"pulseInterval":2,"storageInterval":9)"));
    Work(app, 1);
    Work(app, 2);
    Work(app, 3);
    LogicsApp* p1 = Page(app, 12);
    ASSERT_NE(p1, nullptr);
    LogicsApp* p2 = Page(p1, 2);
    ASSERT_NE(p2, nullptr);
    LogicsApp* p3 = Page(p2, 2);
    ASSERT_NE(p3, nullptr);
    EXPECT_STREQ(LogicsApp_GetFullName(p3), "App/P1/P2/P3");
    EXPECT_EQ(p3->pulseInterval, 2);
    EXPECT_EQ(p3->storageInterval, 9);
    Unload(app);
    for (int levels : {33, 34, 500}) {
        SCOPED_TRACE(levels);
        LogicsApp* deep = Load(AppDoc("[" + Block(12, 0, "{}", "[]", R"(,"pageData":)" + Nested(levels)) + "]"));
        ASSERT_NE(deep, nullptr);
        LogicsApp* at = deep;
        uint32_t block = 12;
        int made = 0;
        // Forty passes exceed the 32 levels that can be built, and steps of 2 s stay clear of the
        // one-second limit on retries.
        for (int pass = 0; pass < 40; pass++)
            Work(deep, pass * 2.0);
        // Walks down from block 12 of the outer application, then through block 2 of each page,
        // until a block has no page. All three sizes exceed the limit, so the walk ends at a block
        // 2 that exists but failed to build.
        while (LogicsApp* next = Page(at, block)) {
            at = next;
            block = 2;
            made++;
        }
        EXPECT_EQ(made, std::min(levels, LOGICSAPP_MAX_DEPTH));  // a page deeper than 32 levels fails
        // The block where the walk stopped must report the failure: with 33 levels, 32 pages are
        // made and the page block inside P32 shows PageError.
        EXPECT_EQ(levels > LOGICSAPP_MAX_DEPTH, *(uint8_t*)Output(at, 2, "BOOL", "PageError") == 1);
        Unload(deep);
    }
}
