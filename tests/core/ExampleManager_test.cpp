#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "core/ExampleManager.h"
#include "support/Support.h"

namespace {

constexpr char kA[] = "0f9e8d7c-6b5a-4938-8271-605f4e3d2c1b";
constexpr char kB[] = "11111111-2222-4333-8444-555555555555";
constexpr char kDefault[] = "{\n \"version\": 1\n}";

// Tracked allocations still out, the program's and jansson's alike.
int32_t Outstanding() { return LeakTracker_GetStacks()[0].outstanding; }

std::vector<ExampleDevice*> Listed(const ExampleManager* manager)
{
    std::vector<ExampleDevice*> devices;
    for (LinkedListNode* n = manager->devices.head; n; n = n->next)
        devices.push_back(static_cast<ExampleDevice*>(n->item));
    return devices;
}

class Templates : public ::testing::Test {
protected:
    void SetUp() override { json_set_alloc_funcs(Jansson_config_malloc, Jansson_config_free); }
    void TearDown() override { json_set_alloc_funcs(malloc, free); }
    vt::TempDir dir;
    vt::CaptureStdout quiet;
};

}  // namespace

// A new integration built from the templates: a manager with two devices and
// three points, a device saved, moved to a second manager, everything
// disposed, and then loaded again as after a restart.
TEST_F(Templates, IntegrationLoadsListsAndSavesADevice)
{
    const int32_t before = Outstanding();
    ExampleManager* lamps = nullptr;
    ASSERT_EQ(ExampleManager_InitializePtr("lamps", &lamps), 0);
    EXPECT_EQ(vt::ReadFile(dir / "lamps/config.json"), kDefault);
    ExampleDevice *a = nullptr, *b = nullptr;
    ASSERT_EQ(ExampleDevice_InitializePtr(kA, "hall", &a), 0);
    ASSERT_EQ(ExampleDevice_InitializePtr(kB, "porch", &b), 0);
    EXPECT_EQ(ExampleDevice_WriteData(a, nullptr), -4);  // no folder before registering
    EXPECT_EQ(ExampleDevice_Register(a, lamps), 0);
    EXPECT_EQ(ExampleDevice_Register(b, lamps), 0);
    EXPECT_EQ(Listed(lamps), (std::vector<ExampleDevice*>{a, b}));
    EXPECT_EQ(vt::ReadFile(dir / (std::string("lamps/") + kA + ".json")), kDefault);

    json_t* settings = json_pack("{ s:s }", "unit", "W");
    ExamplePoint *p1 = nullptr, *p2 = nullptr, *p3 = nullptr;
    ASSERT_EQ(ExamplePoint_InitializePtr(settings, &p1), 0);
    ASSERT_EQ(ExamplePoint_InitializePtr(settings, &p2), 0);
    ASSERT_EQ(ExamplePoint_InitializePtr(settings, &p3), 0);
    json_decref(settings);  // each point holds its own reference
    EXPECT_EQ(ExamplePoint_Register(p1, a), 0);
    EXPECT_EQ(ExamplePoint_Register(p2, a), 0);
    EXPECT_EQ(ExamplePoint_Register(p3, b), 0);
    EXPECT_EQ(ExamplePoint_Register(p2, b), 0);  // moves
    EXPECT_EQ(a->points.count, 1);
    EXPECT_EQ(b->points.count, 2);
    EXPECT_EQ(p2->device, b);
    EXPECT_EQ(ExampleManager_Work(lamps, 1000), 0);

    json_t* update = json_pack("{ s:s s:b }", "name", "hall", "on", 1);
    EXPECT_EQ(ExampleDevice_UpdateData(a, update), 0);
    json_decref(update);
    EXPECT_EQ(vt::ReadFile(dir / (std::string("lamps/") + kA + ".json")),
              "{\n \"version\": 1,\n \"name\": \"hall\",\n \"on\": true\n}");
    update = json_pack("{ s:i }", "poll", 5);
    EXPECT_EQ(ExampleManager_UpdateConfig(lamps, update), 0);
    json_decref(update);
    EXPECT_EQ(vt::ReadFile(dir / "lamps/config.json"), "{\n \"version\": 1,\n \"poll\": 5\n}");

    ExampleManager* spare = nullptr;
    ASSERT_EQ(ExampleManager_InitializePtr("spare", &spare), 0);
    EXPECT_EQ(ExampleDevice_Register(b, spare), 0);
    EXPECT_EQ(Listed(lamps), (std::vector<ExampleDevice*>{a}));
    EXPECT_EQ(Listed(spare), (std::vector<ExampleDevice*>{b}));
    EXPECT_EQ(b->manager, spare);
    EXPECT_EQ(ExampleDevice_WriteData(b, nullptr), 0);  // into the new manager's folder
    EXPECT_EQ(vt::ReadFile(dir / (std::string("spare/") + kB + ".json")), kDefault);
    EXPECT_EQ(ExampleManager_UnregisterDevice(lamps, b), 1);

    ExampleManager_DisposePtr(&spare);
    EXPECT_EQ(b->manager, nullptr);
    ExampleDevice_DisposePtr(&b);
    EXPECT_EQ(p2->device, nullptr);
    EXPECT_EQ(ExamplePoint_Unregister(p2), 1);
    ExamplePoint_DisposePtr(&p1);
    ExamplePoint_DisposePtr(&p2);
    ExamplePoint_DisposePtr(&p3);
    EXPECT_EQ(a->points.count, 0);
    ExampleManager_DisposePtr(&lamps);
    ExampleDevice_DisposePtr(&a);
    EXPECT_EQ(lamps, nullptr);
    EXPECT_EQ(Outstanding(), before);

    // After a restart the saved files are loaded, not rewritten.
    ASSERT_EQ(ExampleManager_InitializePtr("lamps", &lamps), 0);
    json_t* config = nullptr;
    EXPECT_EQ(ExampleManager_ReadConfig(lamps, &config), 0);
    EXPECT_EQ(JSON_getInt(config, "poll", 0), 5);
    ASSERT_EQ(ExampleDevice_InitializePtr(kA, "hall", &a), 0);
    EXPECT_EQ(ExampleDevice_Register(a, lamps), 0);
    json_t* data = nullptr;
    EXPECT_EQ(ExampleDevice_ReadData(a, &data), 0);
    EXPECT_STREQ(JSON_getString(data, "name", ""), "hall");
    EXPECT_EQ(Listed(lamps), (std::vector<ExampleDevice*>{a}));
    ExampleDevice_DisposePtr(&a);
    EXPECT_TRUE(Listed(lamps).empty());
    ExampleManager_DisposePtr(&lamps);
    EXPECT_EQ(Outstanding(), before);
}

