/*
 * Follows single blocks from creation through their constants and stored values to disposal, and
 * then feeds odd numbers to many block types. Creation and constant lookups are checked by return
 * code, and values that must stay untouched start from a marker. The storage tests change a value
 * in memory, call LogicsBlock_Work with chosen times, and read the JSON file back independently to
 * see when it was written. The last part is driven by a table of ports and constants per type:
 * each row runs in a child process, where Feed builds a one-block application, connects its inputs
 * and looks for NaN in its outputs.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "support/Logic.h"

using vt::AppDoc;
using vt::Block;
using vt::LogicWorld;

struct Blocks : LogicWorld {};

// The table can have more rows than there are loadable types: type 1 is not found and its block
// fails like the unknown 9999. A failed block is left out while the rest of the application still
// loads.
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
        app = Load(AppDoc("[" + Block(1, 1) + "," + Block(2, 5) + "," + Block(3, 9999) + "," + Block(4, 1001) + "," +
                          Block(5, 7) + "]"));
        log = out.Take();
    }
    ASSERT_NE(app, nullptr);
    // The message continues with an address that changes from run to run, so the expected text
    // ends at 0x.
    EXPECT_NE(log.find("Failed to load block type #1 as blockID #1 into 0x"), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to load block type #9999 as blockID #3"), std::string::npos);
    EXPECT_NE(log.find("Loaded block type #1001 as blockID #4"), std::string::npos);
    EXPECT_NE(log.find("Loaded block type #5 as blockID #2"), std::string::npos);
    // Of the five blocks, types 1 and 9999 fail; blocks 2, 4 and 5 remain.
    EXPECT_EQ(app->blocks.count, 3);
    ASSERT_NE(LogicsApp_GetBlock(app, 5), nullptr) << log;
    EXPECT_EQ(LogicsApp_GetBlock(app, 5)->type, 7u);
}

TEST_F(Blocks, CreationCodesTable)
{
    // Numbers with a fraction are accepted and cut, 3.7 to 3 and 5.2 to 5, but an id given as text
    // is refused. A malformed or all-zero UUID and a type that is not built all give the same -2.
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
        // Starting from null shows whether a block was handed out, and only then is there
        // something to check and dispose of.
        LogicsBlock* block = nullptr;
        EXPECT_EQ(LogicsBlock_Initialize(app, j, &block), c.code);
        if (block) {
            // The second row gives its UUID in capitals, yet the block's own text must be lower
            // case. Storage file names are made from this text, so its form matters.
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
    // The same UUID goes into the block and into the settings entry; this match is what joins the
    // two.
    const char* uuid = "0a0b0c0d-1111-4222-8333-444455556666";
    auto doc = [&](const std::string& settings) {
        return std::string(
                   R"({"version":4,"file":{"uuid":"11111111-2222-4333-8444-555555555555","block":[{"id":1,"type":5,"uuid":")") +
               uuid +
               R"(","constant":{"c":1.5,"t":"12.5","bad":"12a","empty":"","two":2,"half":0.5,"zero":0,"neg":-1,"e1":-1,"e2":3.9,"big":1e30,"nan":"x","s":"text","sn":4,"yes":true},)"
               R"("persistent":{"p":20}}]})" +
               settings + "}";
    };
    // Without a settings entry the persistent value 20 is used, source 2. An entry holding p wins
    // with 22, source 3. An entry without p gives source 0 and leaves d at -7: once the entry
    // exists, the lookup does not fall back to the persistent value.
    for (int variant = 0; variant < 3; variant++) {
        SCOPED_TRACE(variant);
        std::string settings =
            variant == 0   ? ""
            : variant == 1 ? std::string(R"(,"settings":{"block":[{"uuid":")") + uuid + R"(","data":{"p":22}}]})"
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
    // A text counts as a decimal only if all of it is a number: "12.5" is taken, "12a" is not. An
    // empty text is found and reads as 0, whereas a missing key or a boolean gives source 0 and
    // leaves the caller's -7 alone.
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
    // A number is true when it is above zero, so 2 and 0.5 give 1 while 0 and -1 give 0. A text is
    // not converted, even a numeric one, and the 9 put in beforehand survives.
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
    // Fractions are cut, 3.9 to 3. Values that do not fit an unsigned 32-bit number are refused
    // and not wrapped, so the caller's default of 77 stands.
    struct Enum {
        const char* key;
        int source;
        uint32_t value;
    } enums[] = {{"e1", 0, 77},
                 {"e2", 1, 3},
                 {"t", 0, 77},
                 {"yes", 0, 77},
                 {"big", 0, 77}};  // -1 and 1e30 are no enumeration values
    for (const Enum& c : enums) {
        SCOPED_TRACE(c.key);
        uint32_t v = 77;
        vt::CaptureStdout out;
        int source = LogicsBlock_GetConstant_ENUM(b, c.key, &v);
        EXPECT_EQ(source, c.source);
        EXPECT_EQ(v, c.value);
        if (!strcmp(c.key, "e1"))
            EXPECT_NE(out.Take().find("Block #1: constant \"e1\" is outside 0 to 4294967295, its default stands"),
                      std::string::npos);
    }
    const char* s = "def";
    EXPECT_EQ(LogicsBlock_GetConstant_STRING(b, "s", &s), 1);
    EXPECT_STREQ(s, "text");
    // A number is not turned into text. The pointer keeps the value of the call before, which is
    // why "text" is expected again and not "def".
    EXPECT_EQ(LogicsBlock_GetConstant_STRING(b, "sn", &s), 0);
    EXPECT_STREQ(s, "text");
    // The source codes returned by the lookups are indexes into this table; 3 is the code the
    // settings value gave above.
    EXPECT_STREQ(Logics_ConstantType_Str[3], "Setting");
}

// The storage file is named after the block's UUID, so the tests can find it, damage it or block
// its path without asking the block. The base SetUp runs first because Load depends on the world
// it prepares.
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
    // Reads the file itself and not the block's memory, so it shows what was really written. A
    // missing or unparsable file gives -1, which cannot be confused with the positive values these
    // tests store. json_decref accepts the null of that case.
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
    // The getters return 0 when the value is found, -1 when there is none and -2 when it has
    // another type; v is not to be relied on unless the result is 0.
    EXPECT_EQ(LogicsBlock_GetStorage_WLDEC(b, "k", &v), -1);  // no file
    EXPECT_EQ(LogicsBlock_SetStorage_WLDEC(b, "k", 0, 1), 0);
    // A setter returns 0 for a change and 1 when the value is already there.
    EXPECT_EQ(LogicsBlock_SetStorage_WLDEC(b, "k", 0, 1), 1);  // equal
    // Nothing has been written before, so the first change goes out at once although saveNow is 0.
    LogicsBlock_Work(b, 100, -1);
    EXPECT_EQ(Stored(), 1);
    EXPECT_EQ(vt::ReadFile(file), "{\n \"k\": 1.0\n}");  // one-space indentation
    // The last write was at 100 and the interval is 60 seconds. The new value waits through 159.9
    // and is written at 160.
    LogicsBlock_SetStorage_WLDEC(b, "k", 0, 2);
    LogicsBlock_Work(b, 110, -1);
    LogicsBlock_Work(b, 159.9, -1);
    EXPECT_EQ(Stored(), 1);
    LogicsBlock_Work(b, 160, -1);
    EXPECT_EQ(Stored(), 2);
    // saveNow once asked stays asked, whatever a later setter says.
    LogicsBlock_SetStorage_WLDEC(b, "k", 1, 3);
    LogicsBlock_SetStorage_WLDEC(b, "k", 0, 4);
    // This is one second after the last write, far inside the interval. The file gets 4 because
    // the request made along with 3 is still pending, and the newest value is the one written.
    LogicsBlock_Work(b, 161, -1);
    EXPECT_EQ(Stored(), 4);
    // JSON cannot express NaN or infinity, so the setter refuses them with -1 and the stored 4
    // stays, as the read below confirms.
    EXPECT_EQ(LogicsBlock_SetStorage_WLDEC(b, "k", 1, NAN), -1);
    EXPECT_EQ(LogicsBlock_SetStorage_WLDEC(b, "k", 1, INFINITY), -1);
    EXPECT_EQ(LogicsBlock_GetStorage_WLDEC(b, "k", &v), 0);
    EXPECT_EQ(v, 4);
    // The argument order differs from the decimal setter: here the value comes before the saveNow
    // flag. Reading back 1 confirms it.
    EXPECT_EQ(LogicsBlock_SetStorage_Bool(b, "f", 1, 0), 0);
    uint8_t f = 0;
    EXPECT_EQ(LogicsBlock_GetStorage_Bool(b, "f", &f), 0);
    EXPECT_EQ(f, 1);
    // The key exists but holds a number, which is reported as -2 and not as an absent value.
    EXPECT_EQ(LogicsBlock_GetStorage_Bool(b, "k", &f), -2);
}

// A storage file that does not parse is kept byte for byte before the block writes anew.
TEST_F(Storage, UnreadableFileIsKeptAside)
{
    // The closing brace is missing, so the text does not parse. For the caller this looks like an
    // absent value, -1, but the old bytes must survive under the .broken name.
    vt::WriteFile(file, R"({"k": 4)");
    double v = 0;
    EXPECT_EQ(LogicsBlock_GetStorage_WLDEC(b, "k", &v), -1);
    EXPECT_EQ(vt::ReadFile(file + ".broken"), R"({"k": 4)");
    // The damaged file does not block later writes: the new value arrives under the ordinary name.
    LogicsBlock_SetStorage_WLDEC(b, "k", 1, 5);
    LogicsBlock_Work(b, 100, -1);
    EXPECT_EQ(Stored(), 5);
}

TEST_F(Storage, FailedWritesStayDirtyAndDisposeWritesWhatIsLeft)
{
    mkdir(file.c_str(), 0755);  // a folder where the file goes: every write fails, also as root
    LogicsBlock_SetStorage_WLDEC(b, "k", 1, 5);
    std::string log;
    {
        // A lasting fault, as a full disk: saveNow is tried again after a second, not on
        // each of the hundred passes in it, and said once.
        vt::CaptureStdout out;
        // The passes run from 100.00 to 100.99, all within one second of the first failed attempt.
        for (int i = 0; i < 100; i++)
            LogicsBlock_Work(b, 100 + i * 0.01, -1);
        log = out.Take();
    }
    size_t first = log.find("jansson_dump_file(Logics/storage/");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("jansson_dump_file(", first + 1), std::string::npos) << log;
    // A failed write must clear neither flag, or the value would be lost with no further attempt.
    EXPECT_TRUE(b->dirty && b->saveNow);
    // With the folder gone a write would succeed, so from here on the delay alone decides. At
    // 100.995 the second since the attempt at 100 is not over and there is still no file.
    rmdir(file.c_str());
    LogicsBlock_Work(b, 100.995, -1);
    EXPECT_EQ(Stored(), -1);
    LogicsBlock_Work(b, 101.0, -1);  // saveNow tried again once the second is over
    EXPECT_EQ(Stored(), 5);
    // The write at 101 started a new 60 second interval and this change does not ask for saveNow.
    // At 102 the file therefore still holds 5, and the 6 is left for disposal to write.
    LogicsBlock_SetStorage_WLDEC(b, "k", 0, 6);
    LogicsBlock_Work(b, 102, -1);  // within the interval: not yet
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
    // No pass follows this change, so the 8 can reach the file only through disposal, where it
    // replaces the 9 put there by hand.
    LogicsBlock_SetStorage_WLDEC(b, "k", 0, 8);
    Unload(app);
    EXPECT_EQ(Stored(), 8);
    // A new load looks at the disk again: that the file was once absent is remembered by the
    // block, not beyond its life.
    app = Load(AppDoc("[" + Block(1, 5) + "]"));
    EXPECT_EQ(LogicsBlock_GetStorage_WLDEC(LogicsApp_GetBlock(app, 1), "k", &v), 0);
    EXPECT_EQ(v, 8);
}

// The counter is a file-level variable because the work function is a plain function pointer and
// cannot carry state. The test resets it before use.
static int s_Works;
static void CountWork(void*, double, int32_t) { s_Works++; }

TEST_F(Storage, PulseOnlyBlockWorksOnTicksWhileItsStorageIsWrittenOnEveryPass)
{
    // With a divisor of 2, two of the four ticks 1 to 4 reach the work function, and a tick of -1
    // means a pass without a pulse. The pass at time 1 has no pulse either, yet it must write the
    // storage.
    b->workDivisor = 2;
    b->Work = CountWork;
    s_Works = 0;
    LogicsBlock_SetStorage_WLDEC(b, "k", 1, 3);
    LogicsBlock_Work(b, 1, -1);
    EXPECT_EQ(Stored(), 3);
    for (int tick : {-1, 1, 2, 3, 4, -1})
        LogicsBlock_Work(b, 2, tick);
    EXPECT_EQ(s_Works, 2);
    // Clears the substitute so that nothing calls the counter once the test is over.
    b->Work = nullptr;
}

// ---- Numbers a wire or a typing error can bring, for every block type ------

namespace {

// A block type's numeric face, from its Part: the DEC inputs and decimal
// constants fed an odd number, the DEC outputs that must stay numbers, and
// those documented to carry their inputs by floating-point arithmetic (a sum,
// a selection, a copy), which may show a NaN they were given.
struct NumericFace {
    uint32_t type;
    const char* constants;  // the block's own settings, an object text
    // Outputs under numbers fail on NaN, while those under carries are only checked to exist on
    // the first pass. A name can stand in both inputs and decimals, and is then fed in turn as a
    // connection and as a constant.
    std::vector<const char*> inputs, decimals, numbers, carries;
    // The default lets table rows leave this member out; the page row alone sets it.
    const char* extra = "";  // further block members
};

// Every boolean input name of the Parts: each block takes those it has.
const char* const kBoolInputs[] = {
    "Input",       "Input1",       "Input2",    "Enable",    "Enabled",   "Select",    "Set",       "Pause",
    "Reset",       "Bypass",       "Sync",      "On",        "Off",       "Trigger",   "Disable",   "Disabled",
    "Pilot",       "State",        "Sign",      "Block",     "Active",    "Activate",  "Toggle",    "NextStage",
    "Inhibit",     "Push",         "Toogle",    "Up",        "Down",      "SetMax",    "SetMin",    "SetLast",
    "SetOff",      "SetInput",     "HoldInput", "TempInput", "HandInput", "OffInput",  "AutoInput", "HandOverride",
    "OffOverride", "AutoOverride", "Store",     "UTC",       "Boolean",   "DisableRX", "DisableTX", "PageEnable",
    "Bit1",        "Bit2"};
// Those that stop a block: held false in the run that lets every block work.
bool Stops(const std::string& name)
{
    // The names are matched exactly. In the alternating run these inputs switch along with all the
    // others, so stopping and restarting is covered there.
    return name == "Reset" || name == "Disable" || name == "Disabled" || name == "Pause" || name == "Inhibit" ||
           name == "Off" || name == "OffInput" || name == "OffOverride" || name == "Block" || name == "Bypass" ||
           name == "DisableRX" || name == "DisableTX";
}

// The page wraps two blocks whose Name constants, X and Y, become the ports of the outer block.
// The table row for type 0 therefore feeds X and expects an output Y.
const std::string kPage =
    R"({"version":4,"name":"P","block":[{"id":1,"type":4,"uuid":"0a0b0c0d-1111-4222-8333-444455550001","constant":{"Name":"X"}},)"
    R"({"id":2,"type":5,"uuid":"0a0b0c0d-1111-4222-8333-444455550002","constant":{"Name":"Y"},)"
    R"("input":[{"type":"DEC","name":"Value","block":1,"output":"Value"}]}]})";
// The leading comma matters, as this text is appended behind the members of the block. The table
// below keeps the c_str pointers of this string and of kStages, so both must stay defined before
// it and must not be changed.
const std::string kPageData = R"(,"pageData":)" + kPage;
const std::string kStages = R"({"Stage1_ON":20,"Stage1_OFF":10,"Stage2_ON":5,"Stage2_OFF":15,"StageDelayOn":0})";

// A type may have several rows where its constants select different behaviour, such as type 601
// with Type 1 to 7. Each row has its own child process, so a crash in one does not hide the
// results of the next.
const NumericFace kFaces[] = {
    {0, "{}", {"X"}, {}, {}, {"Y"}, kPageData.c_str()},
    {5, "{}", {"Value"}, {}, {}, {"Value"}},
    {102, "{}", {}, {}, {"Output", "Raw"}, {}},
    {104, "{}", {"Input"}, {}, {"Feedback"}, {}},
    {105, "{}", {"Effect", "Speed", "Brightness"}, {"Speed", "Brightness"}, {}, {}},
    {301, "{}", {}, {"MinTime"}, {}, {}},
    {302, "{}", {"Input1", "Input2"}, {"Input1", "Input2"}, {}, {"Output"}},
    {305, "{}", {"LatchTime", "LatchCount"}, {"LatchTime", "LatchCount"}, {"LatchCounter", "LatchTimer"}, {}},
    {305,
     R"({"LatchTime":10,"LatchCount":2})",
     {"LatchTime", "LatchCount"},
     {"LatchTime", "LatchCount"},
     {"LatchCounter", "LatchTimer"},
     {}},
    {306, R"({"StageNumber":3})", {"Input", "StageNumber"}, {"StageNumber"}, {"Effective", "Remaining"}, {}},
    {306, R"({"StageNumber":3,"Type":1})", {"Input", "StageNumber"}, {"StageNumber"}, {"Effective", "Remaining"}, {}},
    {307,
     "{}",
     {"Input", "MaxValue", "MinValue", "Speed"},
     {"MaxValue", "MinValue", "OffValue", "Speed", "Delay"},
     {"Output", "Delay"},
     {}},
    {310,
     kStages.c_str(),
     {"Input"},
     {"MinOn", "MinOff", "StageDelayOn", "StageDelayOff", "Stage1_ON", "Stage1_OFF", "Stage2_ON", "Stage2_OFF"},
     {"StageCount"},
     {}},
    {311, "{}", {"OverrideValue"}, {}, {"Value"}, {}},
    {501, "{}", {"Input"}, {}, {}, {}},
    {502, "{}", {"Delay"}, {"Delay"}, {"Counter", "Delay"}, {}},
    {503, "{}", {"Decimal"}, {}, {}, {"Decimal"}},
    {504, "{}", {"Time"}, {}, {}, {}},
    {505, "{}", {"Value"}, {}, {}, {"Value"}},
    {601, R"({"Type":1})", {"Time"}, {"Time"}, {"Time"}, {}},
    {601, R"({"Type":2})", {"Time"}, {"Time"}, {"Time"}, {}},
    {601, R"({"Type":3})", {"Time"}, {"Time"}, {"Time"}, {}},
    {601, R"({"Type":4})", {"Time"}, {"Time"}, {"Time"}, {}},
    {601, R"({"Type":5})", {"Time"}, {"Time"}, {"Time"}, {}},
    {601, R"({"Type":6})", {"Time"}, {"Time"}, {"Time"}, {}},
    {601, R"({"Type":7})", {"Time"}, {"Time"}, {"Time"}, {}},
    {602, "{}", {"OnPeriod", "OffPeriod"}, {"OnPeriod", "OffPeriod"}, {"TimeToOn", "TimeToOff"}, {}},
    {606, "{}", {"Duty", "Interval"}, {"Interval", "MinWidth"}, {"TimeToNext"}, {}},
    {606, R"({"StartMode":true})", {"Duty", "Interval"}, {"Interval", "MinWidth"}, {"TimeToNext"}, {}},
    {607, "{}", {"Input"}, {"Time", "Max", "Min", "Edges", "DeadZone"}, {"Position", "Startup"}, {}},
    {608,
     "{}",
     {"SetpHigh", "SetpLow", "SetpClean", "Setpoint1", "Setpoint5", "SetpMax"},
     {"Port", "UpdateInterval"},
     {"TimeToStart", "TimeToEnd"},
     {"NextSetpoint"}},
    {609,
     R"({"Latitude":59.33,"Longitude":18.07})",
     {"Time", "Latitude", "Longitude", "IsNightOffset", "IsDayOffset"},
     {"Latitude", "Longitude", "IsNightOffset", "IsDayOffset"},
     {"SystemTime", "TodaysSunset", "NextSunset", "TimeToNextSunset", "TodaysSunrise", "NextSunrise",
      "TimeToNextSunrise"},
     {}},
    {610,
     "{}",
     {"Stage1Time", "Stage2Time", "Stage8Time", "ForceStage"},
     {"Delay", "Stage1Time", "Stage2Time", "Stage8Time"},
     {"CurrentStage", "TimeToNext"},
     {}},
    {614, "{}", {"MinOn", "MinOff"}, {"MinOn", "MinOff"}, {"Time"}, {}},
    {615, "{}", {"LeadTime", "IndoorTemp", "Setpoint", "OutdoorTemp"}, {"LeadTime"}, {"TimeToOn"}, {}},
    {701, R"({"Type":0})", {"Input1", "Input2"}, {"Input1", "Input2"}, {}, {"Output"}},
    {701, R"({"Type":3})", {"Input1", "Input2"}, {"Input1", "Input2"}, {}, {"Output"}},
    {701, R"({"Type":4})", {"Input1", "Input2"}, {"Input1", "Input2"}, {}, {"Output"}},
    {701, R"({"Type":6})", {"Input1", "Input2"}, {"Input1", "Input2"}, {}, {"Output"}},
    {701, R"({"Type":8})", {"Input1", "Input2"}, {"Input1", "Input2"}, {}, {"Output"}},
    {702, R"({"Type":1})", {"Input1", "Input2"}, {"Input1", "Input2"}, {}, {}},
    {703, R"({"X2":100,"Y2":10})", {"Input", "X1", "X2", "Y1", "Y2"}, {"X1", "X2", "Y1", "Y2"}, {}, {"Output"}},
    {704, "{}", {"Input1", "Input2"}, {"Input1", "Input2", "Factor1", "Factor2"}, {}, {"Output"}},
    {705, "{}", {"Input1", "Input2"}, {"Input1", "Input2", "Factor1", "Factor2"}, {}, {"Output"}},
    {706, "{}", {}, {"Factor", "AutoResetAt"}, {}, {"Output"}},
    {707, "{}", {"Temperature", "Humidity"}, {}, {}, {"Output"}},
    {709, "{}", {"Input", "Span", "Time"}, {"Span", "Time"}, {"Output"}, {}},
    {710, R"({"Curve":"0>0;10>100"})", {"Input"}, {}, {"Output"}, {}},
    {711, "{}", {"Input1", "Input2", "Percent"}, {"Input1", "Input2", "Percent"}, {}, {"Output"}},
    {712, "{}", {"Value", "Factor"}, {"Factor", "Timeframe"}, {}, {"Output"}},
    {713, "{}", {"Frequency", "Amplitude", "Offset"}, {"Frequency", "Amplitude", "Offset"}, {}, {"Output", "Phase"}},
    {714,
     R"({"StartupTime":0})",
     {"Input", "Level", "Threshold", "Aggression"},
     {"Level", "Threshold", "Aggression", "StartupTime"},
     {},
     {"Output", "Strength"}},
    {801,
     "{}",
     {},
     {"MaxLength", "ValueMin", "ValueMax"},
     {"TimeToNext", "TimeToEnd", "NextStart", "NextEnd"},
     {"Value", "NextOutput"}},
    {1001, "{}", {"Temperature", "SetPoint", "Hysteresis"}, {"SetPoint", "Hysteresis"}, {}, {}},
    {1003,
     "{}",
     {"Temperature", "SetPoint", "Proportional", "Integral", "Derivative", "LowLimit", "HighLimit", "Position"},
     {"SetPoint", "Proportional", "Integral", "Derivative", "LowLimit", "HighLimit", "IntegrErrLimit", "Offset",
      "SampleTime", "DeadZone", "Damping"},
     {"Output", "Undamped", "Raw"},
     {"Error"}},
    {1101, "{}", {}, {"Baud", "StopBits", "DataBits"}, {}, {}},
    {1102, "{}", {}, {"Port"}, {}, {}},
    {1113, "{}", {}, {"MaxMessageSize"}, {}, {}},
    {1114, "{}", {}, {"Port"}, {}, {}},
    {1303,
     R"({"Reference":28,"Differential":1})",
     {"Input", "Reference", "ReferenceShift", "Differential", "DelayTime"},
     {"Reference", "ReferenceShift", "Differential", "DelayTime"},
     {"TimeToAlarm"},
     {}},
    {1303,
     R"({"Type":1,"DelayTime":2})",
     {"Input", "Reference", "ReferenceShift", "Differential", "DelayTime"},
     {"Reference", "ReferenceShift", "Differential", "DelayTime"},
     {"TimeToAlarm"},
     {}},
    {1304,
     "{}",
     {"Temperature", "Humidity", "Speed", "TrigThreshold", "TrigHysteresis", "TempThreshold", "HumidThreshold"},
     {"Speed", "TrigThreshold", "TrigHysteresis", "TempThreshold", "HumidThreshold"},
     {"Risk", "Cumulative"},
     {}},
    {1401, "{}", {"Type", "StartTime", "EndTime"}, {}, {"Price", "Time", "TimeToPrice"}, {}},
    {1403, "{}", {"Quarters", "Time"}, {"Quarters"}, {"NextOn", "NextOff", "TimeToNextOn", "TimeToNextOff"}, {}},
};

// The finite values matter too: 1e300 squared overflows to infinity, and a difference or quotient
// of two infinities is NaN. They also lie far outside the range of integer types.
const double kOdd[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300};

// A decimal constant as its document carries it: JSON has no NaN or infinity, so those come as texts.
std::string ConstantText(double v)
{
    if (std::isnan(v))
        return "\"nan\"";
    if (std::isinf(v))
        return v > 0 ? "\"inf\"" : "\"-inf\"";
    // %g writes 1e300 as 1e+300, which is valid JSON and fits the buffer easily.
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}

// One block of the face, alone in an application of the module, fed v at
// target (an input, or else a constant) for 16 passes; every failure is a line on out.
void Feed(FILE* out, Logics* module, const NumericFace& f, const std::string& target, bool constant, double v,
          bool alternate)
{
    std::string constants = f.constants;
    // The odd value is spliced in as the first member. Target X1 with 1e300 turns
    // {"X2":100,"Y2":10} into {"X1":1e+300,"X2":100,"Y2":10}. A length of 2 means the empty object
    // {}, which must not get a comma.
    if (constant)
        constants = constants.size() > 2
                        ? "{\"" + target + "\":" + ConstantText(v) + "," + constants.substr(1)
                        : "{\"" + target + "\":" + ConstantText(v) + "}";  // first member: it wins over a later one
    json_t* json = json_loads(vt::AppDoc("[" + Block(1, f.type, constants, "[]", f.extra) + "]").c_str(), 0, nullptr);
    LogicsApp* app = nullptr;
    LogicsBlock* block = nullptr;
    // A document that does not parse, an application that is refused and a block that is missing
    // all end here. The line written names the constants, and whatever was created is released
    // before returning.
    if (!json || LogicsApp_Initialize(module, nullptr, json, nullptr, nullptr, &app) != 0 ||
        !(block = LogicsApp_GetBlock(app, 1))) {
        fprintf(out, "type %u %s: not created\n", f.type, constants.c_str());
        if (app)
            LogicsApp_Dispose(app);
        json_decref(json);
        return;
    }
    // All other inputs get 10, so the odd value arrives alone. The vector has its final size from
    // the start, because the block keeps pointers to its elements until it is disposed of.
    std::vector<double> decs(f.inputs.size(), 10.0);
    for (size_t i = 0; i < f.inputs.size(); i++) {
        if (constant && target == f.inputs[i])
            continue;  // a connected input would overwrite the constant
        if (!constant && target == f.inputs[i])
            decs[i] = v;
        // The lookup returns the address of the input's slot, and storing a pointer there connects
        // it to the variable.
        void** slot = nullptr;
        // The first miss runs one pass and asks again; only a second miss is reported.
        if (LogicsBlock_GetInput(block, "DEC", f.inputs[i], &slot) != 1)
            LogicsBlock_Work(block, 100, 0);  // a page makes its ports on its first pass
        if (LogicsBlock_GetInput(block, "DEC", f.inputs[i], &slot) != 1)
            fprintf(out, "type %u: no DEC input %s\n", f.type, f.inputs[i]);
        else
            *slot = &decs[i];
    }
    // All known names are tried on every type, and those a block does not have are passed over.
    // The array must outlive the passes, as connected slots point into it.
    uint8_t bools[sizeof kBoolInputs / sizeof *kBoolInputs];
    for (size_t i = 0; i < sizeof kBoolInputs / sizeof *kBoolInputs; i++) {
        bools[i] = !Stops(kBoolInputs[i]);
        void** slot = nullptr;
        if (LogicsBlock_GetInput(block, "BOOL", kBoolInputs[i], &slot) == 1)
            *slot = &bools[i];
    }
    bool reported = false;  // the first NaN of a feed tells enough
    for (int pass = 1; pass <= 16 && !reported; pass++) {
        // Odd passes set all booleans to 1 and even passes to 0, including those that were held
        // false at the start, so the block sees edges on each of them.
        if (alternate)
            for (uint8_t& b : bools)
                b = pass % 2;
        // The fake clock, if there is one, moves along with the pass time, which grows by 0.7 per
        // pass: from 100.7 in the first to 111.2 in the sixteenth.
        if (vt::FakeClock::current)
            vt::FakeClock::current->Advance(700);
        LogicsBlock_Work(block, 100 + 0.7 * pass, pass);
        for (const char* name : f.numbers) {
            void* value = nullptr;
            // A missing output is reported on the first pass only, otherwise one wrong name in the
            // table would fill the report with sixteen equal lines.
            if (LogicsBlock_GetOutput(block, "DEC", name, &value) != 1) {
                if (pass == 1)
                    fprintf(out, "type %u: no DEC output %s\n", f.type, name);
            } else if (std::isnan(*(double*)value) && !reported) {
                fprintf(out, "%s %s %g at pass %d makes %s NaN%s\n", constant ? "constant" : "input", target.c_str(), v,
                        pass, name, alternate ? " (booleans alternating)" : "");
                reported = true;
            }
        }
        // The values are deliberately not examined, since these outputs may pass on a NaN they
        // were given. The check catches a name in the table that the block does not have.
        for (const char* name : f.carries) {
            void* value = nullptr;
            if (pass == 1 &&
                LogicsBlock_GetOutput(block, "DEC", name, &value) != 1)  // a page without PageEnable later has none
                fprintf(out, "type %u: no DEC output %s\n", f.type, name);
        }
    }
    // The application goes first, while the document it was created from and the variables its
    // inputs point to still exist.
    LogicsApp_Dispose(app);
    json_decref(json);
}

}  // namespace

struct Numbers : LogicWorld {};

// NaN, infinities and 1e300 on every DEC input and decimal constant of every
// block type, each type in a child with a time limit: no pass hangs, none
// crashes, and no output documented as a number shows a NaN.
TEST_F(Numbers, EveryBlockTypeTakesNonFiniteAndHugeNumbers)
{
    // Filled while the table is walked and compared at the end with a separate list of types, so a
    // row removed from the table does not go unnoticed.
    std::set<uint32_t> covered;
    for (const NumericFace& f : kFaces) {
        covered.insert(f.type);
        SCOPED_TRACE("type " + std::to_string(f.type) + " " + f.constants);
        std::string failures = vt::RunInChild(
            [&](FILE* out) {
                // The call is made in the child, so the test process keeps its own network. If the
                // system refuses it, a line says so.
                if (unshare(CLONE_NEWNET) !=
                    0)  // the link and booking blocks talk only inside a namespace of their own
                    fprintf(out, "no network namespace of its own: %s\n", strerror(errno));
                // Only the child's standard output is redirected; the findings go through out and
                // are not affected.
                int quiet = open("/dev/null", O_WRONLY);
                dup2(quiet, STDOUT_FILENO);  // the blocks' console lines
                // Both boolean modes are combined with five values and every listed port. The row
                // for type 702 has two inputs and two constants, which makes 2 * 5 * 4 = 40 feeds
                // of up to 16 passes.
                for (bool alternate : {false, true})
                    for (double v : kOdd) {
                        for (const char* name : f.inputs) {
                            // Written before the feed starts, so that after a crash or a hang the
                            // last such line names the value and port being tried.
                            fprintf(out, "at input %s %g\n", name, v);
                            Feed(out, module, f, name, false, v, alternate);
                        }
                        for (const char* name : f.decimals) {
                            fprintf(out, "at constant %s %g\n", name, v);
                            Feed(out, module, f, name, true, v, alternate);
                        }
                    }
            },
            60000);
        // A failed expectation does not end the loop, so one faulty type still leaves the others
        // tested.
        EXPECT_EQ(failures, "");
    }
    // Every type with a DEC input or a decimal constant is in the table.
    for (uint32_t type :
         {0u,   5u,   102u, 104u, 105u, 301u, 302u,  305u,  306u,  307u,  310u,  311u,  501u,  502u,  503u,  504u, 505u,
          601u, 602u, 606u, 607u, 608u, 609u, 610u,  614u,  615u,  701u,  702u,  703u,  704u,  705u,  706u,  707u, 709u,
          710u, 711u, 712u, 713u, 714u, 801u, 1001u, 1003u, 1101u, 1102u, 1113u, 1114u, 1303u, 1304u, 1401u, 1403u})
        EXPECT_TRUE(covered.count(type)) << type;
}
