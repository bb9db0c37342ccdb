/*
 * Tests the module from outside: its start and settings, the life of applications made from device
 * files, and its registration as an app. The Module tests use the module that the fixture starts,
 * while the Registry tests let a registry pass start it. In both, PlaceDevice provides a device
 * file and Pass moves time on until the module has loaded it. Replacing an application takes two
 * commands, set and then commit, after which earlier LogicsApp pointers are no longer valid and
 * AppOf has to be called again.
 */
#include <filesystem>

#include "core/App.h"
#include "core/Apps.h"
#include "support/Logic.h"
#include "support/Virtual.h"

using vt::AppDoc;
using vt::Block;
using vt::LogicWorld;

namespace {

constexpr char kA[] = "aaaaaaaa-1111-4222-8333-444455556666";
constexpr char kB[] = "bbbbbbbb-1111-4222-8333-444455556666";

// With scope 3 the block becomes a point of the device and with scope 0 it does not, so the number
// of points tells which document is running.
std::string DeviceDoc(const std::string& id, int scope = 3)
{
    return AppDoc("[" + Block(1, 5, R"({"Scope":)" + std::to_string(scope) + R"(,"Name":"Out"})") + "]", "", "", id);
}

// When data is given, the reply belongs to the caller, who must release it; otherwise it is
// released here. reply starts as null, which json_decref accepts, so a command without a reply
// needs no special case.
int Command(const char* method, const std::string& params, json_t** data = nullptr)
{
    json_t* p = json_loads(params.c_str(), 0, nullptr);
    json_t* reply = nullptr;
    int code = VirtualManager_Command(method, p, &reply, 0);
    json_decref(p);
    if (data)
        *data = reply;
    else
        json_decref(reply);
    return code;
}

bool HasTask(const std::string& name)
{
    // A task marked for removal can still be in the list, so it is passed over and counts as gone.
    for (LinkedListNode* n = LinkedList_GetFirstNode(&g_StateMachineWorker.tasks); n; n = n->next) {
        auto* t = (StateMachineTask*)n->item;
        if (!t->remove && name == t->name.text)
            return true;
    }
    return false;
}

}  // namespace

struct Module : LogicWorld {};

TEST_F(Module, EmptyDiskGivesFoldersAndSettingsAndAnOldVersionIsRewritten)
{
    for (const char* folder : {"Logics", "Logics/apps", "Logics/storage"})
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_EQ(vt::ReadFile("Logics/settings.json"), "{\n \"version\": 5\n}");
    EXPECT_EQ(module->session, nullptr);  // no cloud device: no session, the start still succeeds
    EXPECT_TRUE(HasTask("Logics/Logics"));
    // module is cleared right after the dispose so that the old pointer is not used again;
    // Logics_Initialize fills it anew.
    Logics_Dispose(module);
    module = nullptr;
    // Settings of version 4 are refused with -2 and replaced by the standard ones, yet the start
    // still returns 0.
    vt::WriteFile("Logics/settings.json", R"({"version":4})");
    std::string log;
    {
        vt::CaptureStdout out;
        ASSERT_EQ(Logics_Initialize("Logics", &module), 0);
        log = out.Take();
    }
    EXPECT_NE(log.find("Error -2 when reading Logics settings, standard settings is used!"), std::string::npos) << log;
    EXPECT_EQ(vt::ReadFile("Logics/settings.json"), "{\n \"version\": 5\n}");
    json_t* handle = Logics_GetHandle(module);
    EXPECT_EQ(json_integer_value(json_object_get(handle, "version")), 5);
    json_decref(handle);
}

