/*
 * Runs whole logic applications through their life: a JSON document is read, its blocks are built
 * and wired, passes are worked, and disposal gives the memory back. Tests mostly load through the
 * fixture's Quiet, which captures standard output, and then check the application, its JSON and
 * the printed text together. Decimal outputs are written directly into a block's slot, Work drives
 * a pass at a chosen time, and the values read back follow from the order of the blocks. The tests
 * that count live allocations must also turn the scheduler after unloading, because a deleted task
 * is freed later than its application.
 */
#include <cmath>

#include "Libs/ComValue.h"
#include "Libs/WAllocator.h"
#include "services/Displays.h"
#include "support/Logic.h"

using vt::AppDoc;
using vt::Block;
using vt::LogicWorld;
using vt::Wire;

// The log belongs to the latest Quiet call. A test that loads several documents has to check the
// text of one before it loads the next, as the template test does before its second import.
struct Apps : LogicWorld {
    std::string log;
    // The result can be null when the document is refused, so callers that expect a failure must
    // test it. The code pointer is optional and goes straight on to Load.
    LogicsApp* Quiet(const std::string& doc, int* code = nullptr)
    {
        vt::CaptureStdout out;
        LogicsApp* app = Load(doc, code);
        log = out.Take();
        return app;
    }
};

TEST_F(Apps, ReadingTable)
{
    // Two codes are kept because they can differ: read is the one printed in the log, create the
    // one handed back to the caller. Version 2 prints -2 but returns -3, and an enabled file
    // without a block list prints -4 and returns -3. A version given as the text "4" is accepted,
    // and so is a missing block list when the file is disabled.
    struct Case {
        const char* doc;
        int read;
        int create;
    } cases[] = {
        {R"({"version":2,"file":{"block":[]}})", -2, -3},     {R"({"version":5,"file":{"block":[]}})", -2, -3},
        {R"({"version":"4","file":{"block":[]}})", 0, 0},     {R"({"version":3})", -3, -3},
        {R"({"version":4,"file":{"enabled":true}})", -4, -3}, {R"({"version":4,"file":{"enabled":false}})", 0, 0},
        {R"({"version":4,"file":{"block":[]}})", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        // No row expects 99, so a load that leaves the code unwritten fails the comparison instead
        // of passing by chance.
        int code = 99;
        LogicsApp* app = Quiet(c.doc, &code);
        EXPECT_EQ(code, c.create);
        // The printed code is checked just for rows that fail; for a create of 0, read is not
        // used.
        if (c.create != 0)
            EXPECT_NE(log.find("Failed to read Logics application! Errorcode: " + std::to_string(c.read)),
                      std::string::npos)
                << log;
        if (app)
            Unload(app);
    }
}

TEST_F(Apps, ADisabledDocumentIsHeldIdle)
{
    // The document carries both a block and a display list, so taking up either one in spite of
    // "enabled":false would show in the block count or in displayRegistered.
    LogicsApp* app =
        Quiet(R"({"version":4,"file":{"uuid":"11111111-2222-4333-8444-555555555555","enabled":false,"block":[)" +
              Block(1, 5) + R"(],"display":{"list":[1]}}})");
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->enabled, 0);
    EXPECT_EQ(app->blocks.count, 0);  // no blocks, so no pass and no outputs driven
    EXPECT_NE(app->task, nullptr);
    // A network source is supplied so that a missing network cannot be the reason why the display
    // stays unregistered after the pass.
    Logics_SetNetworkSource([]() -> const ComValue* {
        static ComValue v{};
        return &v;
    });
    Work(app, 1, 1);
    EXPECT_EQ(app->displayRegistered, 0);
}

