#include <sys/stat.h>

#include <cmath>

#include "support/Logic.h"

using vt::AppDoc;
using vt::Block;
using vt::LogicWorld;

struct Blocks : LogicWorld {};

TEST_F(Blocks, TypeTableHas76RowsAndOnlyTheBuiltTypesLoad)
{
    EXPECT_EQ(LogicsBlock_TypeCount(), 76);
    EXPECT_EQ(LogicsBlock_FindType(1), nullptr);
    EXPECT_STREQ(LogicsBlock_FindType(1403)->name, "SpotpriceSelector");
    EXPECT_STREQ(LogicsBlock_FindType(309)->name, "16Bitstate");
    LogicsApp* app = nullptr;
    std::string log;
    {
        vt::CaptureStdout out;
        app = Load(AppDoc("[" + Block(1, 1) + "," + Block(2, 5) + "," + Block(3, 9999) + "," + Block(4, 1001) + "," + Block(5, 7) + "]"));
        log = out.Take();
    }
    ASSERT_NE(app, nullptr);
    EXPECT_NE(log.find("Failed to load block type #1 as blockID #1 into 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to load block type #9999 as blockID #3"), std::string::npos);
    EXPECT_NE(log.find("Loaded block type #1001 as blockID #4"), std::string::npos);
    EXPECT_NE(log.find("Loaded block type #5 as blockID #2"), std::string::npos);
    EXPECT_EQ(app->blocks.count, 3);
    ASSERT_NE(LogicsApp_GetBlock(app, 5), nullptr) << log;
    EXPECT_EQ(LogicsApp_GetBlock(app, 5)->type, 7u);
}