// The Commit rows get further one check at a time: version, uuid, a loaded application and then
// the staged file. Only kA is loaded, so kB fails at the third check, and kA reaches the fourth
// because nothing was staged for it. The version has to be the integer 1; the string "1" is
// refused like 2.
TEST_F(Module, CommitTable)
{
    LogicsApp* app = nullptr;
    json_t* doc = json_loads(DeviceDoc(kA).c_str(), 0, nullptr);
    ASSERT_EQ(Logics_LoadApplication(module, nullptr, doc, &app), 0);
    json_decref(doc);
    struct Case {
        const char* method;
        std::string params;
        int code;
        const char* data;
    } cases[] = {
        {"Commit", R"({"version":2,"uuid":")" + std::string(kA) + R"("})", -1, "Unknown request version!"},
        {"Commit", R"({"version":"1","uuid":")" + std::string(kA) + R"("})", -1, "Unknown request version!"},
        {"Commit", R"({"version":1})", -2, "No uuid in request!"},
        {"Commit", R"({"version":1,"uuid":")" + std::string(kB) + R"("})", -3, "Failed to find app!"},
        {"Commit", R"({"version":1,"uuid":")" + std::string(kA) + R"("})", -4, "Failed to commit .save file!"},
        {"Discover", R"({"version":1})", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        json_t* params = json_loads(c.params.c_str(), 0, nullptr);
        json_t* data = nullptr;
        EXPECT_EQ(Logics_Command(module, c.method, params, &data), c.code);
        if (c.data)
            EXPECT_STREQ(json_string_value(data), c.data);
        else
            EXPECT_EQ(data, nullptr);
        json_decref(data);
        json_decref(params);
    }
}

TEST_F(Module, DeviceFilesBecomeRunningApplicationsThatDeleteAndCommitReplace)
{
    PlaceDevice(kA, DeviceDoc(kA));
    PlaceDevice(kB, DeviceDoc(kB));
    // 999 ms is too short and one more makes 1000, so the wait is counted across passes.
    Pass(999);
    EXPECT_EQ(module->apps.count, 0);
    Pass(1);
    ASSERT_EQ(module->apps.count, 2);
    EXPECT_TRUE(HasTask(std::string("LogicsApp/") + kA));
    EXPECT_TRUE(HasTask(std::string("LogicsApp/") + kB));
    LogicsApp* a = AppOf(kA);
    ASSERT_NE(a, nullptr);
    *(double*)Output(a, 1, "DEC", "Value") = 0;
    VirtualDevice* device = a->device;
    EXPECT_EQ(device->points.count, 1);
    EXPECT_EQ(Logics_DestroyHandle(module, "cccccccc-1111-4222-8333-444455556666"), 1);
    // Replace A's data through the manager: destroy, then create from the staged file.
    EXPECT_EQ(Command("set", R"({"id":")" + std::string(kA) + R"(","data":)" + DeviceDoc(kA, 0) + "}"), 0);
    // set only hands over the new data; commit makes the running application change to it.
    EXPECT_EQ(Command("commit", R"({"id":")" + std::string(kA) + R"("})"), 0);
    a = AppOf(kA);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->device->points.count, 0);  // Scope 0 now: no point
    EXPECT_EQ(Command("delete", R"({"id":")" + std::string(kB) + R"("})"), 0);
    EXPECT_EQ(module->apps.count, 1);
    EXPECT_EQ(AppOf(kB), nullptr);
    EXPECT_FALSE(HasTask(std::string("LogicsApp/") + kB));
}

// A device whose document's own uuid is not the device id (a template, or a
// "file" without "uuid"): delete and commit still find its application.
TEST_F(Module, DeleteAndCommitFindTheApplicationByItsDevice)
{
    // The first document names kA as its uuid, but its active template gives the application an id
    // of its own; the second has no uuid at all. The ids in the documents therefore cannot lead
    // back to the device, and the lookup has to go through the device itself.
    std::string templated = R"({"version":4,"template":{"active":true,"uuid":"t"},"file":{"uuid":")" + std::string(kA) +
                            R"(","block":[)" + Block(1, 5, R"({"Scope":3,"Name":"Out"})") + "]}}";
    std::string anonymous = R"({"version":4,"file":{"block":[)" + Block(1, 7, R"({"Scope":3,"Name":"Text"})") + "]}}";
    PlaceDevice(kA, templated);
    PlaceDevice(kB, anonymous);
    Pass(1000);
    ASSERT_EQ(module->apps.count, 2);
    LogicsApp* a = AppOf(kA);
    ASSERT_NE(a, nullptr);
    EXPECT_STRNE(a->id.string, kA);
    // The import was written to the device file at once: a restart does not import again.
    json_t* file = json_load_file((std::string("virtual/") + kA + ".LOGIC").c_str(), 0, nullptr);
    EXPECT_TRUE(json_is_false(json_object_get(json_object_get(json_object_get(file, "data"), "template"), "active")));
    EXPECT_STREQ(json_string_value(json_object_get(json_object_get(json_object_get(file, "data"), "file"), "uuid")),
                 a->id.string);
    json_decref(file);
    // Lets the imported application run a few passes before it is replaced, so that the commit
    // meets one in use.
    for (int i = 0; i < 3; i++)
        LogicsApp_TaskWork(a->task, 2000 + i);
    EXPECT_EQ(Command("set", R"({"id":")" + std::string(kA) + R"(","data":)" + DeviceDoc(kA) + "}"), 0);
    EXPECT_EQ(Command("commit", R"({"id":")" + std::string(kA) + R"("})"), 0);
    EXPECT_STREQ(AppOf(kA)->id.string, kA);
    EXPECT_EQ(Command("delete", R"({"id":")" + std::string(kB) + R"("})"), 0);
    EXPECT_EQ(module->apps.count, 1);  // nothing left running on the freed device
    // If an application of kB were still in the list, these passes would reach into its freed
    // device.
    for (LinkedListNode* n = LinkedList_GetFirstNode(&module->apps); n; n = n->next)
        LogicsApp_TaskWork(((LogicsApp*)n->item)->task, 3000);
}

