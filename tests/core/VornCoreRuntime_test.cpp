#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/mount.h>

#include "Libs/ComID.h"
#include "Libs/DateTimeMS.h"
#include "Libs/File.h"
#include "Libs/SystemTime.h"
#include "core/Apps.h"
#include "core/StateMachineWorker.h"
#include "core/VornController.h"
#include "core/VornCore.h"
#include "net/NTPClient.h"
#include "net/Vorn_DNSClient.h"
#include "net/wNetwork.h"
#include "support/Relay.h"
#include "support/Support.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

void NoSleep(uint32_t) {}

// A core run in a fresh working folder on the fake clock; the loop never sleeps.
struct CoreRun {
    vt::TempDir dir;
    vt::FakeClock clock;
    std::optional<vt::CaptureStdout> out{std::in_place};
    std::string seen;  // everything captured, shown when the test fails
    explicit CoreRun(bool certs, uint64_t wall = 1767225600000ull, uint64_t mono = 1000000,
                     const char* config = nullptr)
        : clock(wall, mono)
    {
        if (certs)
            fs::create_directory("certs");
        if (config)
            vt::WriteFile(dir / "config.json", config);
        StateMachineWorker_SetSleepFunction(NoSleep);
        VornCore_Init(kMac);
        VornController_Init();
    }
    ~CoreRun()
    {
        VornController_Dispose();
        VornCore_Dispose();
        StateMachineWorker_SetSleepFunction(nullptr);
        unsetenv("TZ");
        tzset();
        Take();
        out.reset();
        if (::testing::Test::HasFailure())
            fprintf(stderr, "%s", seen.c_str());  // gtest's own failure lines were captured too
    }
    std::string Take()
    {
        std::string fresh = out->Take();
        seen += fresh;
        return fresh;
    }
};

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

}  // namespace