TEST_F(Apps, UUIDNameIntervalsAndATaskPerApplication)
{
    // The pulse interval is given as text and the storage interval as a number; both must arrive
    // as numbers, 0.5 and 30.
    LogicsApp* a = Quiet(R"({"version":4,"file":{"block":[],"pulseInterval":"0.5","storageInterval":30}})");
    LogicsApp* b = Quiet(R"({"version":4,"file":{"block":[]}})");
    EXPECT_STRNE(a->id.string, b->id.string);  // random without "file" "uuid"
    EXPECT_FALSE(uuid_IsEmpty(a->id.bytes));
    EXPECT_EQ(a->pulseInterval, 0.5);
    EXPECT_EQ(a->storageInterval, 30);
    EXPECT_STREQ(LogicsApp_GetFullName(a), "NoName!");
    EXPECT_EQ(a->task->name.text, "LogicsApp/" + std::string(a->id.string));
    EXPECT_EQ(json_object_get(json_object_get(a->json, "file"), "uuid"), nullptr);  // the document is unchanged
}

TEST_F(Apps, TemplateImportRenewsApplicationAndBlockUUIDsAndEveryReference)
{
    // The old UUID of block 1 occurs in three places: in the block itself, in the link of block 2
    // and in the settings entry. The import has to replace all three with the same new value, or
    // the link and the settings lose their block.
    std::string old1 = vt::BlockUUID(1, 5), old2 = vt::BlockUUID(2, 4);
    std::string doc =
        R"({"version":4,"template":{"active":true,"uuid":"tmpl"},"file":{"uuid":"11111111-2222-4333-8444-555555555555","block":[)" +
        Block(1, 5) + "," + Block(2, 4, R"({"Scope":1})", "[]", R"(,"link":")" + old1 + R"(")") +
        R"(]},"settings":{"block":[{"uuid":")" + old1 + R"(","data":{}}]}})";
    LogicsApp* a = Quiet(doc);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(log.find("Found logic template. Importing from \"tmpl\"..."), std::string::npos);
    EXPECT_NE(log.find("needSave: 2"), std::string::npos);
    EXPECT_STRNE(a->id.string, "11111111-2222-4333-8444-555555555555");
    // Unlike the random id of a document without a UUID, the renewed id is written into the JSON
    // the application holds, so the two must be equal.
    EXPECT_STREQ(json_string_value(json_object_get(json_object_get(a->json, "file"), "uuid")), a->id.string);
    // The flag is cleared in the application's own JSON. The text in doc still says true, which is
    // why loading it again further down imports a second time.
    EXPECT_TRUE(json_is_false(json_object_get(json_object_get(a->json, "template"), "active")));
    LogicsBlock* b1 = LogicsApp_GetBlock(a, 1);
    LogicsBlock* b2 = LogicsApp_GetBlock(a, 2);
    EXPECT_NE(b1->id_uuid.string, old1);
    // This compares pointers: the block's settings are the very array element in the document, not
    // a copy of it.
    EXPECT_EQ(b1->settings, json_array_get(json_object_get(json_object_get(a->json, "settings"), "block"),
                                           0));  // the entry followed the block
    void* linked = nullptr;
    // Asking block 2 for its output yields the address of block 1's output, because its link names
    // that block. With a stale UUID in the link the two addresses could not match.
    EXPECT_EQ(LogicsBlock_GetOutput(b2, "DEC", "Value", &linked), 1);
    EXPECT_EQ(linked, vt::LogicWorld::Output(a, 1, "DEC", "Value"));  // the rewritten link still resolves
    LogicsApp* b = Quiet(doc);  // a second import of the same template shares nothing
    EXPECT_STRNE(LogicsApp_GetBlock(b, 1)->id_uuid.string, b1->id_uuid.string);
}