// An application loaded from its device file one block at a time runs with
// its wiring, constants, settings and page, and a save of the device writes
// its document back as it was, with the display members the application set.
TEST_F(Module, ALoadedApplicationRunsAndItsDeviceWritesItsDocumentBack)
{
    using vt::Wire;
    const std::string page = R"({"version":4,"name":"P","block":[)" + Block(1, 4, R"({"Name":"In"})") + "," +
                             Block(2, 5, R"({"Name":"Out"})", "[" + Wire("DEC", "Value", 1, "Value") + "]") + "]}";
    // 2.5 goes from block 1 into the page's In, through the page to its Out and on to block 3.
    // Block 4 has no Value constant but marks Value as persistent, so the settings entry with its
    // uuid supplies 7.
    const std::string blocks =
        "[" + Block(1, 4, R"({"Scope":3,"Name":"Set","Value":2.5})") + "," +
        Block(2, 0, "{}", "[" + Wire("DEC", "In", 1, "Value") + "]", R"(,"pageData":)" + page) + "," +
        Block(3, 5, R"({"Scope":3,"Name":"Result"})", "[" + Wire("DEC", "Value", 2, "Out") + "]") + "," +
        Block(4, 4, R"({"Scope":3,"Name":"Setting"})", "[]", R"(,"persistent":{"Value":1})") + "]";
    const std::string data =
        AppDoc(blocks, R"(,"display":{"list":[{"w":1}]})",
               R"(,"settings":{"block":[{"uuid":")" + vt::BlockUUID(4, 4) + R"(","data":{"Value":7}}]})", kA);
    PlaceDevice(kA, data);
    Pass(1000);
    LogicsApp* a = AppOf(kA);
    ASSERT_NE(a, nullptr);
    // A lambda without captures can serve as a plain function pointer, and it can use network only
    // because that is static. This also keeps the address valid after the test has ended.
    static ComValue network{};
    Logics_SetNetworkSource([]() -> const ComValue* { return &network; });
    {
        vt::Quiet quiet;
        Work(a, 1, 1);  // the page is made and wired
        Work(a, 2, 2);
    }
    EXPECT_EQ(Dec(a, 3), 2.5);  // through the page
    EXPECT_EQ(Dec(a, 4), 7);    // the settings' value of a persistent constant
    EXPECT_EQ(a->displayRegistered, 1);
    ASSERT_EQ(VirtualDevice_SaveFile(a->device), 0);
    json_t* file = json_load_file((std::string("virtual/") + kA + ".LOGIC").c_str(), 0, nullptr);
    // saved and display are borrowed from file, so file may be released only after the last use of
    // them.
    json_t* saved = json_object_get(file, "data");
    json_t* display = json_object_get(json_object_get(saved, "file"), "display");
    EXPECT_STREQ(jansson_readString(display, "uuid"), kA);
    EXPECT_STREQ(jansson_readString(display, "path"), "App");
    EXPECT_TRUE(json_is_false(json_object_get(display, "editable")));
    // These five members are not in the placed document. They are removed from the copy in memory,
    // not from the file, so that everything else, including the display's list, can be compared as
    // a whole; json_equal does not look at the order of members.
    for (const char* member : {"uuid", "device", "path", "network", "editable"})
        json_object_del(display, member);
    json_t* original = json_loads(data.c_str(), 0, nullptr);
    EXPECT_TRUE(json_equal(saved, original)) << vt::Compact(saved);
    EXPECT_STREQ(jansson_readString(json_object_get(file, "values"), "Set"), "DOUBLE(2.5000)");
    json_decref(original);
    json_decref(file);
}

