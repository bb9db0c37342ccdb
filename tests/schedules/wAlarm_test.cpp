#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "schedules/wAlarm.h"
#include "schedules/wAlarms.h"
#include "support/Alarms.h"
#include "support/Logic.h"
#include "support/Support.h"

namespace {

constexpr char kID[] = "0a1b2c3d-4e5f-4061-8273-8495a6b7c8d9";

// An alarm of a bare manager record (the folder "alarms" and nothing else).
struct AlarmWorld {
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::Quiet quiet;
    vt::AlarmOutlet out;
    wAlarms manager{};
    AlarmWorld()
    {
        std::filesystem::create_directories("alarms/internal");
        wString_Initialize(&manager.folder, 16);
        wString_Set(&manager.folder, "alarms");
    }
    ~AlarmWorld() { wString_Dispose(&manager.folder); }
    wAlarm* Make(const char* id = kID, const char* name = nullptr, int* code = nullptr, uint8_t internal = 0)
    {
        wAlarm* a = nullptr;
        int r = wAlarm_Initialize(&manager, id, name, internal, &a);
        if (code)
            *code = r;
        return r >= 0 ? a : nullptr;
    }
    std::string File() const { return std::string("alarms/") + kID + ".json"; }
};

std::string Flags(const wAlarm* a)
{
    return std::string{char('0' + a->active), char('0' + a->state), char('0' + a->signed_), char('0' + a->blocked)};
}

struct Step {
    char op;  // S state, G signed, B blocked, W the once-a-second step
    int arg;
    int advance;  // seconds the clock moves first
    int result;   // ignored for W
    std::vector<std::string> updates;
    std::vector<int> events;
    bool saved;
    const char* flags;  // active, state, signed, blocked
    uint32_t counter;
};

struct Sequence {
    const char* name;
    uint32_t delay;
    std::vector<Step> steps;
};

}  // namespace