// Block 5 carries four entries that must not connect: an absent source 99, a misspelt input, a
// misspelt output, and a source given as the text "1" instead of a number. Two blocks share the id
// 6, with types 5 and 7, and block 7 is wired to that id to show which of them is found.
TEST_F(Apps, PassOrderWiringMessagesAndFirstOfDuplicateIds)
{
    // 1 -> 2 forward (same pass); 4 <- 3 backward... 3 reads 4 (later: previous pass).
    LogicsApp* app =
        Quiet(AppDoc("[" + Block(1, 5) + "," + Block(2, 5, "{}", "[" + Wire("DEC", "Value", 1, "Value") + "]") + "," +
                     Block(3, 5, "{}", "[" + Wire("DEC", "Value", 4, "Value") + "]") + "," +
                     Block(4, 5, "{}", "[" + Wire("DEC", "Value", 2, "Value") + "]") + "," +
                     Block(5, 5, "{}",
                           "[" + Wire("DEC", "Value", 99, "Value") + "," + Wire("DEC", "Valeu", 1, "Value") + "," +
                               Wire("DEC", "Value", 1, "Valeu") +
                               R"(,{"type":"DEC","name":"Value","block":"1","output":"Value"}])") +
                     "," + Block(6, 5) + "," + Block(6, 7) + "," +
                     Block(7, 5, "{}", "[" + Wire("DEC", "Value", 6, "Value") + "]") + "]"));
    // Entries that cannot be wired are reported or skipped, but they do not stop the application
    // from being created.
    ASSERT_NE(app, nullptr);
    EXPECT_NE(log.find("Failed to connect output \"Value\" from block #1 to input \"Valeu\" of block #5 (GetInput "
                       "returned False)\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Failed to connect output \"Valeu\" from block #1 to input \"Value\" of block #5 (GetOutput "
                       "returned False)\r\n"),
              std::string::npos);
    EXPECT_EQ(log.find("#99"), std::string::npos);  // an absent source is skipped silently
    *(double*)Output(app, 1, "DEC", "Value") = 5;
    *(double*)Output(app, 6, "DEC", "Value") = 6;
    // Blocks work in document order and take their source as it stands at that moment. Block 2
    // takes 5 from block 1, block 3 reads block 4 while it is still 0, and after that block 4
    // takes 5 from block 2.
    Work(app, 1);
    EXPECT_EQ(Dec(app, 2), 5);  // earlier source: this pass
    EXPECT_EQ(Dec(app, 4), 5);
    EXPECT_EQ(Dec(app, 3), 0);  // later source: the previous pass
    EXPECT_EQ(Dec(app, 5), 0);  // misspelt entries leave the slot empty
    EXPECT_EQ(Dec(app, 7), 6);  // the first block with id 6
    // Now block 3 finds the 5 that block 4 left behind in the first pass.
    Work(app, 2);
    EXPECT_EQ(Dec(app, 3), 5);
}

// Numbers past 32 bits are not taken modulo 2^32: a type of 2^32 + 201 is no AND
// gate, an id of 2^32 + 902 no block 902, -5 no block 4294967291, and a wiring
// entry naming block 2^32 + 1 does not wire to block 1. Each says why.
TEST_F(Apps, NumbersPast32BitsAreRefusedNotWrapped)
{
    // The UUID stops one digit short. The blocks below append 1, 2 and 3, so each gets a complete
    // UUID of its own and a duplicate cannot be the cause of a refusal.
    const std::string uuid = R"(,"uuid":"0a0b0c0d-1111-4222-8333-44445555666)";
    LogicsApp* app = Quiet(
        AppDoc("[" + Block(1, 5) + R"(,{"id":2,"type":4294967497)" + uuid + R"(1"},{"id":4294968198,"type":5)" + uuid +
               R"(2"},{"id":-5,"type":5)" + uuid + R"(3"},)" +
               Block(3, 5, "{}", R"([{"type":"DEC","name":"Value","block":4294967297,"output":"Value"}])") + "]"));
    ASSERT_NE(app, nullptr);
    // Five blocks are in the document and only 1 and 3 may load. Wrapped, the refused numbers
    // would look ordinary: 4294967497 - 4294967296 = 201, 4294968198 - 4294967296 = 902, and -5
    // becomes 4294967291.
    EXPECT_EQ(app->blocks.count, 2) << log;
    EXPECT_EQ(LogicsApp_GetBlock(app, 201), nullptr);
    EXPECT_EQ(LogicsApp_GetBlock(app, 902), nullptr);
    EXPECT_EQ(LogicsApp_GetBlock(app, 4294967291u), nullptr);
    EXPECT_NE(log.find("Failed to load block: \"type\" is outside 0 to 4294967295\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to load block: \"id\" is outside 0 to 4294967295\r\n"), std::string::npos);
    EXPECT_NE(log.find("Failed to connect input \"Value\" of block #3: source block outside 0 to 4294967295\r\n"),
              std::string::npos);
    *(double*)Output(app, 1, "DEC", "Value") = 5;
    Work(app, 1);
    // A source of 4294967297 cut to 32 bits would be 1, and the 5 set on block 1 would appear
    // here.
    EXPECT_EQ(Dec(app, 3), 0);  // not wired to block 1

    // More blocks than an application holds: none, and the reason.
    json_t* doc = json_loads(AppDoc("[]").c_str(), 0, nullptr);
    json_t* blocks = json_object_get(json_object_get(doc, "file"), "block");
    // The bound is inclusive, so 1048577 entries are appended, just one more than the limit of
    // 1048576.
    for (size_t i = 0; i <= size_t(1) << 20; i++)
        json_array_append(blocks, json_null());  // one shared null: cheap
    LogicsApp* big = nullptr;
    {
        vt::CaptureStdout out;
        // Too many blocks is not a creation error: the call returns 0 and the application exists
        // with no blocks. The document is built in memory and passed directly, so this application
        // bypasses Load and is disposed of by hand below.
        ASSERT_EQ(LogicsApp_Initialize(module, nullptr, doc, nullptr, nullptr, &big), 0);
        log = out.Take();
    }
    json_decref(doc);
    EXPECT_EQ(big->blocks.count, 0);
    // A failure prints just the first 300 characters, because the log could be very long with so
    // many entries.
    EXPECT_NE(log.find("1048577 blocks, more than 1048576: none loaded"), std::string::npos) << log.substr(0, 300);
    LogicsApp_Dispose(big);
}

