/*
 * Checks how the device configuration is loaded, repaired, merged and written, and how the central
 * data document follows it. The tests work on real files under relative names and on the global
 * g_VornCore, which the fixture clears before and after each test. VornCore_ReadConfig keeps a
 * document that is already loaded, so a test that wants the file read again must call ResetCore
 * first. Where a test needs its own network or a writer that dies midway, it forks a child and
 * judges the outcome in the parent.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Libs/ComID.h"
#include "Libs/ComValue.h"
#include "Libs/JSON/JSON.h"
#include "core/VornConfig.h"
#include "core/VornCore.h"
#include "support/Support.h"

namespace {

constexpr uint8_t kMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// The last group is kMac in hex. ResetCore derives the device id from kMac, so the two constants
// must change together, or a valid file would count as one from another device.
constexpr char kDeviceId[] = "50469327-0000-0000-0000-001122334455";
constexpr char kNetwork[] = "UUID(6d6f90ce-ba4c-4431-8d40-97641758cfe9)";

void ResetCore()
{
    // The reference has to go before the memset wipes the pointer. With no document loaded this is
    // a null pointer, which json_decref accepts.
    json_decref(g_VornCore.config);
    memset(&g_VornCore, 0, sizeof g_VornCore);
    // The memset clears the device id as well, and loading compares the file's id with it, so it
    // is set again here.
    ComID_FromMAC(&g_VornCore.device_id, kMac);
}

// Returns a new reference that the caller must release, or null if the file is missing or does not
// parse.
json_t* Load(const std::string& path)
{
    json_error_t error;
    return json_load_file(path.c_str(), 0, &error);
}

// A missing key, a value of another type and a null document all read as "<absent>", which keeps
// them apart from a string that is present but empty.
std::string Str(const json_t* doc, const char* key)
{
    const json_t* v = json_object_get(doc, key);
    return json_is_string(v) ? json_string_value(v) : "<absent>";
}

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != text.npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Writing puts a new file in the old one's place by renaming, which changes the inode. An equal
// inode therefore shows that the file was not replaced. A missing file reads as 0.
ino_t Inode(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_ino;
}

// Holds all that loading asks for, so reading it causes no write; the other cases are made by
// damaging this text. The "keep" member in the timezone is there for the merge test, which checks
// that it survives.
std::string ValidFile()
{
    return std::string("{\"version\": 1, \"id\": \"") + kDeviceId + "\", \"network\": \"" + kNetwork +
           "\", \"name\": \"Hall\", \"area\": \"North\", \"rights\": \"r\", \"location\": \"\", "
           "\"timezone\": {\"TZ\": \"UTC0\", \"keep\": 1}, \"endpoints\": {\"central\": \"127.0.0.1\", "
           "\"relay\": \"\", \"firmware\": \"\", \"spotprice\": \"\", \"webos\": \"\", \"mail\": \"\", "
           "\"time\": \"\", \"dns\": \"\", \"smtp\": \"\"}}";
}

class VornConfigTest : public ::testing::Test {
protected:
    void SetUp() override { ResetCore(); }
    void TearDown() override
    {
        // The attached holder is a local variable of the test body, which is gone by now, so the
        // global must let go of its address.
        VornCore_CentralData_Attach(nullptr, nullptr, nullptr);
        // This path is global too and would otherwise carry over into the next test, even after a
        // failed assertion.
        g_VornConfig_ResolvConf = "/etc/resolv.conf";
        ResetCore();
    }
    vt::TempDir dir;
};

}  // namespace

TEST_F(VornConfigTest, LoadAndRepair)
{
    struct Case {
        const char* title;
        std::string file;     // "" no file
        int writes;           // "Writing config to file..." lines
        const char* warning;  // printed, or ""
        const char* name;
        bool network_valid;
        bool broken_kept;
    };
    std::string valid = ValidFile();
    std::string foreign = valid;
    foreign.replace(foreign.find(kDeviceId), strlen(kDeviceId), "50469327-0000-0000-0000-aabbccddeeff");
    std::string bad_network = valid;
    bad_network.replace(bad_network.find(kNetwork), strlen(kNetwork), "UUID(nope)");
    std::string no_rights = valid;
    // 13 is the length of the text "rights": "r" with its quotes, colon and space.
    no_rights.replace(no_rights.find("\"rights\": \"r\""), 13, "\"rights\": \"\"");
    // The endpoints are the last member, so cutting before their comma and adding one brace leaves
    // a well-formed document.
    std::string no_endpoints = valid.substr(0, valid.find(", \"endpoints\"")) + "}";
    // A repair costs one write and keeps the other fields, such as the name "Hall". A missing or
    // broken file costs two and ends in a default document. A bad network id is reported but not
    // replaced by a valid one: the id in memory stays of type NONE. The torn text ends right after
    // the key "network", at character 70.
    const Case cases[] = {
        {"no file", "", 2, "", VORNCONFIG_DEFAULT_NAME, true, false},
        {"valid", valid, 0, "", "Hall", true, false},
        {"foreign id", foreign, 1, "Device ID in config.json does not match", "Hall", true, false},
        {"bad network", bad_network, 1, "Not a valid network id!", "Hall", false, false},
        {"empty rights", no_rights, 1, "", "Hall", true, false},
        {"no endpoints", no_endpoints, 1, "", "Hall", true, false},
        {"torn file", valid.substr(0, 70), 2, "is broken", VORNCONFIG_DEFAULT_NAME, true, true},
        {"not an object", "[1, 2]", 2, "is broken (not an object)", VORNCONFIG_DEFAULT_NAME, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // All three steps matter: a loaded document would stop the next load, an old config.json
        // would stand in for "no file", and an old broken copy would push the next one to another
        // name.
        ResetCore();
        unlink("config.json");
        unlink("config.json.broken");
        if (!c.file.empty())
            vt::WriteFile("config.json", c.file);
        ino_t before = Inode("config.json");
        vt::CaptureStdout out;
        ASSERT_EQ(VornCore_ReadConfig(nullptr), 0);
        std::string printed = out.Take();
        EXPECT_EQ(Count(printed, "Writing config to file..."), c.writes);
        if (*c.warning) {
            EXPECT_NE(printed.find(c.warning), std::string::npos) << printed;
        }
        if (c.writes == 0) {
            EXPECT_EQ(Inode("config.json"), before);
        }

        json_t* file = Load("config.json");
        ASSERT_NE(file, nullptr);
        // Whatever was repaired, memory and file must hold the same document after a load.
        EXPECT_TRUE(json_equal(file, g_VornCore.config));
        EXPECT_EQ(Str(file, "id"), kDeviceId);
        EXPECT_EQ(Str(file, "name"), c.name);
        EXPECT_NE(Str(file, "rights"), "");
        json_t* endpoints = json_object_get(file, "endpoints");
        // An endpoint may be empty but must be there as a string, also when the whole object was
        // missing.
        for (const char* name : VORNCONFIG_ENDPOINTS)
            EXPECT_TRUE(json_is_string(json_object_get(endpoints, name))) << name;
        EXPECT_EQ(g_VornCore.network_id.type, c.network_valid ? ComValue_Type_UUID : ComValue_Type_NONE);
        if (c.network_valid) {
            EXPECT_EQ(Str(file, "network"), ComValue_ToString(&g_VornCore.network_id));
        }
        EXPECT_EQ(access("config.json.broken", F_OK) == 0, c.broken_kept);
        if (c.broken_kept) {
            // The kept copy is the original text, byte for byte, not a repaired form of it.
            EXPECT_EQ(vt::ReadFile("config.json.broken"), c.file);
            EXPECT_NE(vt::ReadFile("vorn.log").find("kept as config.json.broken"), std::string::npos);
        }
        json_decref(file);
    }
}

TEST_F(VornConfigTest, DefaultDocumentOnFirstStart)
{
    vt::CaptureStdout out;
    VornCore_ReadConfig(nullptr);
    const json_t* c = g_VornCore.config;
    EXPECT_EQ(json_integer_value(json_object_get(c, "version")), 1);
    EXPECT_EQ(Str(c, "rights"), VORNCONFIG_DEFAULT_RIGHTS);
    EXPECT_EQ(Str(c, "area"), "");
    EXPECT_EQ(Str(c, "location"), "");
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(Str(c, "network").rfind("UUID(", 0), 0u);
    // One space per level: the file is indented, not compact.
    EXPECT_NE(vt::ReadFile("config.json").find("\n \"version\": 1"), std::string::npos);

    // Another first start picks another network.
    std::string first = Str(c, "network");
    // Both steps are needed for a first start: without the reset the loaded document would be
    // returned, and without the unlink the same network would be read back.
    ResetCore();
    unlink("config.json");
    VornCore_ReadConfig(nullptr);
    EXPECT_NE(Str(g_VornCore.config, "network"), first);
}

// Each successful read with a non-null argument hands out one reference to the shared document,
// which the caller must release. After both are released the global still holds its own, so the
// name stays readable.
TEST_F(VornConfigTest, ReadHandsOutReferences)
{
    vt::WriteFile("config.json", ValidFile());
    vt::CaptureStdout out;
    json_t* doc = nullptr;
    ASSERT_EQ(VornCore_ReadConfig(&doc), 0);
    ASSERT_EQ(doc, g_VornCore.config);
    json_t* again = nullptr;
    VornCore_ReadConfig(&again);  // no reload while one is loaded
    EXPECT_EQ(again, doc);
    json_decref(again);
    json_decref(doc);
    EXPECT_EQ(Str(g_VornCore.config, "name"), "Hall");
}

TEST_F(VornConfigTest, UpdateMergesAndWrites)
{
    vt::WriteFile("config.json", ValidFile());
    vt::CaptureStdout out;
    VornCore_ReadConfig(nullptr);
    json_t* update = json_loads("{\"timezone\": {\"TZ\": \"Europe/Berlin\"}, \"name\": \"Lobby\"}", 0, nullptr);
    EXPECT_EQ(VornCore_UpdateConfig(update), 0);
    // Changing the update after the call must not reach the configuration. If the merge had shared
    // the timezone object, memory would now differ from the file and the comparison below would
    // fail.
    json_object_set_new(json_object_get(update, "timezone"), "TZ", json_string("changed later"));
    json_decref(update);

    json_t* file = Load("config.json");
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(json_equal(file, g_VornCore.config));
    json_t* tz = json_object_get(file, "timezone");
    EXPECT_EQ(Str(tz, "TZ"), "Europe/Berlin");
    // The merge goes into nested objects: "keep" was not in the update and is still there, where a
    // plain replacement of "timezone" would have dropped it.
    EXPECT_EQ(json_integer_value(json_object_get(tz, "keep")), 1);
    EXPECT_EQ(Str(file, "name"), "Lobby");
    EXPECT_EQ(Str(file, "area"), "North");
    json_decref(file);

    EXPECT_EQ(VornCore_UpdateConfig(nullptr), -1);
    EXPECT_NE(out.Take().find("VornCore_UpdateConfig: _Config is NULL"), std::string::npos);
}

TEST_F(VornConfigTest, UpdateRefusesUnsafeValues)
{
    vt::WriteFile("config.json", ValidFile());
    vt::CaptureStdout out;
    VornCore_ReadConfig(nullptr);
    // Taken after the load, so each refused update can be held against the same text. Refusal
    // comes before any change: neither the file nor the document in memory may differ afterwards.
    std::string before = vt::ReadFile("config.json");
    struct Case {
        const char* update;
        int code;
    } cases[] = {
        {"{\"timezone\": {\"TZ\": \":/etc/shadow\"}}", -3},
        {"{\"timezone\": {\"TZ\": \"../../../etc/shadow\"}}", -3},
        {"{\"timezone\": {\"TZ\": \"Europe/Berlin\\nX\"}}", -3},
        {"{\"timezone\": {\"TZ\": 5}}", -3},
        {"{\"firmware\": {\"channel\": \"beta/../x\"}}", -4},
        {"{\"firmware\": {\"channel\": \"\"}}", -4},
        {"{\"endpoints\": {\"central\": \"attacker.example\"}}", -5},
        {"[1]", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.update);
        json_t* update = json_loads(c.update, 0, nullptr);
        ASSERT_NE(update, nullptr);
        EXPECT_EQ(VornCore_UpdateConfig(update), c.code);
        json_decref(update);
        EXPECT_EQ(vt::ReadFile("config.json"), before);
        EXPECT_EQ(Str(json_object_get(g_VornCore.config, "timezone"), "TZ"), "UTC0");
    }
    // The valid file has no "firmware" object, so this also shows that an update may add a new
    // one.
    json_t* ok = json_loads("{\"firmware\": {\"channel\": \"beta-2.4_rc1\"}}", 0, nullptr);
    EXPECT_EQ(VornCore_UpdateConfig(ok), 0);
    json_decref(ok);
}

TEST_F(VornConfigTest, WriteFailureKeepsFileAndChangesMemory)
{
    vt::CaptureStdout out;
    VornCore_ReadConfig(nullptr);
    EXPECT_EQ(VornCore_WriteConfig(nullptr), 0);
    // A folder in the file's place: the new file cannot be renamed over it.
    unlink("config.json");
    ASSERT_EQ(mkdir("config.json", 0755), 0);
    json_t* update = json_pack("{s:s}", "name", "Unsaved");
    // The merge comes before the write, so -2 means that the new name already applies in memory
    // but is not on disk. A refused update, in contrast, changes neither.
    EXPECT_EQ(VornCore_UpdateConfig(update), -2);
    json_decref(update);
    EXPECT_EQ(Str(g_VornCore.config, "name"), "Unsaved");
    EXPECT_NE(out.Take().find("jansson_dump_file: "), std::string::npos);
    EXPECT_EQ(VornCore_WriteConfig(nullptr), -2);
    rmdir("config.json");
}

TEST(VornConfigChecks, TimeZones)
{
    // Two forms pass: zone names and POSIX rules. In a rule, M3.5.0 is the last Sunday of March,
    // J1 to J365 count days without 29 February, and a bare number such as 300 counts from 0. The
    // hour after the slash may be negative or above 24, as in 300/-1 and J365/25.
    const char* accepted[] = {
        "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00",
        "Europe/Berlin",
        "America/Argentina/Buenos_Aires",
        "Etc/GMT+2",
        "UTC0",
        "EST5EDT,M3.2.0,M11.1.0",
        "<+0330>-3:30",
        "IST-5:30",
        "NZST-12NZDT,M9.5.0,M4.1.0/3",
        "AAA3BBB,J60/2,300/-1",
        "WART4WARST,J1/0,J365/25",
        "CET",
    };
    // The rule entries each step just past a limit: month 13, week 6, weekday 7, day J366. A start
    // date without an end date is refused as well.
    const char* refused[] = {
        "",
        ":Europe/Berlin",
        "/etc/localtime",
        "../etc/passwd",
        "Europe/..",
        "Europe/Ber lin",
        "Europe\\Berlin",
        "CET-1CEST,M13.5.0,M10.5.0",
        "CET-1CEST,M3.6.0,M10.5.0",
        "CET-1CEST,M3.5.7,M10.5.0",
        "CET-1,",
        "CE-1.5",
        "CET-1CEST,M3.5.0",
        "CET-1CEST,J366,J1",
        "CET-25:00,",
        "<+03>-3,x",
    };
    for (const char* tz : accepted)
        EXPECT_TRUE(VornConfig_IsTimeZone(tz)) << tz;
    for (const char* tz : refused)
        EXPECT_FALSE(VornConfig_IsTimeZone(tz)) << tz;
    EXPECT_FALSE(VornConfig_IsTimeZone(nullptr));
    // The letters alone would be fine, as "CET" shows, so it is the length of 128 that is refused.
    EXPECT_FALSE(VornConfig_IsTimeZone(std::string(128, 'A').c_str()));

    const char* channels[] = {"stable", "beta", "rc-2.4_1", "v.1"};
    for (const char* c : channels)
        EXPECT_TRUE(VornConfig_IsChannel(c)) << c;
    // A dot is allowed inside a name, as in "v.1", but a name that is only "." or ".." is not.
    const char* bad_channels[] = {"", ".", "..", "a/b", "beta ", "x;y", "b%2f"};
    for (const char* c : bad_channels)
        EXPECT_FALSE(VornConfig_IsChannel(c)) << c;
    EXPECT_FALSE(VornConfig_IsChannel(std::string(65, 'a').c_str()));
}

TEST_F(VornConfigTest, Endpoints)
{
    vt::WriteFile("config.json", ValidFile());
    // The IPv6 server comes first on purpose of the check: it must be skipped, and of the two IPv4
    // servers the earlier one wins.
    vt::WriteFile("resolv.conf", "# local\nsearch lan\nnameserver ::1\nnameserver 10.0.0.53\nnameserver 10.0.0.54\n");
    g_VornConfig_ResolvConf = "resolv.conf";
    {
        vt::CaptureStdout out;
        VornCore_ReadConfig(nullptr);
    }
    EXPECT_STREQ(VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_CENTRAL), "127.0.0.1");
    EXPECT_STREQ(VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_RELAY), "");
    // An unknown name gives the same empty string as an endpoint that is not set, so callers get
    // no null but cannot tell the two apart.
    EXPECT_STREQ(VornConfig_GetEndpoint("nonsense"), "");
    EXPECT_STREQ(VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_DNS), "10.0.0.53");  // the first IPv4 one

    // The new path counts at once, so the address found before is not remembered between lookups.
    g_VornConfig_ResolvConf = "missing.conf";
    EXPECT_STREQ(VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_DNS), "");
    // A configured server is used as it stands; resolv.conf matters only while the "dns" entry is
    // empty.
    json_object_set_new(json_object_get(g_VornCore.config, "endpoints"), "dns", json_string("127.0.0.1"));
    EXPECT_STREQ(VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_DNS), "127.0.0.1");
}

namespace {

// Counts the update callbacks. It lives outside the test because the callback is a plain function,
// so the test sets it to 0 before attaching.
int g_Updates = 0;
int CountUpdate(void*)
{
    g_Updates++;
    return 0;
}

}  // namespace

TEST_F(VornConfigTest, CentralData)
{
    vt::WriteFile("config.json", ValidFile());
    vt::CaptureStdout out;
    VornCore_ReadConfig(nullptr);
    EXPECT_EQ(VornCore_CentralData_Create(), -1);  // no holder
    EXPECT_EQ(VornCore_CentralData_Refresh(), -1);

    // The holder: attaching passes its address, and creating stores the document in it. The test
    // releases that document at the end.
    json_t* central = nullptr;
    g_Updates = 0;
    VornCore_CentralData_Attach(&central, CountUpdate, nullptr);
    EXPECT_EQ(VornCore_CentralData_Refresh(), -1);  // nothing built yet
    // A boot time past 2038 must survive as seconds.
    g_VornCore.boot_time = 4102444800123ull;
    g_VornCore.boot_time_known = 1;
    ASSERT_EQ(VornCore_CentralData_Create(), 0);
    ASSERT_NE(central, nullptr);
    EXPECT_EQ(g_Updates, 1);
    EXPECT_NE(out.Take().find("CloudClient_InitializeGlobal: Created central data"), std::string::npos);

    const char* keys[] = {"version", "device",   "network", "name",     "area",    "rights",
                          "mode",    "firmware", "boot",    "localIPs", "publicIP"};
    // Walking the iterator checks the order of the keys as well as their presence, and the null at
    // the end shows that there is no further key.
    void* it = json_object_iter(central);
    for (const char* key : keys) {
        ASSERT_NE(it, nullptr);
        EXPECT_STREQ(json_object_iter_key(it), key);
        it = json_object_iter_next(central, it);
    }
    EXPECT_EQ(it, nullptr);
    EXPECT_EQ(json_integer_value(json_object_get(central, "version")), 1);
    EXPECT_EQ(Str(central, "device"), VORNCORE_DEVICE_TYPE_TEXT);
    EXPECT_EQ(Str(central, "network"), kNetwork);
    EXPECT_EQ(Str(central, "name"), "Hall");
    EXPECT_EQ(Str(central, "rights"), "r");
    // The file names no firmware channel, so the mode falls back to "stable". After the update
    // below it follows firmware.channel.
    EXPECT_EQ(Str(central, "mode"), "stable");
    EXPECT_EQ(json_integer_value(json_object_get(central, "firmware")), 132293);
    EXPECT_EQ(json_integer_value(json_object_get(central, "boot")), 4102444800);
    EXPECT_EQ(json_integer_value(json_object_get(central, "publicIP")), 0);

    // Every write carries name, area, rights and mode along.
    json_t* update = json_loads("{\"name\": \"Lobby\", \"area\": \"South\", \"rights\": \"x#R;\", "
                                "\"firmware\": {\"channel\": \"beta\"}}",
                                0, nullptr);
    ASSERT_EQ(VornCore_UpdateConfig(update), 0);
    json_decref(update);
    // Four fields changed in one update, yet the callback ran once, from 1 to 2: it goes with the
    // write, not with the field.
    EXPECT_EQ(g_Updates, 2);
    EXPECT_EQ(Str(central, "name"), "Lobby");
    EXPECT_EQ(Str(central, "area"), "South");
    EXPECT_EQ(Str(central, "rights"), "x#R;");
    EXPECT_EQ(Str(central, "mode"), "beta");

    EXPECT_EQ(VornCore_CentralData_Refresh(), 0);
    EXPECT_EQ(g_Updates, 3);
    json_decref(central);
}

// In a private network namespace: only "lo" (down), then a bridge interface
// with a TEST-NET address. The refresh keeps the last list while there is none.
TEST_F(VornConfigTest, LocalAddressesInOwnNetwork)
{
    // The new network namespace belongs to the child alone, so the parent's interfaces stay as
    // they are. Failed checks in the child would not reach the parent's test result, so each step
    // has its own exit code from 10 to 16.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        // Needs the right to create a network namespace; without it the child ends with 10 and the
        // test fails.
        if (unshare(CLONE_NEWNET) != 0)
            _exit(10);
        char ips[1024];
        // With no usable address the call returns 0 and leaves an empty string, which is no error.
        if (VornCore_GetLocalIPs(ips, sizeof ips) != 0 || ips[0])
            _exit(11);
        json_t* central = json_pack("{s:s}", "localIPs", "198.51.100.7");
        VornCore_CentralData_Attach(&central, nullptr, nullptr);
        VornCore_CentralData_Refresh();
        if (Str(central, "localIPs") != "198.51.100.7")
            _exit(12);
        if (system("ip link add d0 type bridge && ip addr add 192.0.2.10/24 dev d0 && "
                   "ip addr add 192.0.2.11/24 dev d0 && ip link set d0 up") != 0)
            _exit(13);
        // The return value is the length without the terminator, here 10 + 1 + 10 = 21.
        if (VornCore_GetLocalIPs(ips, sizeof ips) != strlen("192.0.2.10,192.0.2.11") ||
            strcmp(ips, "192.0.2.10,192.0.2.11") != 0)
            _exit(14);
        // A list too long for the space is cut at a whole address.
        char small[16];
        if (VornCore_GetLocalIPs(small, sizeof small) != 10 || strcmp(small, "192.0.2.10") != 0)
            _exit(15);
        VornCore_CentralData_Refresh();
        // _exit ends the child here. Returning would let it carry on with the parent's remaining
        // tests and clean up the folder they share.
        _exit(Str(central, "localIPs") == "192.0.2.10,192.0.2.11" ? 0 : 16);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A child rewrites config.json without pause; the parent kills it at random
// moments. Every fresh load afterwards must see the same network.
TEST_F(VornConfigTest, KilledWriterNeverLosesTheNetwork)
{
    {
        vt::CaptureStdout out;
        VornCore_ReadConfig(nullptr);
    }
    // The first start picked this network at random, so a file that was lost and built anew would
    // show a different one.
    const std::string network = Str(g_VornCore.config, "network");
    // A fixed seed gives the same row of delays in each run, though not the same moments within a
    // write.
    srand(1234);
    for (int round = 0; round < 200; round++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            // Has no end of its own; only the parent's SIGKILL stops it. That signal cannot be
            // caught, so the writer gets no chance to finish or tidy up.
            for (int n = 0;; n++) {
                // Grows and shrinks, so a torn write would show.
                json_object_set_new(g_VornCore.config, "name", json_string(std::string(n % 4000, 'x').c_str()));
                VornCore_WriteConfig(nullptr);
            }
        }
        usleep(useconds_t(rand() % 3000));
        kill(child, SIGKILL);
        // Waiting makes sure that the writer is gone before the file is read, and leaves no zombie
        // behind in any of the 200 rounds.
        waitpid(child, nullptr, 0);

        SCOPED_TRACE(round);
        // Without the reset the parent would compare its own old document instead of the file. The
        // next child then inherits what was loaded here.
        ResetCore();
        vt::CaptureStdout out;
        VornCore_ReadConfig(nullptr);
        ASSERT_EQ(Str(g_VornCore.config, "network"), network);
        // A half-written file would have been moved to this name, so its absence shows that each
        // kill left a whole document in place.
        ASSERT_NE(access("config.json.broken", F_OK), 0);
    }
}

TEST_F(VornConfigTest, BrokenFilesAreKeptAndNeverReplaced)
{
    vt::CaptureStdout out;
    const std::string broken[] = {"{torn", "[]", "{\"x\":", "nul\0l", "{", "last"};
    // There are five places: the plain name, then the endings .1 to .4. Each load takes the next
    // free one.
    const char* kept[] = {"config.json.broken", "config.json.broken.1", "config.json.broken.2", "config.json.broken.3",
                          "config.json.broken.4"};
    for (int i = 0; i < 5; i++) {
        ResetCore();
        vt::WriteFile("config.json", broken[i]);
        ASSERT_EQ(VornCore_ReadConfig(nullptr), 0) << i;
    }
    // Checked only after all five loads, so a later one that overwrote an earlier copy would be
    // noticed.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(vt::ReadFile(kept[i]), broken[i]) << kept[i];
    // Every slot taken: the sixth stays where it is and the start stops.
    ResetCore();
    vt::WriteFile("config.json", broken[5]);
    // With no place left, loading gives up with -2 instead of writing defaults over the file, and
    // no document is loaded.
    EXPECT_EQ(VornCore_ReadConfig(nullptr), -2);
    EXPECT_EQ(vt::ReadFile("config.json"), "last");
    EXPECT_EQ(g_VornCore.config, nullptr);
    EXPECT_NE(out.Take().find("cannot be kept aside"), std::string::npos);
}

TEST_F(VornConfigTest, OversizedFileIsBrokenAndUnreadableOneUntouched)
{
    vt::CaptureStdout out;
    // The limit is global, so it is put back right after the load, ahead of the checks.
    const uint32_t saved = g_VornConfig_MaxBytes;
    g_VornConfig_MaxBytes = 64;
    std::string big = ValidFile();
    ASSERT_GT(big.size(), 64u);
    vt::WriteFile("config.json", big);
    ASSERT_EQ(VornCore_ReadConfig(nullptr), 0);
    g_VornConfig_MaxBytes = saved;
    // The copy is complete, not cut at the 64 bytes that loading allows.
    EXPECT_EQ(vt::ReadFile("config.json.broken"), big);
    EXPECT_NE(out.Take().find("more than the 64 allowed"), std::string::npos);

    // Something that is not a file cannot be read as one: nothing is written.
    ResetCore();
    unlink("config.json");
    ASSERT_EQ(mkdir("config.json", 0700), 0);
    // -1 stands for a file that cannot be read, as opposed to one with bad content: it is neither
    // moved aside nor replaced by defaults.
    EXPECT_EQ(VornCore_ReadConfig(nullptr), -1);
    struct stat st {};
    EXPECT_EQ(stat("config.json", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(g_VornCore.config, nullptr);
    rmdir("config.json");
}