TEST(wAlarm, SequencesGiveTheirCodesUpdatesEventsAndSaves)
{
    const std::vector<Sequence> sequences = {
        {"raise at once, repeat ignored",
         0,
         {
             {'S', 1, 0, 0, {"STATE", "ALARMING"}, {1}, true, "1100", 0},
             {'S', 1, 0, 1, {}, {}, false, "1100", 0},
         }},
        {"return and raise again counts",
         0,
         {
             {'S', 1, 0, 0, {"STATE", "ALARMING"}, {1}, true, "1100", 0},
             {'S', 0, 0, 0, {"RETURNED"}, {2}, true, "1000", 0},
             {'S', 1, 0, 0, {"STATE"}, {}, true, "1100", 1},
             {'S', 0, 0, 0, {"RETURNED"}, {}, true, "1000", 1},  // event 2 once per activation
         }},
        {"signing a returned alarm ends it",
         0,
         {
             {'S', 1, 0, 0, {"STATE", "ALARMING"}, {1}, true, "1100", 0},
             {'S', 0, 0, 0, {"RETURNED"}, {2}, true, "1000", 0},
             {'G', 1, 0, 0, {"SIGNED", "IDLE"}, {3, 0}, true, "0000", 0},
             {'S', 1, 0, 0, {"STATE", "ALARMING"}, {1}, true, "1100", 0},  // notified again
         }},
        {"signed, then the condition goes",
         0,
         {
             {'S', 1, 0, 0, {"STATE", "ALARMING"}, {1}, true, "1100", 0},
             {'G', 1, 0, 0, {"SIGNED"}, {3}, true, "1110", 0},
             {'G', 1, 0, 1, {}, {}, false, "1110", 0},
             {'G', 0, 0, 0, {"UNSIGNED"}, {4}, true, "1100", 0},
             {'G', 1, 0, 0, {"SIGNED"}, {3}, true, "1110", 0},
             {'S', 0, 0, 0, {"IDLE"}, {0}, true, "0000", 0},
         }},
        {"signing an idle alarm",
         0,
         {
             {'G', 1, 0, 2, {}, {}, false, "0000", 0},
             {'G', 0, 0, 1, {}, {}, false, "0000", 0},
         }},
        {"delay 30: a short condition only arms",
         30,
         {
             {'S', 1, 0, 0, {"STATE", "ALARMING_DELAYED"}, {}, true, "0100", 0},
             {'W', 0, 10, 0, {}, {}, false, "0100", 0},
             {'S', 0, 0, 0, {}, {}, true, "0000", 0},
             {'W', 0, 30, 0, {}, {}, false, "0000", 0},
         }},
        {"delay 30: a held condition raises from the step",
         30,
         {
             {'S', 1, 0, 0, {"STATE", "ALARMING_DELAYED"}, {}, true, "0100", 0},
             {'W', 0, 29, 0, {}, {}, false, "0100", 0},
             {'W', 0, 1, 0, {"ALARMING"}, {1}, true, "1100", 0},
             {'W', 0, 1, 0, {}, {}, false, "1100", 0},
         }},
        {"blocking an active alarm, unblocking it with delay 0",
         0,
         {
             {'S', 1, 0, 0, {"STATE", "ALARMING"}, {1}, true, "1100", 0},
             {'B', 1, 0, 0, {"BLOCKED", "IDLE"}, {5, 0}, true, "0001", 0},
             {'S', 1, 0, 2, {}, {}, false, "0101", 0},
             {'B', 1, 0, 1, {}, {}, false, "0101", 0},
             {'B', 0, 0, 0, {"UNBLOCKED", "ALARMING"}, {6, 1}, true, "1100", 0},
         }},
        {"unblocking an idle alarm notifies normal",
         0,
         {
             {'B', 1, 0, 0, {"BLOCKED"}, {5}, true, "0001", 0},
             {'B', 0, 0, 0, {"UNBLOCKED", "IDLE"}, {6, 0}, true, "0000", 0},
         }},
        {"unblocking with the condition on and a delay arms it",
         30,
         {
             {'B', 1, 0, 0, {"BLOCKED"}, {5}, true, "0001", 0},
             {'S', 1, 0, 2, {}, {}, false, "0101", 0},
             {'B', 0, 0, 0, {"UNBLOCKED", "ALARMING_DELAYED"}, {6}, true, "0100", 0},
             {'W', 0, 30, 0, {"ALARMING"}, {1}, true, "1100", 0},
         }},
    };
    for (const Sequence& seq : sequences) {
        SCOPED_TRACE(seq.name);
        AlarmWorld w;
        wAlarm* a = w.Make();
        ASSERT_NE(a, nullptr);
        a->delay = seq.delay;
        for (size_t i = 0; i < seq.steps.size(); i++) {
            const Step& s = seq.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            w.clock.Advance(uint64_t(s.advance) * 1000);
            w.out.Clear();
            std::filesystem::remove(w.File());
            int r = 0;
            switch (s.op) {
            case 'S': r = wAlarm_SetState(a, uint8_t(s.arg)); break;
            case 'G': r = wAlarm_SetSigned(a, uint8_t(s.arg)); break;
            case 'B': r = wAlarm_SetBlocked(a, uint8_t(s.arg)); break;
            default: wAlarm_Work(a); break;
            }
            if (s.op != 'W')
                EXPECT_EQ(r, s.result);
            EXPECT_EQ(w.out.Functions(), s.updates);
            EXPECT_EQ(w.out.Events(), s.events);
            EXPECT_EQ(std::filesystem::exists(w.File()), s.saved);
            EXPECT_EQ(Flags(a), s.flags);
            EXPECT_EQ(a->counter, s.counter);
            for (const vt::SentUpdate& u : w.out.updates)
                EXPECT_EQ(u.uuid, kID);
        }
        wAlarm_Dispose(a);
    }
}