TEST_F(Apps, PulseTicksFromThePassTime)
{
    LogicsApp* app = Quiet(AppDoc("[]", R"(,"pulseInterval":0.5)"));
    std::vector<int> ticks;
    // Times are in milliseconds and the interval is 0.5 seconds. The first call ticks at 1000, the
    // next at 1500, and 2001 is 501 after that. From there 2400 is 399 later and gives nothing,
    // while 2501 is exactly 500 later and ticks.
    for (uint64_t ms : {1000, 1200, 1499, 1500, 1700, 2001, 2400, 2501}) {
        int before = app->pulseCount;
        LogicsApp_TaskWork(app->task, ms);
        // A call without a tick is recorded as -1, so the list shows both which calls ticked and
        // the count they reached.
        ticks.push_back(app->pulseCount != before ? app->pulseCount : -1);
    }
    EXPECT_EQ(ticks, (std::vector<int>{1, -1, -1, 2, -1, 3, -1, 4}));  // drift from 2001, not 2000
}

TEST_F(Apps, DisplayRegisteredOnceTheCloudDeviceExistsAndRefusalsPrintedOnce)
{
    // Being static, the value can be used by the lambda below without a capture, which the lambda
    // needs in order to convert to a plain function pointer.
    static ComValue network;
    ComValue_Clear(&network);
    ComValue_Parse("UI32(7)", &network);
    std::string display = R"(,"display":{"list":[{"w":1}],"description":"d"})";
    LogicsApp* a = Quiet(AppDoc("[]", display));
    // This application has a UUID of its own, so its empty list, and not a clash with the other
    // one, is what keeps it unregistered.
    LogicsApp* empty = Quiet(AppDoc("[]", R"(,"display":{"list":[]})", "", "22222222-2222-4333-8444-555555555555"));
    Work(a, 1);
    Work(empty, 1);
    EXPECT_EQ(a->displayRegistered, 0);  // no cloud device yet
    Logics_SetNetworkSource([]() -> const ComValue* { return &network; });
    Work(a, 2);
    Work(empty, 2);
    ASSERT_EQ(a->displayRegistered, 1);
    EXPECT_EQ(empty->displayRegistered, 0);
    json_t* page = Displays_GetDisplay(&g_Displays, "11111111-2222-4333-8444-555555555555");
    ASSERT_NE(page, nullptr);
    char* text = json_dumps(page, JSON_COMPACT);
    // The registered page is the document's display object followed by the fields added at
    // registration. The network appears in its text form, UI32(7), and the device is empty.
    EXPECT_STREQ(
        text,
        R"J({"list":[{"w":1}],"description":"d","uuid":"11111111-2222-4333-8444-555555555555","device":"","path":"App","network":"UI32(7)","editable":false})J");
    // The text from json_dumps belongs to the caller and must be freed.
    free(text);
    // The twin has the same UUID as the first application, so its display is refused as long as
    // that one is registered.
    LogicsApp* twin = Quiet(AppDoc("[]", display));
    std::string printed;
    {
        vt::CaptureStdout out;
        for (int i = 0; i < 5; i++)
            Work(twin, 3 + i);
        printed = out.Take();
    }
    EXPECT_EQ(twin->displayRegistered, 0);
    // Five passes are captured and the refusal may appear once, so a second search starting just
    // behind the first match must find nothing.
    size_t first = printed.find("Displays_RegisterDisplay: 1");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(printed.find("Displays_RegisterDisplay", first + 1), std::string::npos);
    // Unloading withdraws the display and frees its UUID. The twin then registers on its next
    // pass, which shows that a refusal printed once is not final: the attempt is still repeated.
    Unload(a);
    EXPECT_EQ(Displays_GetDisplay(&g_Displays, "11111111-2222-4333-8444-555555555555"), nullptr);
    Work(twin, 10);
    EXPECT_EQ(twin->displayRegistered, 1);
}