// A block that cannot be read makes the whole document unreadable: no device,
// no application, and the file stays as it was.
TEST_F(Module, AnUnreadableBlockLoadsNothingAndLeavesTheFile)
{
    // \x is not a JSON escape, so the second block cannot be parsed although the first is in
    // order.
    const std::string broken = AppDoc("[" + Block(1, 5) + R"(,{"id":2,"type":5,"uuid":"\x"}])", "", "", kA);
    PlaceDevice(kA, broken);
    const std::string before = vt::ReadFile(std::string("virtual/") + kA + ".LOGIC");
    {
        vt::Quiet quiet;
        Pass(1000);
    }
    EXPECT_EQ(module->apps.count, 0);
    // 1 is the answer for a device that does not exist.
    EXPECT_EQ(VirtualManager_GetDeviceByID(kA, nullptr), 1);
    EXPECT_EQ(vt::ReadFile(std::string("virtual/") + kA + ".LOGIC"), before);
}

// Starts without a module, since the registered app brings up its own. Registering needs the
// registry, so Apps_InitializeGlobal comes before LogicsVAPP_Initialize, and teardown goes the
// other way round.
struct Registry : LogicWorld {
    Registry() { withModule = false; }
    void SetUp() override
    {
        LogicWorld::SetUp();
        ASSERT_EQ(Apps_InitializeGlobal(), 0);
        ASSERT_EQ(LogicsVAPP_Initialize(), 0);
    }
    void TearDown() override
    {
        LogicsVAPP_Dispose();
        Apps_DisposeGlobal();
        LogicWorld::TearDown();
    }
    // Runs the registry once at the clock's current time. The tests call it after enabling or
    // disabling the app, before they look at g_LogicsVAPP->module.
    void Registry_Pass() { Apps_Work(g_Apps->task, clock.Monotonic()); }
};

TEST_F(Registry, StopAndStartGetsEveryApplicationBackAndLeavesNothingOfTheFirstModule)
{
    App* app = nullptr;
    ASSERT_EQ(Apps_Get(LOGICS_APP_UUID, &app), 0);
    EXPECT_STREQ(app->name, "Logics");
    EXPECT_STREQ(app->icon, "3132438");
    PlaceDevice(kA, DeviceDoc(kA));
    Registry_Pass();
    ASSERT_NE(g_LogicsVAPP->module, nullptr);
    Pass(1000);
    EXPECT_EQ(g_LogicsVAPP->module->apps.count, 1);
    ASSERT_EQ(App_Disable(app), 0);
    Registry_Pass();
    // The module, its LOGIC model and the application's task all have to be gone, or the second
    // start would meet parts that belong to the first module.
    EXPECT_EQ(g_LogicsVAPP->module, nullptr);
    EXPECT_EQ(VirtualManager_GetModel("LOGIC"), nullptr);
    EXPECT_FALSE(HasTask(std::string("LogicsApp/") + kA));
    ASSERT_EQ(App_Enable(app), 0);
    Registry_Pass();
    ASSERT_NE(g_LogicsVAPP->module, nullptr);
    // The new module waits its own 1000 ms, then finds the device without another PlaceDevice.
    Pass(1000);
    ASSERT_EQ(g_LogicsVAPP->module->apps.count, 1);
    // The fixture's module is set just for the AppOf lookup and cleared again, because this module
    // belongs to g_LogicsVAPP and is taken down by LogicsVAPP_Dispose.
    module = g_LogicsVAPP->module;
    EXPECT_NE(AppOf(kA), nullptr);
    module = nullptr;
}

TEST_F(Registry, DisposeTakesTheAppOutOfTheRegistrySoItCanRegisterAgain)
{
    LogicsVAPP_Dispose();
    App* app = nullptr;
    EXPECT_EQ(Apps_Get(LOGICS_APP_UUID, &app), 1);
    // Registering again also leaves TearDown an app to dispose of.
    EXPECT_EQ(LogicsVAPP_Initialize(), 0);
    EXPECT_EQ(Apps_Get(LOGICS_APP_UUID, &app), 0);
}