TEST(wAlarm, WritesTheFileByteForByte)
{
    AlarmWorld w;
    wAlarm* a = w.Make();
    ASSERT_NE(a, nullptr);
    a->priority = 7, a->delay = 30, a->active = 1, a->state = 1, a->counter = 2;
    wString_Set(&a->path, "App/Page");
    wString_Set(&a->title, "Tryck \"hög\"\x01");
    wString_Set(&a->description, "rad 1\nrad 2\\");
    ASSERT_EQ(wAlarm_Save(a), 0);
    EXPECT_EQ(vt::ReadFile(w.File()),
              "{\r\n\t\"version\":1,\r\n\t\"priority\":7,\r\n\t\"path\":\"App\\/Page\",\r\n\t\"title\":\"Tryck "
              "\\\"h\xc3\xb6g\\\"\\u0001\",\r\n\t\"description\":\"rad 1\\nrad 2\\\\\",\r\n\t\"delay\":30,\r\n\t"
              "\"active\":true,\r\n\t\"state\":true,\r\n\t\"signed\":false,\r\n\t\"blocked\":false,\r\n\t"
              "\"counter\":2\r\n}");
    wAlarm_Dispose(a);

    // The same texts come back as they were held, the control character included.
    int code = -9;
    wAlarm* again = w.Make(kID, nullptr, &code);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(again->path.text, "App/Page");
    EXPECT_STREQ(again->title.text, "Tryck \"hög\"\x01");
    EXPECT_STREQ(again->description.text, "rad 1\nrad 2\\");
    EXPECT_EQ(Flags(again), "1100");
    EXPECT_EQ(again->counter, 2u);
    EXPECT_EQ(again->delay, 30u);
    wAlarm_Dispose(again);
}

