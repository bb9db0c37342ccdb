#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/Args.h"
#include "support/Support.h"

namespace {

struct ArgsScope {
    explicit ArgsScope(std::vector<std::string> args) : texts(std::move(args))
    {
        for (auto& t : texts)
            argv.push_back(t.data());
        copies = texts;
        Args_Init((int)argv.size(), argv.data());
    }
    ~ArgsScope() { Args_Dispose(); }
    std::vector<std::string> texts, copies;
    std::vector<char*> argv;
};

std::vector<std::pair<std::string, std::string>> Entries()
{
    std::vector<std::pair<std::string, std::string>> out;
    for (LinkedListNode* n = g_Args.arguments.head; n; n = n->next) {
        auto* e = (Args_Entry*)n->item;
        out.emplace_back(e->name, e->value);
    }
    return out;
}

}  // namespace

TEST(Args, SplitsEachArgumentAtItsFirstSeparator)
{
    ArgsScope scope({"./vorn", "daemon", "port=/dev/ttyS1", "a:b", "a=b:c=d", "x:y=z", "=v", "k="});
    std::vector<std::pair<std::string, std::string>> expected = {
        {"app_path", "./vorn"}, {"./vorn", ""}, {"daemon", ""},
        {"port", "/dev/ttyS1"}, {"a", "b"},     {"a", "b:c=d"},  // "=" is looked for before ":"
        {"x:y", "z"},           {"", "v"},      {"k", ""},
    };
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(scope.texts, scope.copies);  // the caller's texts are left as they were

    struct {
        const char* name;
        const char* value;
        bool exists;
    } reads[] = {
        {"port", "/dev/ttyS1", true}, {"a", "b", true},     {"daemon", "", true},
        {"missing", "", false},       {"./vorn", "", true},
    };
    for (auto& r : reads) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(Args_Read(r.name), nullptr);
        EXPECT_STREQ(Args_Read(r.name), r.value);
        EXPECT_EQ(Args_Exist(r.name), r.exists);
        EXPECT_EQ(Args_Get(r.name) != nullptr, r.exists);
    }
}

TEST(Args, InitReplacesTheStoreAndDefaultsTheAppPath)
{
    {
        ArgsScope first({"prog", "one=1"});
        Args_Init(0, nullptr);
        EXPECT_EQ(Entries(), (std::vector<std::pair<std::string, std::string>>{{"app_path", "./VornController"}}));
        EXPECT_EQ(Args_Add("late", nullptr), 0);
        EXPECT_STREQ(Args_Read("late"), "");
        EXPECT_FALSE(Args_Exist("one"));
    }
    EXPECT_EQ(g_Args.arguments.count, 0);
    EXPECT_STREQ(Args_Read("app_path"), "");
}

TEST(Args, DefaultRouteIsTheFirstZeroDestination)
{
    vt::TempDir dir;
    const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct {
        const char* name;
        std::string table;
        int result;
        const char* iface;
    } cases[] = {
        {"first default wins",
         header + "eth1\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
                  "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
                  "wlan0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
         0, "eth0"},
        {"longest name", header + "abcdefghijklmno\t00000000\t0\t0003\n", 0, "abcdefghijklmno"},
        {"no default route", header + "eth1\t000200C0\t00000000\t0001\n", -1, ""},
        {"header only", header, -1, ""},
        {"header is never a route", "eth0\t00000000\t0\n", -1, ""},
        {"empty", "", -1, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        vt::WriteFile(dir / "route", c.table);
        std::string path = dir / "route";
        g_Args_RouteTable = path.c_str();
        char name[ARGS_IFNAME_MAX + 1] = "";
        EXPECT_EQ(get_default_route_interface(name), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(name, c.iface);
        }
    }
    g_Args_RouteTable = "/nonexistent/route";
    char name[ARGS_IFNAME_MAX + 1];
    EXPECT_EQ(get_default_route_interface(name), -1);
    uint8_t mac[6];
    EXPECT_EQ(get_mac_default_route(mac), -1);
    g_Args_RouteTable = "/proc/net/route";
}

TEST(Args, MacOfAnInterface)
{
    uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    // Loopback, like a tun device, has an all-zero address: no device id can come from it.
    ASSERT_EQ(get_mac_address("lo", mac), -2);
    EXPECT_EQ(vt::ToHex(mac, 6), "010203040506");
    EXPECT_EQ(get_mac_address("no-such-if0", mac), -1);
}

TEST(Args, RelaunchPassesEveryArgumentUntouchedWithoutAShell)
{
    vt::TempDir dir;
    // A shell would split the first text and run the second's "touch".
    std::string program = "touch", spaced = "a b; touch c", quoted = "$(touch d)'\"";
    char* argv[] = {program.data(), spaced.data(), quoted.data(), nullptr};
    EXPECT_EQ(Args_Relaunch(argv, 1), 0);
    EXPECT_TRUE(std::ifstream(dir / spaced).good());
    EXPECT_TRUE(std::ifstream(dir / quoted).good());
    EXPECT_FALSE(std::ifstream(dir / "c").good());
    EXPECT_FALSE(std::ifstream(dir / "d").good());

    std::string fails = "/bin/false", missing = "/nonexistent/program";
    char* failing[] = {fails.data(), nullptr};
    EXPECT_EQ(Args_Relaunch(failing, 1), 1);
    char* absent[] = {missing.data(), nullptr};
    EXPECT_EQ(Args_Relaunch(absent, 1), 127);
    EXPECT_EQ(Args_Relaunch(absent, 0), -1);  // this process goes on when the exec fails
}