TEST(VornCoreRuntime, StartsInItsFixedOrder)
{
    std::string text;
    {
        CoreRun run(false);
        VornCore_Work();
        text = run.Take();
        EXPECT_EQ(vt::ReadFile(run.dir / "vorn.log"),
                  "2026-01-01 00:00:00 - Initializing VornCore v2.4.197 (132293)\r\n");
        EXPECT_TRUE(fs::is_directory(run.dir / "tmp"));
        EXPECT_TRUE(fs::is_directory(run.dir / "certs"));
        EXPECT_NE(vt::ReadFile(run.dir / "config.json").find("\"id\": \"50469327-0000-0000-0000-001122334455\""),
                  std::string::npos);
        EXPECT_STREQ(ComID_ToString(&g_VornCore.device_id), "50469327-0000-0000-0000-001122334455");
        // The first start leaves the device key pair and its owner-only passphrase.
        const std::string id = "50469327-0000-0000-0000-001122334455";
        EXPECT_GT(fs::file_size(run.dir / ("certs/" + id + ".private")), 0u);
        EXPECT_GT(fs::file_size(run.dir / ("certs/" + id + ".public")), 0u);
        EXPECT_EQ(fs::status(run.dir / (id + ".pwd")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_NE(g_Apps, nullptr);
        VornController_Dispose();
        text += run.Take();
    }
    const char* order[] = {
        ": Initializing VornCore v2.4.197 (132293)\r\n",
        ": Folder_Create(tmp): 0\r\n",
        ": Scheduler_Initialize: 0\r\n",
        ": Folder_Create(certs): 0\r\n",
        ": Network: ",
        ": VornCore_LoadKeys: 1\r\n",
        ": OTA_Initialize: 0\r\n",
        ": VornController_Init\r\n",
        ": Rebooting in 30000 ms (reason: 2)...\r\n",
        ": Setting timezone to CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00\r\n\r\n",
        ": VornController_Dispose\r\n",
    };
    size_t at = 0;
    for (const char* line : order) {
        SCOPED_TRACE(line);
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << text;
        at = found;
    }
    EXPECT_EQ(text.find("[LeakMonitor] Initialized"), std::string::npos);
}

TEST(VornCoreRuntime, FirstStartRebootsAfterThirtySecondsOtherStartsWatchLeaks)
{
    for (bool certs : {false, true}) {
        SCOPED_TRACE(certs ? "certs there" : "first start");
        CoreRun run(certs);
        uint64_t start = run.clock.Monotonic();
        EXPECT_EQ(g_VornCore.first_start, certs ? 0 : 1);
        uint64_t rebooted_at = 0;
        for (int step = 0; step < 140; step++) {  // 35 s in 250 ms steps
            VornCore_Work();
            if (g_VornCore.reboot_now && !rebooted_at)
                rebooted_at = run.clock.Monotonic() - start;
            run.clock.Advance(250);
        }
        std::string text = run.Take();
        EXPECT_EQ(Count(text, "Checking for OTA updates...\r\n"), 1u);  // once, at 30 s
        if (certs) {
            EXPECT_EQ(rebooted_at, 0u);
            EXPECT_EQ(Count(text, "Rebooting in"), 0u);
            EXPECT_EQ(Count(text, "[LeakMonitor] Initialized"), 1u);
        } else {
            EXPECT_EQ(rebooted_at, 30000u);
            EXPECT_EQ(Count(text, "Rebooting in"), 30u);  // one a second until it runs out
            EXPECT_NE(text.find("Rebooting in 1000 ms (reason: 2)...\r\n"), std::string::npos);
            EXPECT_EQ(text.find("[LeakMonitor] Initialized"), std::string::npos);
        }
    }
}

TEST(VornCoreRuntime, RebootCanBeReArmed)
{
    CoreRun run(true);
    VornCore_Reboot(5000, VORNCORE_REBOOT_MANUAL);
    run.clock.Advance(4000);
    VornCore_Reboot(5000, VORNCORE_REBOOT_SOFTWARE_UPDATE);
    run.clock.Advance(4999);
    VornCore_Work();
    EXPECT_EQ(g_VornCore.reboot_now, 0);
    run.clock.Advance(1);
    VornCore_Work();
    EXPECT_EQ(g_VornCore.reboot_now, 1);
    EXPECT_EQ(g_VornCore.reboot_reason, VORNCORE_REBOOT_SOFTWARE_UPDATE);
}

TEST(VornCoreRuntime, BootTimeAndTimeZoneWaitForAUsableWallClock)
{
    // set: the program has set the wall clock. The start-up takes a clock the
    // program set, the loop one it did not; both take one past the monotonic
    // clock. The time zone waits as the loop's boot time does.
    struct {
        const char* name;
        uint8_t set;
        uint64_t wall;
        bool at_start, after_turn, tz;
    } cases[] = {
        {"ahead, not set", 0, 1767225600000ull, true, true, true},
        {"ahead, set", 1, 1767225600000ull, true, true, true},
        {"behind, not set", 0, 500000, false, true, true},
        {"behind, set", 1, 500000, true, true, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_SystemTimeMS_IsSet = c.set;
        CoreRun run(true, c.wall, 1000000);
        EXPECT_EQ(g_VornCore.boot_time_known, c.at_start);
        DateTimeMS dt;
        EXPECT_EQ(DateTimeMS_SetEpoch(&dt, 0), -1);  // no calendar before the first turn
        run.clock.Advance(10);
        VornCore_Work();
        EXPECT_EQ(g_VornCore.boot_time_known, c.after_turn);
        EXPECT_EQ(g_VornCore.boot_time, c.at_start ? c.wall : c.wall + 10);
        EXPECT_EQ(g_VornCore.timezone_set, c.tz);
        EXPECT_EQ(DateTimeMS_SetEpoch(&dt, 0), c.tz ? 0 : -1);
        g_SystemTimeMS_IsSet = 0;
    }
}

TEST(VornCoreRuntime, TimeZoneComesFromTheConfiguration)
{
    struct {
        const char* name;
        const char* config;
        const char* tz;
    } cases[] = {
        {"default rule", nullptr, "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00"},
        {"configured", R"({"version": 1, "timezone": {"TZ": "EST5EDT,M3.2.0,M11.1.0"}})", "EST5EDT,M3.2.0,M11.1.0"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoreRun run(true, 1767225600000ull, 1000000, c.config);
        VornCore_Work();
        ASSERT_NE(getenv("TZ"), nullptr);
        EXPECT_STREQ(getenv("TZ"), c.tz);
        EXPECT_EQ(Count(run.Take(), std::string("Setting timezone to ") + c.tz + "\r\n\r\n"), 1u);
        VornCore_Work();  // applied once
        EXPECT_EQ(Count(run.Take(), "Setting timezone"), 0u);
    }
}

TEST(VornCoreRuntime, FactoryResetKeepsOnlyTheDeviceFiles)
{
    vt::TempDir dir;
    ComID_FromMAC(&g_VornCore.device_id, kMac);
    std::string own = std::string(ComID_ToString(&g_VornCore.device_id)) + ".pwd";
    std::string fixed = std::string(FILE_PROTECTED_ID) + ".private";
    fs::create_directories("apps/x");
    for (std::string f : {"config.json", "apps/x/config.json", ".hidden", own.c_str(), fixed.c_str()})
        vt::WriteFile(dir / f, "x");
    {
        vt::CaptureStdout quiet;
        EXPECT_EQ(VormCore_FactoryReset(), 0);
    }
    std::set<std::string> left;
    for (auto& e : fs::directory_iterator(dir.path()))
        left.insert(e.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{own, fixed}));

    // A folder that cannot go (a mount point) is a failure, not a success.
    fs::create_directory("busy");
    if (mount("none", (dir / "busy").c_str(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "no mount here";
    int result;
    {
        vt::CaptureStdout quiet;
        result = VormCore_FactoryReset();
    }
    umount((dir / "busy").c_str());
    EXPECT_EQ(result, -1);
    ComID_Clear(&g_VornCore.device_id);
}

TEST(VornCoreRuntime, ResolverAsksTheConfiguredAddressUntilShutdown)
{
    {
        CoreRun run(true, 1767225600000ull, 1000000, "{\"endpoints\": {\"dns\": \"127.0.0.53\"}}");
        ASSERT_NE(g_Vorn_DNSClient, nullptr);
        EXPECT_EQ(g_Vorn_DNSClient->server_address, 0x7F000035u);
        EXPECT_EQ(g_Vorn_DNSClient->server_port, 53);
    }
    EXPECT_EQ(g_Vorn_DNSClient, nullptr);
}

TEST(VornCoreRuntime, RelayClientJoinsTheDeviceNetworkWhenARelayIsSet)
{
    vt::RelayServer relay;
    ASSERT_TRUE(relay.ok());
    std::string config = "{\"endpoints\": {\"relay\": \"127.0.0.1:" + std::to_string(relay.port) + "\"}}";
    {
        CoreRun run(true, 1767225600000ull, 1000000, config.c_str());
        ASSERT_NE(g_VornCore.relay_client, nullptr);
        auto* network = static_cast<wNetworkSubLayer*>(g_VornCore.core_network);
        auto* channel = static_cast<wNetworkChannel*>(g_VornCore.channel115);
        ASSERT_NE(network, nullptr);
        ASSERT_NE(channel, nullptr);
        EXPECT_STREQ(network->name, ComValue_ToString_ex(&g_VornCore.network_id));
        EXPECT_STREQ(network->device_type, VORNCORE_DEVICE_TYPE_TEXT);
        EXPECT_EQ(channel->channel_id, 115);
        uint64_t end = vt::RealMS() + 10000;
        while (vt::RealMS() < end && !(network->state == WNETWORK_REGISTERED && channel->state == 2)) {
            VornCore_Work();
            run.clock.Advance(1);
        }
        EXPECT_EQ(network->state, WNETWORK_REGISTERED);
        EXPECT_EQ(channel->state, 2);
    }
    EXPECT_EQ(g_VornCore.relay_client, nullptr);
    EXPECT_EQ(g_VornCore.relay_tcp_client, nullptr);

    CoreRun idle(true);  // no relay set: nothing starts
    EXPECT_EQ(g_VornCore.relay_client, nullptr);
}

TEST(VornCoreRuntime, NetworkTimeIsIdleWithoutATimeServer)
{
    {
        CoreRun run(true, 1767225600000ull, 1000000, "{}");
        ASSERT_NE(g_NTPClient, nullptr);
        EXPECT_EQ(g_NTPClient->state, NTPClient_State_Idle);
        EXPECT_EQ(NTPClient_Get(nullptr, nullptr, NTPClient_SetSystemClock), -1);  // the "time" endpoint is empty
        EXPECT_EQ(g_NTPClient->task, nullptr);
    }
    EXPECT_EQ(g_NTPClient, nullptr);
}