TEST(wAlarm, ReadsLenientFormsAndRepairs)
{
    struct Row {
        const char* name;
        const char* file;  // NULL: no file
        int result;
        const char* flags;
        uint8_t priority;
        uint32_t delay, counter;
        const char* title;
    };
    const char* full =
        R"({"version":1,"priority":3,"path":"p","title":"t","description":"d","delay":5,"active":true,"state":true,"signed":false,"blocked":false,"counter":4})";
    const Row rows[] = {
        {"complete", full, 0, "1100", 3, 5, 4, "t"},
        {"priority 255 is kept out",
         R"({"version":1,"priority":255,"path":"p","title":"t","description":"d","delay":5,"active":false,"state":false,"signed":false,"blocked":false,"counter":0})",
         1, "0000", 0, 5, 0, "t"},
        {"state without activation",
         R"({"version":1,"priority":0,"path":"p","title":"t","description":"d","delay":5,"active":false,"state":true,"signed":false,"blocked":false,"counter":0})",
         1, "0000", 0, 5, 0, "t"},
        {"texts, numbers and fractions",
         R"({"version":1,"priority":"2","path":"p","title":"t","description":"d","delay":"12","active":"True","state":1,"signed":"false","blocked":0,"counter":3.7})",
         0, "1100", 2, 12, 3, "t"},
        {"a missing member",
         R"({"version":1,"priority":0,"path":"p","description":"d","delay":0,"active":true,"state":false,"signed":false,"blocked":true,"counter":0})",
         1, "1001", 0, 0, 0, ""},
        {"a negative delay",
         R"({"version":1,"priority":0,"path":"p","title":"t","description":"d","delay":-1,"active":false,"state":false,"signed":false,"blocked":false,"counter":0})",
         1, "0000", 0, 0, 0, "t"},
        {"no file", nullptr, 2, "0000", 0, 0, 0, ""},
        {"not JSON", "{\"version\":1,", 3, "0000", 0, 0, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AlarmWorld w;
        if (row.file)
            vt::WriteFile(w.File(), row.file);
        int code = -9;
        wAlarm* a = w.Make(kID, nullptr, &code);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(code, row.result);
        EXPECT_EQ(Flags(a), row.flags);
        EXPECT_EQ(a->priority, row.priority);
        EXPECT_EQ(a->delay, row.delay);
        EXPECT_EQ(a->counter, row.counter);
        EXPECT_STREQ(a->title.text, row.title);
        wAlarm_Dispose(a);
    }
}

TEST(wAlarm, RefusesAnotherVersionAndLeavesTheFile)
{
    for (const char* file : {R"({"version":2,"title":"new"})", R"({"title":"none"})", "[1]"}) {
        SCOPED_TRACE(file);
        AlarmWorld w;
        vt::WriteFile(w.File(), file);
        int code = 0;
        EXPECT_EQ(w.Make(kID, nullptr, &code), nullptr);
        EXPECT_EQ(code, -2);
        EXPECT_EQ(vt::ReadFile(w.File()), file);
    }
    AlarmWorld w;
    int code = 0;
    EXPECT_EQ(w.Make("not-a-uuid", nullptr, &code), nullptr);
    EXPECT_EQ(code, -2);
    // Internal alarms live in the subfolder.
    wAlarm* a = w.Make(kID, nullptr, &code, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(std::string(a->filePath.text), std::string("alarms/internal/") + kID + ".json");
    wAlarm_Dispose(a);
}

TEST(wAlarm, NamedIdentityIsTheDigestOfBaseAndName)
{
    AlarmWorld w;
    uuid base;
    ASSERT_EQ(uuid_Parse(&base, kID), 0);
    std::string input(reinterpret_cast<const char*>(base.bytes), 16);
    input += "Pump 1";
    vt::WriteFile("digest.in", input);
    FILE* p = popen("openssl dgst -md5 -r digest.in", "r");
    ASSERT_NE(p, nullptr);
    char hex[64] = {};
    ASSERT_NE(fgets(hex, sizeof hex, p), nullptr);
    pclose(p);
    std::string digest(hex, 32);
    std::string expected = digest.substr(0, 8) + "-" + digest.substr(8, 4) + "-" + digest.substr(12, 4) + "-" +
                           digest.substr(16, 4) + "-" + digest.substr(20, 12);

    wAlarm* a = w.Make(kID, "Pump 1");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a->uuid.string), expected);
    wString_Set(&a->title, "Pump 1");
    ASSERT_EQ(wAlarm_Save(a), 0);
    int code = -9;
    wAlarm* b = w.Make(kID, "Pump 1", &code);  // the same alarm, from the same file
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(b->uuid.string, a->uuid.string);
    EXPECT_STREQ(b->title.text, "Pump 1");
    wAlarm_Dispose(a);
    wAlarm_Dispose(b);
}

