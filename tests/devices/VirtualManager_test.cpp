/*
 * Checks the manager's commands, device files and timing on a small world of two devices, where
 * A's Fed point is connected to B's Level. Run sends one command through VirtualManager_Command
 * and folds the code and data into one string, so a whole exchange can be expected as text. Tests
 * step the clock themselves and then drive the manager through Pass, Scheduler_Work or
 * StateMachineWorker_Work, which makes report, save and timeout moments exact. Device files live
 * under the relative directory virtual/, and a recording model counts the calls that reach its
 * hooks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Libs/File.h"
#include "Libs/UUID.h"
#include "support/Virtual.h"

namespace {

using vt::Text;
using vt::Val;

constexpr char kA[] = "0a0a0a0a-1111-4222-8333-444455556666";
constexpr char kB[] = "0b0b0b0b-1111-4222-8333-444455556666";
// SetUp makes no device under this id. The delete test later creates one with it.
constexpr char kMissing[] = "0f0f0f0f-1111-4222-8333-444455556666";

struct Manager : vt::VirtualWorld {
    void SetUp() override
    {
        vt::VirtualWorld::SetUp();
        // Out.put has a dot in its name on purpose: an address is split at the dot after the
        // device id, so "$A.Out.put" must give the point "Out.put" and not "put".
        Device(std::string(R"J({"id":")J") + kA + R"J(","name":"A","model":"TEST","data":{"points":[
            {"name":"Out.put","direction":0,"type":9,"value":"BOOL(False)"},
            {"name":"Fed","direction":0,"type":9,"value":"BOOL(False)"},
            {"name":"Pulse","direction":0,"type":9,"pulse":"BOOL(True)","default":"BOOL(False)"}]}})J");
        Device(std::string(R"J({"id":")J") + kB + R"J(","name":"B","data":{"points":[
            {"name":"Level","direction":1,"type":11,"value":"DOUBLE(2.5)"}]}})J");
        VirtualPoint* fed = nullptr;
        VirtualManager_GetPoint((std::string(kA) + ".Fed").c_str(), &fed);
        // A connected point refuses values set from elsewhere. The command table relies on this
        // for the "Failed to set value!" reply of Fed, and the forwarding test for its refused
        // transmit.
        VirtualPoint_Connect(fed, (std::string(kB) + ".Level").c_str());
    }
    // The reply as "code data" ("code" alone without data), or "none".
    std::string Run(const char* method, const std::string& params)
    {
        // Empty params reach the manager as a null object, which is a different case from "{}".
        json_t* p = params.empty() ? nullptr : json_loads(params.c_str(), 0, nullptr);
        if (!params.empty()) {
            EXPECT_NE(p, nullptr) << params;
        }
        json_t* data = nullptr;
        int code = VirtualManager_Command(method, p, &data, clock.Monotonic());
        // Code 0 without data becomes "none", which keeps it apart from a success with an empty
        // object: 0 and {} give "0 {}", 0 and nothing give "none", -1 and nothing give "-1".
        std::string out = code == 0 && !data ? "none" : std::to_string(code) + (data ? " " + vt::Compact(data) : "");
        // The caller owns the reply data. json_decref ignores null, so neither data nor params has
        // to be there.
        json_decref(data);
        json_decref(p);
        return out;
    }
};

// Puts the real ids in place of $A, $B and $M, so "$B.Level" becomes kB followed by ".Level". Each
// search starts again from the front, which ends because no id contains a "$".
std::string Sub(std::string text)
{
    for (auto [key, id] : {std::pair{"$A", kA}, {"$B", kB}, {"$M", kMissing}})
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, 2, id);
    return text;
}

// The rows share one world and run in order, so many depend on the ones before. Setting Out.put to
// True answers 0 and then 1 for no difference; connect and disconnect each answer 0 and then 1
// when repeated; the name C is free once and then gives -5. Likewise commit gives -4 until a "set"
// has staged new data for B, and only after the commit does Level2 exist. Insert or move rows with
// that in mind.
TEST_F(Manager, CommandTable)
{
    // An empty params means a null object, and reply is written in the form Run returns. The $
    // marks are expanded in both.
    struct Row {
        const char* method;
        const char* params;
        const char* reply;
    } rows[] = {
        {"heartbeat", "", R"J(0 {"status":"alive"})J"},
        {"points", "{}", "-1 {}"},
        {"points", R"J({"cmd":"get"})J",
         R"J(0 [{"id":"$A","name":"Out.put"},{"id":"$A","name":"Fed"},{"id":"$A","name":"Pulse"},{"id":"$B","name":"Level"}])J"},
        {"points", R"J({"cmd":"other"})J", "0 []"},
        {"point", R"J({"id":"$A.Out.put"})J", "-1 {}"},
        {"point", R"J({"cmd":"get","id":"nope"})J", "-1 {}"},
        {"point", R"J({"cmd":"get","id":"$M.X"})J", "none"},
        {"point", R"J({"cmd":"get","id":"$A.Nope"})J", R"J(-2 "Point not found!")J"},
        {"point", R"J({"cmd":"get","id":"$B.Level"})J", R"J(0 {"value":"DOUBLE(2.5000)"})J"},
        {"point", R"J({"cmd":"toggle","id":"$B.Level"})J", R"J(-3 "Unknown command!")J"},
        {"point", R"J({"cmd":"set","id":"$A.Out.put"})J", R"J(-5 "Value missing!")J"},
        {"point", R"J({"cmd":"set","id":"$A.Out.put","value":"BOOL(maybe"})J", R"J(-6 "Invalid value!")J"},
        {"point", R"J({"cmd":"set","id":"$A.Out.put","value":"BOOL(True)"})J", R"J(0 {"value":"BOOL(True)"})J"},
        {"point", R"J({"cmd":"set","id":"$A.Out.put","value":"BOOL(True)"})J", R"J(1 "No difference in value!")J"},
        {"point", R"J({"cmd":"set","id":"$A.Fed","value":"BOOL(True)"})J", R"J(1 "Failed to set value!")J"},
        {"point", R"J({"cmd":"pulse","id":"$A.Pulse"})J", R"J(0 {"value":"BOOL(True)"})J"},
        {"point", R"J({"cmd":"pulse","id":"$A.Out.put"})J", R"J(1 "Failed to set value!")J"},
        {"connect", R"J({"src":"$B.Level"})J", "none"},
        {"connect", R"J({"src":"x.Level","dst":"$A.Out.put"})J", "none"},
        {"connect", R"J({"src":"$M.Level","dst":"$A.Out.put"})J", "none"},
        {"connect", R"J({"src":"$B.","dst":"$A.Out.put"})J", "none"},
        {"connect", R"J({"src":"$B.Level","dst":"$A.Out.put"})J", "0 {}"},
        {"connect", R"J({"src":"$B.Level","dst":"$A.Out.put"})J", "1 {}"},
        {"connect", R"J({"src":"$B.Nope","dst":"$A.Out.put"})J", "-1 {}"},
        {"disconnect", R"J({"src":"$B.Level","dst":"$A.Out.put"})J", "0 {}"},
        {"disconnect", R"J({"src":"$B.Level","dst":"$A.Out.put"})J", "1 {}"},
        {"model", "{}", "-1 {}"},
        {"model", R"J({"cmd":"list"})J",
         R"J(0 [{"type":"process","model":"process","name":"Process controller"},{"type":"device","model":"TEST","name":"Test device"}])J"},
        {"model", R"J({"cmd":"get"})J", "-1"},
        {"model", R"J({"cmd":"get","model":"NONE"})J", "-2"},
        {"model", R"J({"cmd":"get","model":"TEST"})J", R"J(0 {"type":"device","model":"TEST","name":"Test device"})J"},
        {"model", R"J({"cmd":"drop"})J", "-3"},
        {"create", R"J({"data":{}})J", "-1"},
        {"create", R"J({"model":"NONE","data":{}})J", "-2"},
        {"create", R"J({"model":"process","data":{}})J", "-3"},
        {"create", R"J({"model":"TEST","name":"C"})J", "-4"},
        {"create", R"J({"model":"TEST","name":"C","data":{"points":[]}})J", "0 {}"},
        {"create", R"J({"model":"TEST","name":"C","data":{"points":[]}})J", "-5"},
        {"create", R"J({"model":"TEST","data":{"points":[]}})J", "-5"},
        {"get", "{}", "-1"},
        {"get", R"J({"id":"$M"})J", "-2"},
        {"get", R"J({"id":"$B"})J",
         R"J(0 {"points":[{"name":"Level","direction":1,"type":11,"value":"DOUBLE(2.5)"}]})J"},
        {"set", "{}", "-1"},
        {"set", R"J({"id":"$M","data":{}})J", "-2"},
        {"set", R"J({"id":"$B"})J", "-3"},
        {"commit", R"J({"id":"$B"})J", "-4"},
        {"set", R"J({"id":"$B","data":{"points":[{"name":"Level2","type":11}]}})J", "0 {}"},
        {"commit", R"J({"id":"$B"})J", "0 {}"},
        {"point", R"J({"cmd":"get","id":"$B.Level2"})J", R"J(0 {"value":"DOUBLE(0.0000)"})J"},
        {"delete", "{}", "-1"},
        {"delete", R"J({"id":"$M"})J", "-2"},
        {"unknown", "{}", "none"},
    };
    for (const Row& row : rows) {
        // All rows share one expectation, so the trace is what tells which row failed.
        SCOPED_TRACE(std::string(row.method) + " " + row.params);
        EXPECT_EQ(Run(row.method, Sub(row.params)), Sub(row.reply));
    }
    // "list" names every device with its points.
    std::string list = Run("list", "");
    // rfind with position 0 can match only at the very start, so this is a prefix test: 0 means
    // the list begins with device A and its first point.
    EXPECT_EQ(
        list.rfind(Sub(R"J(0 [{"id":"$A","type":"device","model":"TEST","name":"A","points":[{"name":"Out.put")J"), 0),
        0u)
        << list;
    // C comes from a "create" row that gives no id, so it is looked for by name alone.
    EXPECT_NE(list.find(R"J("name":"C")J"), std::string::npos);
}

// Covers three outcomes of a delete: the model's hook refuses, the hook lets go, and a held device
// is turned down before the hook is asked.
TEST_F(Manager, DeleteFreesOnlyWhatTheModelReleased)
{
    ASSERT_EQ(Run("create", R"J({"model":"TEST","name":"D","data":{"points":[{"name":"P","type":9}]}})J"), "0 {}");
    VirtualDevice* dev = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByName("D", &dev), 0);
    // The command was given no id, so the one the manager chose is read back to build the file
    // names.
    std::string id = dev->id.string;
    std::string file = "virtual/" + id + ".TEST", staged = "virtual/" + id + ".save";
    EXPECT_TRUE(File_Exist(file.c_str()));
    // Puts a .save file beside the device file, so that the delete has two files to remove.
    vt::WriteFile(staged, "{}");

    // The single queued result serves one destroy call. The first delete therefore fails with -3,
    // and the second finds the queue empty and succeeds.
    recorder.destroy_results = {-1};
    EXPECT_EQ(Run("delete", R"J({"id":")J" + id + "\"}"), "-3");
    // With a null output the lookup only tells whether the device is there: 0 for found, 1 for not
    // found.
    EXPECT_EQ(VirtualManager_GetDeviceByID(id.c_str(), nullptr), 0);  // kept
    recorder.calls.clear();
    EXPECT_EQ(Run("delete", R"J({"id":")J" + id + "\"}"), "0 {}");
    EXPECT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(VirtualManager_GetDeviceByID(id.c_str(), nullptr), 1);
    EXPECT_FALSE(File_Exist(file.c_str()));
    EXPECT_FALSE(File_Exist(staged.c_str()));

    // A device an integration holds stays, and its hook is not called.
    json_t* doc = json_pack("{s:s, s:s, s:{s:[]}}", "id", kMissing, "name", "Held", "data", "points");
    VirtualDevice* held = nullptr;
    ASSERT_EQ(VirtualManager_CreateDevice("TEST", doc, &held), 0);
    ASSERT_EQ(VirtualDevice_CreatePoint(held, json_pack("{s:s, s:i}", "name", "X", "type", 9), nullptr), 0);
    VirtualPoint* kept = nullptr;
    ASSERT_EQ(VirtualDevice_GetPoint(held, "X", &kept), 0);
    recorder.calls.clear();
    EXPECT_EQ(Run("delete", Sub(R"J({"id":"$M"})J")), "-3");
    EXPECT_TRUE(recorder.calls.empty());
    ComValue v = Val("BOOL(True)");
    EXPECT_EQ(VirtualPoint_SetValue(kept, &v), 0);  // still alive (ASan would tell)
    // Found again by a second call: still held.
    VirtualDevice* again = nullptr;
    // Creating under an id that exists answers 1 and hands back the same device, so doc is needed
    // until here and released only afterwards.
    EXPECT_EQ(VirtualManager_CreateDevice("TEST", doc, &again), 1);
    EXPECT_EQ(again, held);
    json_decref(doc);
}

TEST_F(Manager, LoadsOnlyValidFilesASecondAfterRegistration)
{
    // One good file, 0d0d0d0d, stands among entries that must be passed over: a directory with a
    // fitting name, a file with another model's suffix, a name that is no UUID, a document without
    // "data", and broken JSON. The single create call counted below shows that none of them got as
    // far as the model.
    mkdir("virtual/0c0c0c0c-1111-4222-8333-444455556666.LOAD", 0755);
    vt::WriteFile("virtual/0d0d0d0d-1111-4222-8333-444455556666.LOAD",
                  R"J({"id":"0d0d0d0d-1111-4222-8333-444455556666","data":{"points":[{"name":"P","type":9}]}})J");
    vt::WriteFile("virtual/0e0e0e0e-1111-4222-8333-444455556666.OTHER",
                  R"J({"id":"0e0e0e0e-1111-4222-8333-444455556666","data":{}})J");
    vt::WriteFile("virtual/not-a-uuid-at-all.LOAD", R"J({"data":{}})J");
    vt::WriteFile("virtual/01010101-1111-4222-8333-444455556666.LOAD",
                  R"J({"id":"01010101-1111-4222-8333-444455556666"})J");
    vt::WriteFile("virtual/02020202-1111-4222-8333-444455556666.LOAD", "{broken");
    vt::RecordingModel loader;
    VirtualModel* model = VirtualManager_RegisterModel(&loader, "device", "LOAD", "Loader");
    model->create = vt::RecordingCreate;
    auto passes = [&] {  // the scheduler ends one one-shot job per pass
        for (int i = 0; i < 3; i++)
            Scheduler_Work(g_Scheduler->task, clock.Monotonic());
    };
    // Tests both sides of the one second delay: at 999 ms the device is still missing, and one
    // more millisecond brings it in.
    clock.Advance(999);
    passes();
    EXPECT_EQ(VirtualManager_GetDeviceByID("0d0d0d0d-1111-4222-8333-444455556666", nullptr), 1);
    clock.Advance(1);
    passes();
    VirtualDevice* dev = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByID("0d0d0d0d-1111-4222-8333-444455556666", &dev), 0);
    EXPECT_EQ(dev->held, 0);  // loaded devices are the front end's
    EXPECT_EQ(loader.calls.size(), 1u);
    EXPECT_EQ(vt::ReadFile("virtual/02020202-1111-4222-8333-444455556666.LOAD"), "{broken");  // left untouched

    // Unregistering takes its devices out of memory, writing their pending saves; the files stay.
    VirtualPoint* p = Point(dev, "P");
    ComValue v = Val("BOOL(True)");
    // Changes the value and leaves a save pending. No pass runs before the model is unregistered,
    // so only the unregistering can have written the value read from the file below.
    VirtualPoint_ReceivedValue(p, &v);
    VirtualManager_UnregisterModel(model);
    EXPECT_EQ(VirtualManager_GetDeviceByID("0d0d0d0d-1111-4222-8333-444455556666", nullptr), 1);
    json_t* file = json_load_file("virtual/0d0d0d0d-1111-4222-8333-444455556666.LOAD", 0, nullptr);
    EXPECT_STREQ(jansson_readString(json_object_get(file, "values"), "P"), "BOOL(True)");
    json_decref(file);
}

// A device file is read and parsed once when its model's devices load.
TEST_F(Manager, LoadReadsEachFileOnce)
{
    const std::string path = "virtual/0d0d0d0d-1111-4222-8333-444455556666.LOAD";
    vt::WriteFile(
        path,
        R"J({"id":"0d0d0d0d-1111-4222-8333-444455556666","values":{"P":"BOOL(True)"},"data":{"points":[{"name":"P","type":9}]}})J");
    vt::RecordingModel loader;
    VirtualModel* model = VirtualManager_RegisterModel(&loader, "device", "LOAD", "Loader");
    model->create = vt::RecordingCreate;
    // Each read of a file prints a line with its path, so counting those lines in the captured
    // output counts the reads.
    vt::CaptureStdout out;
    clock.Advance(1000);
    for (int i = 0; i < 3; i++)
        Scheduler_Work(g_Scheduler->task, clock.Monotonic());
    std::string log = out.Take();
    size_t reads = 0;
    // Stepping one character past each hit keeps the same line from being counted twice.
    for (size_t at = 0; (at = log.find("Loading JSON file: " + path, at)) != std::string::npos; at++)
        reads++;
    EXPECT_EQ(reads, 1u);
    VirtualPoint* p = nullptr;
    ASSERT_EQ(VirtualManager_GetPoint("0d0d0d0d-1111-4222-8333-444455556666.P", &p), 0);
    EXPECT_EQ(Text(p->value), "BOOL(True)");  // the file's saved value, from the one read
}

// A model that reads its data as text gets it unparsed from the one read of
// the file; the device keeps the document around it, and a member set later
// lands in that text as it would in the parsed document.
TEST_F(Manager, ATextModelGetsItsDataUnparsedAndTheDeviceKeepsTheRest)
{
    constexpr char kT[] = "0d0d0d0d-1111-4222-8333-444455556666";
    const std::string path = std::string("virtual/") + kT + ".LOAD";
    // The loose spacing, the line breaks and the escaped quote are there to test the text
    // handling: whitespace between tokens has to go, while the spaces and the backslash inside "a
    // \" b" have to stay.
    vt::WriteFile(path, std::string("{\n \"id\": \"") + kT + R"J(",
 "values": {"P": "BOOL(True)"},
 "data": { "points" : [ {"name": "P", "type": 9} ],
  "file": {"display": {"list": [1]}}, "s": "a \" b" }
})J");
    // Static because the hook below captures nothing, and a lambda without captures can still use
    // a static local.
    static std::string seen;
    vt::RecordingModel loader;
    VirtualModel* model = VirtualManager_RegisterModel(&loader, "device", "LOAD", "Loader");
    model->create = vt::RecordingCreate;
    model->createText = [](VirtualModel* m, void* owner, const char* data, size_t length, VirtualDevice* device) {
        seen.assign(data, length);
        // The text is taken by its length, so it does not need a terminating NUL.
        json_t* parsed = json_loadb(data, length, 0, nullptr);
        int result = vt::RecordingCreate(m, owner, parsed, device);  // points made while the device is set up
        json_decref(parsed);
        return result;
    };
    vt::CaptureStdout out;
    clock.Advance(1000);
    for (int i = 0; i < 3; i++)
        Scheduler_Work(g_Scheduler->task, clock.Monotonic());
    std::string log = out.Take();
    EXPECT_EQ(seen, R"J({"points":[{"name":"P","type":9}],"file":{"display":{"list":[1]}},"s":"a \" b"})J");
    // The first and the last hit being at the same place rules out a second read.
    EXPECT_EQ(log.find("Loading JSON file: " + path), log.rfind("Loading JSON file: " + path));  // read once
    VirtualDevice* dev = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByID(kT, &dev), 0);
    EXPECT_EQ(Text(Point(dev, "P")->value), "BOOL(True)");  // the file's saved value
    EXPECT_EQ(dev->document, nullptr);                      // kept as text
    // Builds a parsed copy of the data on request. The caller releases it.
    json_t* data = VirtualDevice_GetData(dev);
    EXPECT_EQ(vt::Compact(data), seen);
    json_decref(data);

    // Packs {"list":[1],"uuid":"u"}. The three calls below share this one object and it is
    // released once after them, so VirtualDevice_SetMember does not take over the caller's
    // reference.
    json_t* display = json_pack("{s[i]ss}", "list", 1, "uuid", "u");
    // A path is followed from the root of the document, and its last key is the member to set. An
    // existing member is replaced where it stands, and a missing one is added at the end of its
    // parent. Parents are not created, so "none" below gives -1.
    const char* inDisplay[] = {"data", "file", "display"};
    EXPECT_EQ(VirtualDevice_SetMember(dev, inDisplay, 3, display), 0);
    const char* fresh[] = {"data", "fresh"};
    EXPECT_EQ(VirtualDevice_SetMember(dev, fresh, 2, display), 0);  // not there yet: added
    const char* nowhere[] = {"data", "none", "x"};
    EXPECT_EQ(VirtualDevice_SetMember(dev, nowhere, 3, display), -1);
    json_decref(display);
    EXPECT_EQ(dev->document, nullptr);
    ASSERT_EQ(VirtualDevice_SaveFile(dev), 0);
    json_t* file = json_load_file(path.c_str(), 0, nullptr);
    EXPECT_EQ(
        vt::Compact(json_object_get(file, "data")),
        R"J({"points":[{"name":"P","type":9}],"file":{"display":{"list":[1],"uuid":"u"}},"s":"a \" b","fresh":{"list":[1],"uuid":"u"}})J");
    // The file as first written had no "type", so this member was added by the save.
    EXPECT_STREQ(jansson_readString(file, "type"), "device");
    EXPECT_STREQ(jansson_readString(json_object_get(file, "values"), "P"), "BOOL(True)");
    json_decref(file);
    EXPECT_EQ(loader.calls.size(), 1u);  // the text hook's own call, not a second create
}

// A device whose points have nothing to do is skipped by the passes; every
// change that gives a point work brings it back in time.
TEST_F(Manager, QuietDevicesWakeForEveryChange)
{
    constexpr char kQ[] = "0c0c0c0c-1111-4222-8333-444455556666";
    VirtualDevice* q = Device(std::string(R"J({"id":")J") + kQ + R"J(","name":"Q","data":{"points":[
        {"name":"In","direction":0,"type":11,"value":"DOUBLE(0.0)"},
        {"name":"Src","direction":1,"type":11,"value":"DOUBLE(0.0)"},
        {"name":"P","direction":0,"type":9,"pulse":"BOOL(True)","default":"BOOL(False)"}]}})J");
    VirtualPoint *in = Point(q, "In"), *src = Point(q, "Src"), *pulse = Point(q, "P");
    uint64_t made = clock.Monotonic();
    // This makes 3 s of passes, long enough for the first reports to be over and short of the 5 s
    // after which an unchanged value is reported again.
    for (int i = 0; i < 30; i++)
        Pass(100);  // quiet: reported once, nothing else due
    // Searches from the newest report backwards and gives an empty string when the point has not
    // reported at all.
    auto last = [&](const std::string& name) {
        for (auto r = reports.rbegin(); r != reports.rend(); ++r)
            if (r->src == std::string(kQ) + "." + name)
                return r->value;
        return std::string();
    };

    EXPECT_EQ(VirtualPoint_Connect(src, (std::string(kQ) + ".In").c_str()), 0);
    ComValue v = Val("DOUBLE(3.0)");
    EXPECT_EQ(VirtualPoint_SetValue(src, &v), 0);
    Pass(50);
    EXPECT_EQ(Text(in->received), "DOUBLE(3.0000)");  // pushed within 50 ms

    // The heartbeat marks a front end as watching, which shortens the wait for a changed value.
    // Without it a change is held until 2 s after the point's last report.
    Run("heartbeat", "");
    v = Val("DOUBLE(5.0)");
    VirtualPoint_SetValue(src, &v);
    Pass(500);
    EXPECT_EQ(last("Src"), "DOUBLE(5.0000)");  // a watching front end hears within 500 ms

    // With no value given, the point runs its own pulse. One pass of 250 ms later it has to be
    // back at its default.
    EXPECT_EQ(VirtualPoint_ReceivedValue(pulse, nullptr), 0);
    Pass(250);
    EXPECT_EQ(Text(pulse->received), "BOOL(False)");  // the pulse ends on time

    // The connection and the pulse asked for a write: it comes at the first pass 10 s after the last.
    while (clock.Monotonic() + 100 < q->lastSave + VIRTUALDEVICE_SAVE_MS)
        Pass(100);
    EXPECT_EQ(q->lastSave, made);
    Pass(100);
    EXPECT_GT(q->lastSave, made);
    json_t* file = json_load_file((std::string("virtual/") + kQ + ".TEST").c_str(), 0, nullptr);
    EXPECT_EQ(json_array_size(json_object_get(file, "connections")), 1u);
    json_decref(file);
}

// Run by the task scheduler, the manager's task sleeps until a point is due:
// reports keep their times, and a change while it sleeps wakes it.
using Sleeping = vt::VirtualWorld;
// Uses the plain world without devices A and B, so the reports counted here come from this one
// point.
TEST_F(Sleeping, TheManagerKeepsTheReportTimes)
{
    VirtualDevice* d = Device(R"J({"id":"0d0d0d0d-1111-4222-8333-444455556666","name":"S","data":{"points":[
        {"name":"A","direction":1,"type":10,"value":"FLOAT(1.0)"}]}})J");
    VirtualPoint* a = vt::VirtualWorld::Point(d, "A");
    const uint64_t t0 = clock.Monotonic();
    std::vector<uint64_t> at;
    // The steps of 10 ms divide all the expected times, so these can be compared exactly. The end
    // is included because the last report falls on 12000.
    for (uint64_t t = 0; t <= 12000; t += 10) {
        // The change comes 1 s after the report at 5000, so it waits until 7000, when 2 s have
        // passed. That report also restarts the 5 s count, which moves the next forced one from
        // 10000 to 12000.
        if (t == 6000) {
            ComValue v = Val("FLOAT(2.0)");
            ASSERT_EQ(VirtualPoint_SetValue(a, &v), 0);
        }
        size_t before = reports.size();
        for (int i = 0; i < 2; i++)  // a full cycle of the ordinary tasks
            StateMachineWorker_Work(nullptr);
        // Notes a moment once, however many reports it brought.
        if (reports.size() != before)
            at.push_back(clock.Monotonic() - t0);
        clock.Advance(10);
    }
    EXPECT_EQ(at, (std::vector<uint64_t>{0, 5000, 7000, 12000}));  // new, forced, changed (2 s after), forced
}

TEST_F(Manager, DisposeWritesPendingSaves)
{
    VirtualPoint* p = nullptr;
    ASSERT_EQ(VirtualManager_GetPoint((std::string(kA) + ".Out.put").c_str(), &p), 0);
    ComValue v = Val("BOOL(True)");
    // No pass follows this change, so the value can reach the file only through the dispose.
    VirtualPoint_ReceivedValue(p, &v);
    VirtualManager_Dispose();
    json_t* file = json_load_file((std::string("virtual/") + kA + ".TEST").c_str(), 0, nullptr);
    EXPECT_STREQ(jansson_readString(json_object_get(file, "values"), "Out.put"), "BOOL(True)");
    json_decref(file);
}

// Pins down the return codes, since they tell callers apart what went wrong: a destination that
// cannot be split, a device that is missing, a point that is missing, or a value that does not
// fit.
TEST_F(Manager, DestinationsAndForwardingCodes)
{
    uuid id;
    const char* name = nullptr;
    EXPECT_EQ(VirtualManager_ParseDestination(nullptr, &id, &name), -1);
    EXPECT_EQ(VirtualManager_ParseDestination("x.y", nullptr, &name), -2);
    EXPECT_EQ(VirtualManager_ParseDestination("x.y", &id, nullptr), -3);
    // A bare id has no dot to split at and gives -4, while a dot after something that is no UUID
    // gives -5.
    EXPECT_EQ(VirtualManager_ParseDestination(kA, &id, &name), -4);
    EXPECT_EQ(VirtualManager_ParseDestination("nouuid.name", &id, &name), -5);
    std::string dest = std::string(kA) + ".Out.put";
    ASSERT_EQ(VirtualManager_ParseDestination(dest.c_str(), &id, &name), 0);
    EXPECT_STREQ(name, "Out.put");
    EXPECT_STREQ(id.string, kA);

    ComValue t = Val("BOOL(True)"), s = Val("STRING(x)"), out;
    auto d = [](const char* dev, const char* point) { return std::string(dev) + "." + point; };
    // No destination at all counts as nothing to do and gives 0, unlike a malformed one.
    EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, nullptr, &t), 0);
    EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, "bad", &t), -1);
    EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, d(kMissing, "X").c_str(), &t), -4);
    EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, d(kA, "X").c_str(), &t), -2);
    EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, d(kA, "Out.put").c_str(), &s), -3);
    EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, d(kA, "Out.put").c_str(), &t), 0);
    EXPECT_EQ(VirtualManager_TransmitPoint(nullptr, d(kA, "Fed").c_str(), &t), 0);  // refused counts as done
    EXPECT_EQ(VirtualManager_ReceivePoint(d(kA, "Out.put").c_str(), nullptr), -1);
    EXPECT_EQ(VirtualManager_ReceivePoint("bad", &out), -1);
    // The two directions differ for a missing device: receiving answers 1 where transmitting
    // answers -4. A missing point is -2 in both.
    EXPECT_EQ(VirtualManager_ReceivePoint(d(kMissing, "X").c_str(), &out), 1);
    EXPECT_EQ(VirtualManager_ReceivePoint(d(kA, "X").c_str(), &out), -2);
    EXPECT_EQ(VirtualManager_ReceivePoint(d(kB, "Level").c_str(), &out), 0);
    EXPECT_EQ(Text(out), "DOUBLE(2.5000)");
}

TEST_F(Manager, HeartbeatTimesOutOnceOnTheHandlersClock)
{
    // Run hands the command the test clock's time, and the timeout is measured from that moment.
    Run("heartbeat", "");
    EXPECT_TRUE(VirtualManager_Watching());
    vt::CaptureStdout out;
    // Exactly 30 s after the heartbeat still counts as watching. The two passes that follow go
    // beyond the limit, and the second is there to show that the timeout is not logged again.
    Pass(30000);
    EXPECT_TRUE(VirtualManager_Watching());
    Pass(1000);
    Pass(1000);
    EXPECT_FALSE(VirtualManager_Watching());
    std::string log = out.Take();
    size_t first = log.find("VirtualManager_Work: Heartbeat timeout");
    ASSERT_NE(first, std::string::npos);
    // The prefix "VirtualManager_Work: " takes 21 characters, so an offset of 30 lies inside the
    // first "Heartbeat timeout" and the search can only find a later one.
    EXPECT_EQ(log.find("Heartbeat timeout", first + 30), std::string::npos);
}

TEST_F(Manager, SecondInitializeChangesNothing)
{
    // The fixture has already started the manager, and 1 tells this apart from the 0 of a first
    // start.
    EXPECT_EQ(VirtualManager_Initialize(), 1);
    EXPECT_EQ(VirtualManager_PointUpdate(nullptr, 0, nullptr), -1);
}

}  // namespace