TEST_F(Apps, ManyCreateDisposeCyclesLeaveNothing)
{
    std::string blocks = "[";
    // The type is 3, 5 or 7 by i % 3, and the wire's type follows the receiving block. Block 4,
    // for example, has type 5 and a DEC entry that names block 3.
    for (int i = 1; i <= 50; i++)
        blocks += (i > 1 ? "," : "") + Block(i, 3 + 2 * (i % 3), "{}",
                                             i > 1 ? "[" +
                                                         Wire(i % 3 == 0   ? "BOOL"
                                                              : i % 3 == 1 ? "DEC"
                                                                           : "STRING",
                                                              "Value", i - 1, "Value") +
                                                         "]"
                                                   : "[]");
    blocks += "]";
    std::string doc = AppDoc(blocks);
    // An empty sleep function keeps the scheduler calls below from waiting in real time; the
    // default is put back before the test ends.
    StateMachineWorker_SetSleepFunction([](uint32_t) {});
    // Signed arithmetic lets the comparison show a difference in either direction, too many
    // allocations or too many frees.
    int64_t live = int64_t(g_total_allocs) - g_total_frees;
    for (int i = 0; i < 200; i++) {
        vt::CaptureStdout out;
        LogicsApp* app = Load(doc);
        ASSERT_NE(app, nullptr);
        Work(app, i);
        Unload(app);
        for (int pass = 0; pass < 8; pass++)  // the scheduler frees a deleted task when it reaches it
            StateMachineWorker_Work(nullptr);
    }
    StateMachineWorker_SetSleepFunction(nullptr);
    EXPECT_EQ(int64_t(g_total_allocs) - g_total_frees, live);  // the leak tracker is back where it was
}