TEST(wAlarm, NotifiesOnlyEntriesThatMayRead)
{
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::Quiet quiet;
    vt::AlarmOutlet out("U-11111111-1111-4111-8111-111111111111#LRW--;G-22222222-2222-4222-8222-222222222222#-R---;"
                        "U-33333333-3333-4333-8333-333333333333#L-WCD;junk");
    wAlarms manager{};
    wString_Initialize(&manager.folder, 16);
    wString_Set(&manager.folder, "alarms");
    std::filesystem::create_directories("alarms");
    wAlarm* a = nullptr;
    ASSERT_GE(wAlarm_Initialize(&manager, kID, nullptr, 0, &a), 0);
    wString_Set(&a->title, "App/Page \"Tryck\"");
    wString_Set(&a->description, "Högt tryck i pannrummet");
    ASSERT_EQ(wAlarm_SetState(a, 1), 0);
    ASSERT_EQ(out.notes.size(), 2u);
    EXPECT_EQ(out.notes[0].recipient, "11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(out.notes[1].recipient, "22222222-2222-4222-8222-222222222222");
    for (const vt::SentNote& n : out.notes) {
        // Plain UTF-8, escaped nowhere: "ö" is c3 b6 and the slash stays a slash.
        EXPECT_EQ(n.title, "Norr/Pannrum: App/Page \"Tryck\" larmar!");
        EXPECT_EQ(n.message, "H\xc3\xb6gt tryck i pannrummet");
    }
    std::string log = quiet.out.Take();
    EXPECT_NE(log.find("Rights: 33333333-3333-4333-8333-333333333333 (L-WCD)"), std::string::npos);  // logged, not sent

    // A long title is cut to 4095 bytes, on a whole character.
    out.Clear();
    wString_Set(&a->title, std::string(4088, 'x').append("ååååå").c_str());
    wAlarm_SetState(a, 0);
    ASSERT_EQ(out.notes.size(), 2u);
    EXPECT_LE(out.notes[0].title.size(), 4095u);
    EXPECT_GE(out.notes[0].title.size(), 4094u);
    EXPECT_EQ(out.notes[0].title.compare(0, 14, "Norr/Pannrum: "), 0);
    EXPECT_NE(uint8_t(out.notes[0].title.back()) & 0xC0, 0xC0);  // no lead byte left alone
    wAlarm_Dispose(a);
    wString_Dispose(&manager.folder);
}

// A child drives a flapping alarm through every operation without pause and
// is killed at random moments: every file left behind loads, and its flags are
// a situation the alarm can be in.
TEST(wAlarm, SurvivesKillsAtAnyMoment)
{
    vt::TempDir dir;
    std::filesystem::create_directories("alarms/internal");
    std::mt19937 random(12345);
    const std::string file = std::string("alarms/") + kID + ".json";
    for (int round = 0; round < 200; round++) {
        fflush(stdout);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            freopen("/dev/null", "w", stdout);
            g_wAlarms_Outlet.notify = [](const uint8_t*, const char*, const char*) { return 0; };
            wAlarms manager{};
            wString_Initialize(&manager.folder, 16);
            wString_Set(&manager.folder, "alarms");
            wAlarm* a = nullptr;
            if (wAlarm_Initialize(&manager, kID, nullptr, 0, &a) < 0)
                _exit(3);
            wString_Set(&a->title, "Flapping \"pump\"");
            for (;;) {
                wAlarm_SetState(a, 1);
                wAlarm_SetState(a, 0);
                wAlarm_SetSigned(a, 1);
                wAlarm_SetState(a, 1);
                wAlarm_SetSigned(a, 1);
                wAlarm_SetBlocked(a, 1);
                wAlarm_SetState(a, 0);
                wAlarm_SetBlocked(a, 0);
            }
        }
        usleep(useconds_t(random() % 4000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
        for (const auto& entry : std::filesystem::recursive_directory_iterator("alarms")) {
            if (!entry.is_regular_file() || entry.path().extension() != ".json")
                continue;
            SCOPED_TRACE(entry.path().string() + " round " + std::to_string(round));
            vt::CaptureStdout quiet;
            json_t* raw = json_loads(vt::ReadFile(entry.path()).c_str(), 0, nullptr);
            ASSERT_NE(raw, nullptr) << vt::ReadFile(entry.path());
            int active = json_is_true(json_object_get(raw, "active")),
                state = json_is_true(json_object_get(raw, "state"));
            int signed_ = json_is_true(json_object_get(raw, "signed")),
                blocked = json_is_true(json_object_get(raw, "blocked"));
            json_decref(raw);
            std::string situation = std::to_string(active) + std::to_string(state) + std::to_string(signed_);
            if (blocked)
                EXPECT_TRUE(situation == "000" || situation == "010") << situation;
            else
                EXPECT_TRUE(situation == "000" || situation == "010" || situation == "110" || situation == "100" ||
                            situation == "111")
                    << situation;
            wAlarms manager{};
            wString_Initialize(&manager.folder, 16);
            wString_Set(&manager.folder, "alarms");
            wAlarm* a = nullptr;
            int code = wAlarm_Initialize(&manager, kID, nullptr, 0, &a);
            EXPECT_TRUE(code == 0 || code == 1 || (code == 2 && round == 0)) << code;
            wAlarm_Dispose(a);
            wString_Dispose(&manager.folder);
        }
    }
    EXPECT_TRUE(std::filesystem::exists(file));
}