// A data file that does not parse is kept byte for byte before the fresh one replaces it.
TEST_F(Templates, UnreadableDataIsKeptAside)
{
    ASSERT_EQ(mkdir((dir / "lamps").c_str(), 0777), 0);
    const std::string torn = "{\"version\": 1, \"level\": 7";
    vt::WriteFile(dir / (std::string("lamps/") + kA + ".json"), torn);
    ExampleManager* lamps = nullptr;
    ASSERT_EQ(ExampleManager_InitializePtr("lamps", &lamps), 0);
    ExampleDevice* a = nullptr;
    ASSERT_EQ(ExampleDevice_InitializePtr(kA, "hall", &a), 0);
    EXPECT_EQ(ExampleDevice_Register(a, lamps), 0);
    EXPECT_EQ(vt::ReadFile(dir / (std::string("lamps/") + kA + ".json.broken")), torn);
    EXPECT_EQ(vt::ReadFile(dir / (std::string("lamps/") + kA + ".json")), kDefault);
    ExampleDevice_DisposePtr(&a);
    ExampleManager_DisposePtr(&lamps);
}

TEST_F(Templates, GlobalInstanceAndFailures)
{
    const int32_t before = Outstanding();
    EXPECT_EQ(ExampleManager_InitializeGlobal(), 0);
    EXPECT_EQ(ExampleManager_InitializeGlobal(), 1);
    EXPECT_EQ(vt::ReadFile(dir / "virtual/config.json"), kDefault);
    ExampleManager_DisposeGlobal();
    EXPECT_EQ(g_ExampleManager, nullptr);
    quiet.Take();

    ExampleDevice* device = nullptr;
    EXPECT_EQ(ExampleDevice_InitializePtr("not-a-uuid", "x", &device), -2);
    EXPECT_EQ(device, nullptr);
    EXPECT_NE(quiet.Take().find("ExampleDevice_InitializePtr failed with error code: -1\n"), std::string::npos);

    ExampleManager* manager = nullptr;
    vt::WriteFile(dir / "plain", "a file");
    EXPECT_EQ(ExampleManager_InitializePtr("plain/sub", &manager), -2);  // no folder below a file
    EXPECT_NE(quiet.Take().find("ExampleManager_InitializePtr failed with error code: -2\n"), std::string::npos);
    ASSERT_EQ(mkdir((dir / "stuck").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir / "stuck/config.json").c_str(), 0777), 0);  // neither loads nor can be written
    EXPECT_EQ(ExampleManager_InitializePtr("stuck", &manager), -2);
    const std::string said = quiet.Take();
    EXPECT_NE(said.find("ExampleManager_ReadConfig failed with error code: -1\n"), std::string::npos);
    EXPECT_NE(said.find("ExampleManager_InitializePtr failed with error code: -3\n"), std::string::npos);
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(Outstanding(), before);
}