// Blocks of one type in a row are worked as one run over their arena
// instances; the plain pass, the checked pass and the expected values agree,
// and the arena goes with the application.
TEST_F(Apps, RunsOfOneTypeOverArenaInstancesAgreeWithTheCheckedPass)
{
    // Type 701 with "Type":2 multiplies, so each of these blocks yields the product of the two
    // outputs it names.
    auto mul = [](uint32_t id, uint32_t a, const char* outA, uint32_t b, const char* outB) {
        return Block(id, 701, R"({"Type":2})",
                     "[" + Wire("DEC", "Input1", a, outA) + "," + Wire("DEC", "Input2", b, outB) + "]");
    };
    // Every block reads earlier ones only, so a single pass settles the chain. With t = 2 the
    // products are 4, 8 and 64, block 6 passes the 64 on, and block 7 gives 64 * 2 = 128.
    std::string doc = AppDoc("[" + Block(1, 604) + "," + Block(2, 604) + "," + mul(3, 1, "Monotonic", 2, "Monotonic") +
                             "," + mul(4, 3, "Output", 1, "Monotonic") + "," + mul(5, 4, "Output", 4, "Output") + "," +
                             Block(6, 5, "{}", "[" + Wire("DEC", "Value", 5, "Output") + "]") + "," +
                             mul(7, 6, "Value", 1, "Monotonic") + "," + Block(8, 604) + "]");
    int64_t live = int64_t(g_total_allocs) - g_total_frees;
    LogicsApp* plain = Quiet(doc);
    LogicsApp* checked = Quiet(doc);
    ASSERT_TRUE(plain && checked);
    checked->divided = 1;  // the pass that checks every step, with nothing to hold back
    // Runs: clocks 1-2, products 3-5, the output block alone, product 7, clock 8.
    ASSERT_EQ(plain->runCount, 5);
    // The counts add up to the eight blocks of the document. Block 6 splits the products into a
    // run of three and a run of one.
    const int32_t counts[] = {2, 3, 1, 1, 1};
    for (int r = 0; r < 5; r++) {
        SCOPED_TRACE(r);
        EXPECT_EQ(plain->runs[r].count, counts[r]);
        // Only the run of block 6 has no run function; its type allocates its own instance and
        // lies outside the arena.
        EXPECT_EQ(plain->runs[r].run == nullptr, r == 2);
    }
    // Instances of one run lie side by side, one stride apart. The char pointers make this
    // arithmetic in bytes.
    char* first = (char*)LogicsApp_GetBlock(plain, 3)->instance;
    EXPECT_EQ((char*)LogicsApp_GetBlock(plain, 4)->instance, first + plain->runs[1].stride);
    EXPECT_EQ((char*)LogicsApp_GetBlock(plain, 5)->instance, first + 2 * plain->runs[1].stride);
    EXPECT_EQ(LogicsApp_GetBlock(plain, 1)->instanceInArena, 1);
    EXPECT_EQ(LogicsApp_GetBlock(plain, 6)->instanceInArena, 0);  // a type that allocates its own
    // Time may go backwards, since these outputs depend only on the current t. The negative value
    // also tells odd powers from even ones: -0.5 gives -0.125 for block 4 but 0.015625 for block
    // 5.
    for (double t : {1.5, 2.0, -0.5}) {
        Work(plain, t);
        Work(checked, t);
        const double expected[] = {t, t, t * t, t * t * t, std::pow(t, 6), std::pow(t, 7), t};
        const uint32_t ids[] = {1, 2, 3, 4, 5, 7, 8};
        const char* ports[] = {"Monotonic", "Monotonic", "Output", "Output", "Output", "Output", "Monotonic"};
        for (int k = 0; k < 7; k++) {
            SCOPED_TRACE(ids[k]);
            // Against the expected value a few units of rounding are allowed, because pow need not
            // round like repeated multiplication. The two kinds of pass, however, must agree
            // exactly.
            EXPECT_DOUBLE_EQ(Dec(plain, ids[k], ports[k]), expected[k]);
            EXPECT_EQ(Dec(checked, ids[k], ports[k]), Dec(plain, ids[k], ports[k]));
        }
    }
    // A block made after the reading has its own allocation.
    json_t* late = json_loads(Block(9, 701).c_str(), 0, nullptr);
    LogicsBlock* block = nullptr;
    ASSERT_EQ(LogicsBlock_Initialize(plain, late, &block), 0);
    EXPECT_EQ(block->instanceInArena, 0);
    LogicsBlock_Dispose(block);
    json_decref(late);
    StateMachineWorker_SetSleepFunction([](uint32_t) {});
    Unload(plain);
    Unload(checked);
    // Without these turns the tasks of both applications could still be allocated, and the count
    // below would not return to its starting value.
    for (int pass = 0; pass < 8; pass++)  // the scheduler frees a deleted task when it reaches it
        StateMachineWorker_Work(nullptr);
    StateMachineWorker_SetSleepFunction(nullptr);
    EXPECT_EQ(int64_t(g_total_allocs) - g_total_frees, live);
}