TEST_F(Blocks, CreationCodesTable)
{
    struct Case {
        const char* json;
        int code;
    } cases[] = {
        {R"({"id":1,"type":5,"uuid":"0a0b0c0d-1111-4222-8333-444455556666"})", 0},
        {R"({"id":3.7,"type":5.2,"uuid":"0A0B0C0D-1111-4222-8333-44445555666F"})", 0},
        {R"({"type":5,"uuid":"0a0b0c0d-1111-4222-8333-444455556666"})", -2},
        {R"({"id":"1","type":5,"uuid":"0a0b0c0d-1111-4222-8333-444455556666"})", -2},
        {R"({"id":1,"uuid":"0a0b0c0d-1111-4222-8333-444455556666"})", -2},
        {R"({"id":1,"type":5})", -2},
        {R"({"id":1,"type":5,"uuid":7})", -2},
        {R"({"id":1,"type":5,"uuid":"not-a-uuid"})", -2},
        {R"({"id":1,"type":5,"uuid":"00000000-0000-0000-0000-000000000000"})", -2},
        {R"({"id":1,"type":1,"uuid":"0a0b0c0d-1111-4222-8333-444455556666"})", -2},
    };
    LogicsApp* app = Load(AppDoc("[]"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        json_t* j = json_loads(c.json, 0, nullptr);
        LogicsBlock* block = nullptr;
        EXPECT_EQ(LogicsBlock_Initialize(app, j, &block), c.code);
        if (block) {
            EXPECT_EQ(std::string(block->id_uuid.string).find_first_of("ABCDEF"), std::string::npos);
            if (strstr(c.json, "3.7"))
                EXPECT_EQ(block->id, 3u);
            LogicsBlock_Dispose(block);
        }
        json_decref(j);
    }
}

// One block with constants and persistent keys, with and without a settings entry.
TEST_F(Blocks, ConstantLookupAndTypedConversions)
{
    const char* uuid = "0a0b0c0d-1111-4222-8333-444455556666";
    auto doc = [&](const std::string& settings) {
        return std::string(R"({"version":4,"file":{"uuid":"11111111-2222-4333-8444-555555555555","block":[{"id":1,"type":5,"uuid":")") + uuid +
               R"(","constant":{"c":1.5,"t":"12.5","bad":"12a","empty":"","two":2,"half":0.5,"zero":0,"neg":-1,"e1":-1,"e2":3.9,"big":1e30,"nan":"x","s":"text","sn":4,"yes":true},)"
               R"("persistent":{"p":20}}]})" +
               settings + "}";
    };
    for (int variant = 0; variant < 3; variant++) {
        SCOPED_TRACE(variant);
        std::string settings = variant == 0 ? "" : variant == 1 ? std::string(R"(,"settings":{"block":[{"uuid":")") + uuid + R"(","data":{"p":22}}]})"
                                                                 : std::string(R"(,"settings":{"block":[{"uuid":")") + uuid + R"(","data":{}}]})";
        LogicsApp* app = Load(doc(settings));
        ASSERT_NE(app, nullptr);
        LogicsBlock* b = LogicsApp_GetBlock(app, 1);
        double d = -7;
        int expectSource[] = {2, 3, 0};
        double expectValue[] = {20, 22, -7};
        EXPECT_EQ(LogicsBlock_GetConstant_WLDEC(b, "p", &d), expectSource[variant]);
        EXPECT_EQ(d, expectValue[variant]);
        Unload(app);
    }
    LogicsApp* app = Load(doc(""));
    LogicsBlock* b = LogicsApp_GetBlock(app, 1);
    struct Dec {
        const char* key;
        int source;
        double value;
    } decs[] = {{"c", 1, 1.5}, {"t", 1, 12.5}, {"bad", 0, -7}, {"empty", 1, 0}, {"missing", 0, -7}, {"yes", 0, -7}};
    for (const Dec& c : decs) {
        SCOPED_TRACE(c.key);
        double v = -7;
        EXPECT_EQ(LogicsBlock_GetConstant_WLDEC(b, c.key, &v), c.source);
        EXPECT_EQ(v, c.value);
    }
    struct Bool {
        const char* key;
        int source;
        int value;
    } bools[] = {{"two", 1, 1}, {"half", 1, 1}, {"zero", 1, 0}, {"neg", 1, 0}, {"yes", 1, 1}, {"t", 0, 9}};
    for (const Bool& c : bools) {
        SCOPED_TRACE(c.key);
        uint8_t v = 9;
        EXPECT_EQ(LogicsBlock_GetConstant_BOOL(b, c.key, &v), c.source);
        EXPECT_EQ(v, c.value);
    }
    struct Enum {
        const char* key;
        int source;
        uint32_t value;
    } enums[] = {{"e1", 0, 77}, {"e2", 1, 3}, {"t", 0, 77}, {"yes", 0, 77}, {"big", 0, 77}};  // -1 and 1e30 are no enumeration values
    for (const Enum& c : enums) {
        SCOPED_TRACE(c.key);
        uint32_t v = 77;
        vt::CaptureStdout out;
        int source = LogicsBlock_GetConstant_ENUM(b, c.key, &v);
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(v, c.value);
        if (!strcmp(c.key, "e1"))
            EXPECT_NE(out.Take().find("Block #1: constant \"e1\" is outside 0 to 4294967295, its default stands"), std::string::npos);
    }
    const char* s = "def";
    EXPECT_EQ(LogicsBlock_GetConstant_STRING(b, "s", &s), 1);
    EXPECT_STREQ(s, "text");
    EXPECT_EQ(LogicsBlock_GetConstant_STRING(b, "sn", &s), 0);
    EXPECT_STREQ(s, "text");
    EXPECT_STREQ(Logics_ConstantType_Str[3], "Setting");
}

struct Storage : LogicWorld {
    LogicsApp* app = nullptr;
    LogicsBlock* b = nullptr;
    std::string file;
    void SetUp() override
    {
        LogicWorld::SetUp();
        app = Load(AppDoc("[" + Block(1, 5) + "]"));
        b = LogicsApp_GetBlock(app, 1);
        file = "Logics/storage/" + vt::BlockUUID(1, 5) + ".json";
    }
    double Stored()
    {
        json_t* j = json_load_file(file.c_str(), 0, nullptr);
        double v = j ? json_number_value(json_object_get(j, "k")) : -1;
        json_decref(j);
        return v;
    }
};

TEST_F(Storage, FirstChangeAtTheNextStepLaterOnesOncePerInterval)
{
    double v = 0;
    EXPECT_EQ(LogicsBlock_GetStorage_WLDEC(b, "k", &v), -1);  // no file
    EXPECT_EQ(LogicsBlock_SetStorage_WLDEC(b, "k", 0, 1), 0);
    EXPECT_EQ(LogicsBlock_SetStorage_WLDEC(b, "k", 0, 1), 1);  // equal
    LogicsBlock_Work(b, 100, -1);
    EXPECT_EQ(Stored(), 1);
    EXPECT_EQ(vt::ReadFile(file), "{\n \"k\": 1.0\n}");  // one-space indentation
    LogicsBlock_SetStorage_WLDEC(b, "k", 0, 2);
    LogicsBlock_Work(b, 110, -1);
    LogicsBlock_Work(b, 159.9, -1);
    EXPECT_EQ(Stored(), 1);
    LogicsBlock_Work(b, 160, -1);
    EXPECT_EQ(Stored(), 2);
    // saveNow once asked stays asked, whatever a later setter says.
    LogicsBlock_SetStorage_WLDEC(b, "k", 1, 3);
    LogicsBlock_SetStorage_WLDEC(b, "k", 0, 4);
    LogicsBlock_Work(b, 161, -1);
    EXPECT_EQ(Stored(), 4);
    EXPECT_EQ(LogicsBlock_SetStorage_WLDEC(b, "k", 1, NAN), -1);
    EXPECT_EQ(LogicsBlock_SetStorage_WLDEC(b, "k", 1, INFINITY), -1);
    EXPECT_EQ(LogicsBlock_GetStorage_WLDEC(b, "k", &v), 0);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(LogicsBlock_SetStorage_Bool(b, "f", 1, 0), 0);
    uint8_t f = 0;
    EXPECT_EQ(LogicsBlock_GetStorage_Bool(b, "f", &f), 0);
    EXPECT_EQ(f, 1);
    EXPECT_EQ(LogicsBlock_GetStorage_Bool(b, "k", &f), -2);
}

TEST_F(Storage, FailedWritesStayDirtyAndDisposeWritesWhatIsLeft)
{
    mkdir(file.c_str(), 0755);  // a folder where the file goes: every write fails, also as root
    LogicsBlock_SetStorage_WLDEC(b, "k", 1, 5);
    std::string log;
    {
        vt::CaptureStdout out;
        LogicsBlock_Work(b, 100, -1);
        log = out.Take();
    }
    EXPECT_NE(log.find("jansson_dump_file(Logics/storage/"), std::string::npos);
    EXPECT_TRUE(b->dirty && b->saveNow);
    rmdir(file.c_str());
    LogicsBlock_Work(b, 100.1, -1);  // saveNow retried on the next pass
    EXPECT_EQ(Stored(), 5);
    LogicsBlock_SetStorage_WLDEC(b, "k", 0, 6);
    LogicsBlock_Work(b, 101, -1);  // within the interval: not yet
    EXPECT_EQ(Stored(), 5);
    Unload(app);  // dispose writes the dirty object
    EXPECT_EQ(Stored(), 6);
}

TEST_F(Storage, DisposeWritesDirtyStorageAndAnAbsentFileIsNotLookedForAgain)
{
    double v = 0;
    EXPECT_EQ(LogicsBlock_GetStorage_WLDEC(b, "k", &v), -1);
    vt::WriteFile(file, R"({"k": 9})");  // appears behind the block's back: not looked for again
    EXPECT_EQ(LogicsBlock_GetStorage_WLDEC(b, "k", &v), -1);
    LogicsBlock_SetStorage_WLDEC(b, "k", 0, 8);
    Unload(app);
    EXPECT_EQ(Stored(), 8);
    app = Load(AppDoc("[" + Block(1, 5) + "]"));
    EXPECT_EQ(LogicsBlock_GetStorage_WLDEC(LogicsApp_GetBlock(app, 1), "k", &v), 0);
    EXPECT_EQ(v, 8);
}

static int s_Works;
static void CountWork(void*, double, int32_t) { s_Works++; }

TEST_F(Storage, PulseOnlyBlockWorksOnTicksWhileItsStorageIsWrittenOnEveryPass)
{
    b->workDivisor = 2;
    b->Work = CountWork;
    s_Works = 0;
    LogicsBlock_SetStorage_WLDEC(b, "k", 1, 3);
    LogicsBlock_Work(b, 1, -1);
    EXPECT_EQ(Stored(), 3);
    for (int tick : {-1, 1, 2, 3, 4, -1})
        LogicsBlock_Work(b, 2, tick);
    EXPECT_EQ(s_Works, 2);
    b->Work = nullptr;
}
