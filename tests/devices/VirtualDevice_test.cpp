/*
 * Runs virtual devices in the `VirtualWorld` fixture and checks what ends up in their files. A
 * test builds a JSON description with `Doc`, makes a device from it, feeds values through its
 * points, and reads the file back with `Load`. Writes happen either at once through
 * `VirtualDevice_SaveFile` or in time as `Pass` moves the world on. The commit tests put new data
 * in a staged file beside the device file and follow the destroy and create calls that `recorder`
 * noted. Several tests put a directory in the place of the device file to make its replacement
 * fail.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Libs/File.h"
#include "support/Virtual.h"

namespace {

using vt::Text;
using vt::Val;

constexpr char kId[] = "0c0ffee0-1111-4222-8333-444455556666";
// The device file and the staged file share the id and differ in the ending. Both paths are
// relative, so they hold only in the working directory the fixture provides.
const std::string kFile = std::string("virtual/") + kId + ".TEST";
const std::string kStaged = std::string("virtual/") + kId + ".save";

// `extra` is spliced in between two members and must therefore begin with its own comma. `keep` is
// a member the device has no use for; it is there to show that unknown members survive a write.
std::string Doc(const std::string& data, const std::string& extra = "")
{
    return std::string(R"J({"id":")J") + kId + R"J(","name":"Dev","keep":{"x":1})J" + extra + R"J(,"data":)J" + data +
           "}";
}

const std::string kTwoPoints = R"J({"points":[
    {"name":"Setpoint","direction":0,"type":11,"value":"DOUBLE(1.0)"},
    {"name":"Out","direction":1,"type":9,"value":"BOOL(False)"}]})J";

struct Devices : vt::VirtualWorld {
    // Returns a new reference that the caller releases with `json_decref`, or null when the file
    // is missing or doesn't parse.
    json_t* Load(const std::string& path) { return json_load_file(path.c_str(), 0, nullptr); }
};

TEST_F(Devices, FileRoundTripKeepsValuesConnectionsAndUnknownMembers)
{
    // The file exists before the device does and disagrees with the description: 21.5 against 1.0.
    // `Gone` belongs to no point, yet its value must still be there after the save.
    vt::WriteFile(kFile, Doc(kTwoPoints, R"J(,"values":{"Setpoint":"DOUBLE(21.5000)","Gone":"BOOL(True)"})J"));
    VirtualDevice* dev = Device(Doc(kTwoPoints));
    ASSERT_NE(dev, nullptr);
    VirtualPoint* sp = Point(dev, "Setpoint");
    EXPECT_EQ(Text(sp->value), "DOUBLE(21.5000)");  // the file's value beats the description's
    ComValue v = Val("DOUBLE(7.25)");
    EXPECT_EQ(VirtualPoint_ReceivedValue(sp, &v), 0);
    EXPECT_EQ(VirtualDevice_ConnectPoint(dev, "Out", "aaaaaaaa-2222-4333-8444-555555555555.In"), 0);
    EXPECT_EQ(VirtualDevice_SaveFile(dev), 0);

    json_t* file = Load(kFile);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(vt::Compact(json_object_get(file, "values")), R"J({"Setpoint":"DOUBLE(7.2500)","Gone":"BOOL(True)"})J");
    EXPECT_EQ(vt::Compact(json_object_get(file, "connections")),
              R"J(["Out>aaaaaaaa-2222-4333-8444-555555555555.In"])J");
    EXPECT_EQ(vt::Compact(json_object_get(file, "keep")), R"J({"x":1})J");
    EXPECT_STREQ(jansson_readString(file, "type"), "device");
    json_decref(file);
    EXPECT_EQ(vt::ReadFile(kFile).substr(0, 3), "{\n ");  // indentation 1

    // A new device on the same file takes the values and connections back.
    VirtualManager_DestroyDevice(&dev);
    dev = Device(Doc(kTwoPoints));
    EXPECT_EQ(Text(Point(dev, "Setpoint")->value), "DOUBLE(7.2500)");
    EXPECT_TRUE(VirtualPoint_IsConnected(Point(dev, "Out"), "aaaaaaaa-2222-4333-8444-555555555555.In"));
}

// A model lets go of its points one by one (a logic application at shutdown,
// before the manager writes what is pending): a value and a connection of the
// last 10 s reach the file all the same.
TEST_F(Devices, PointsTakenAwayWriteThePendingSaveFirst)
{
    VirtualDevice* dev = Device(Doc(kTwoPoints));
    Pass();
    ComValue v = Val("DOUBLE(7.25)");
    ASSERT_EQ(VirtualPoint_ReceivedValue(Point(dev, "Setpoint"), &v), 0);
    ASSERT_EQ(VirtualDevice_ConnectPoint(dev, "Out", "aaaaaaaa-2222-4333-8444-555555555555.In"), 0);
    // Five seconds lie inside the ten that separate two writes, so the value and the connection
    // are still waiting when the points are taken away.
    Pass(5000);
    // Takes the head anew each time, since destroying a point removes it from the list; the loop
    // ends when the list is empty.
    while (auto* point = (VirtualPoint*)LinkedList_GetFirst(&dev->points))
        ASSERT_EQ(VirtualDevice_DestroyPoint(dev, &point), 0);
    json_t* file = Load(kFile);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(jansson_readString(json_object_get(file, "values"), "Setpoint"), "DOUBLE(7.2500)");
    EXPECT_EQ(vt::Compact(json_object_get(file, "connections")),
              R"J(["Out>aaaaaaaa-2222-4333-8444-555555555555.In"])J");
    json_decref(file);
}

// Between its set-up and its next write a device keeps its document as text:
// what it answers and writes is the document it was made from, whatever
// became of the file; a model that keeps "data" shares the live document.
TEST_F(Devices, AnswersAndWritesComeFromTheDocumentNotTheFile)
{
    VirtualDevice* dev = Device(Doc(kTwoPoints));
    ASSERT_NE(dev, nullptr);
    vt::WriteFile(kFile, Doc(R"J({"points":[]})J"));  // changed behind the device's back
    json_t* data = VirtualDevice_GetData(dev);
    // Both sides are parsed and printed compactly, so the line breaks in `kTwoPoints` don't count
    // as a difference.
    json_t* given = json_loads(kTwoPoints.c_str(), 0, nullptr);
    EXPECT_EQ(vt::Compact(data), vt::Compact(given));
    json_decref(given);
    json_decref(data);
    EXPECT_STREQ(VirtualDevice_Name(dev), "Dev");
    json_t* list = nullptr;
    VirtualManager_Command("list", nullptr, &list, clock.Monotonic());
    EXPECT_STREQ(jansson_readString(json_array_get(list, 0), "name"), "Dev");
    EXPECT_STREQ(jansson_readString(json_array_get(list, 0), "type"), "device");
    json_decref(list);
    ComValue v = Val("DOUBLE(4.0)");
    VirtualPoint_ReceivedValue(Point(dev, "Setpoint"), &v);
    ASSERT_EQ(VirtualDevice_SaveFile(dev), 0);
    json_t* file = Load(kFile);
    // Two points again, although the file on disk held an empty list just before this save: the
    // write replaced it from the device's own document.
    EXPECT_EQ(json_array_size(json_object_get(json_object_get(file, "data"), "points")), 2u);
    EXPECT_STREQ(jansson_readString(json_object_get(file, "values"), "Setpoint"), "DOUBLE(4.0000)");
    EXPECT_EQ(vt::Compact(json_object_get(file, "keep")), R"J({"x":1})J");
    json_decref(file);

    // A model that keeps "data" changes it after set-up: the next write carries the change.
    VirtualManager_DestroyDevice(&dev);
    // Set before the device is made, because the choice between live document and text falls at
    // set-up.
    recorder.model->keepsData = 1;
    dev = Device(Doc(kTwoPoints));
    // A borrowed reference into the live document: it is changed in place and not released here.
    json_t* kept = json_object_get(dev->document, "data");
    ASSERT_NE(kept, nullptr);
    json_object_set_new(kept, "changed", json_true());
    ASSERT_EQ(VirtualDevice_SaveFile(dev), 0);
    file = Load(kFile);
    EXPECT_TRUE(json_is_true(json_object_get(json_object_get(file, "data"), "changed")));
    json_decref(file);
}

TEST_F(Devices, GetPointSplitsAtTheFirstMark)
{
    // `Output` comes first on purpose. A search that accepted a prefix would return it for
    // `Out>x.y`.
    VirtualDevice* dev = Device(Doc(R"J({"points":[{"name":"Output","type":9},{"name":"Out","type":9}]})J"));
    VirtualPoint* p = nullptr;
    ASSERT_EQ(VirtualDevice_GetPoint(dev, "Out>x.y", &p), 0);
    EXPECT_STREQ(p->name, "Out");
    ASSERT_EQ(VirtualDevice_GetPoint(dev, "Output>x", &p), 0);
    EXPECT_STREQ(p->name, "Output");
    // `Outp` is the beginning of a name but no name itself, so it isn't found. A point without a
    // name can't be created at all.
    EXPECT_EQ(VirtualDevice_GetPoint(dev, "Outp", &p), 1);
    EXPECT_EQ(VirtualDevice_CreatePoint(dev, json_pack("{s:i}", "type", 9), nullptr), -1);
}

TEST_F(Devices, OneWritePerTenSecondsAndFailedWritesBackOff)
{
    VirtualDevice* dev = Device(Doc(kTwoPoints));
    VirtualPoint* sp = Point(dev, "Setpoint");
    Pass();
    ComValue a = Val("DOUBLE(2.0)"), b = Val("DOUBLE(3.0)");
    VirtualPoint_ReceivedValue(sp, &a);
    Pass(10000);
    uint64_t first = dev->lastSave;
    EXPECT_NE(first, 0u);
    VirtualPoint_ReceivedValue(sp, &b);
    Pass(5000);
    EXPECT_EQ(dev->lastSave, first);  // batched
    EXPECT_EQ(sp->saveRequested, 1);
    Pass(5000);
    EXPECT_GT(dev->lastSave, first);

    // The file cannot be replaced for a while, as on a full disk: attempts
    // after 1, 2, 4 and 8 s, and one line, not one per attempt.
    ASSERT_EQ(unlink(kFile.c_str()), 0);
    // A directory under the file's name makes each replacement fail until it is removed.
    ASSERT_EQ(mkdir(kFile.c_str(), 0755), 0);
    VirtualPoint_ReceivedValue(sp, &a);
    vt::CaptureStdout out;
    Pass(10000);
    // Another 20 s in steps of 100 ms, so each retry gets a pass close to its time. The waits of
    // 1, 2, 4 and 8 s add up to 15 s and fit within it.
    for (int i = 0; i < 200; i++)
        Pass(100);
    auto count = [](const std::string& s, const std::string& what) {
        size_t n = 0;
        for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at++)
            n++;
        return n;
    };
    std::string log = out.Take();
    EXPECT_EQ(count(log, "jansson_dump_file:"), 1u) << log;
    EXPECT_EQ(dev->saveFault.total, 5u);  // at 0, 1, 3, 7 and 15 s
    ASSERT_EQ(rmdir(kFile.c_str()), 0);
    // Leaves as soon as the save went through. The bound of 200 passes keeps a save that never
    // succeeds from hanging the test.
    for (int i = 0; i < 200 && sp->saveRequested; i++)
        Pass(100);
    EXPECT_EQ(sp->saveRequested, 0);
    log = out.Take();
    EXPECT_EQ(count(log, "saved again (5 times"), 1u) << log;
}

TEST_F(Devices, CommitMatrix)
{
    VirtualDevice* dev = Device(Doc(R"J({"points":[{"name":"A","type":9}]})J"));
    const std::string staged = R"J({"points":[{"name":"B","type":9}]})J";
    auto stage = [&](const std::string& text) { vt::WriteFile(kStaged, text); };
    // Reduces the recorded calls to their first words and empties the recorder, so each check sees
    // only the calls since the previous one. A create is marked new if its data names point `B`,
    // and old otherwise.
    auto calls = [&] {
        std::string all;
        for (auto& c : recorder.calls)
            all += c.substr(0, c.find(' ')) +
                   (c.rfind("create", 0) == 0 ? (c.find("\"B\"") != std::string::npos ? "(new)" : "(old)") : "") + " ";
        recorder.calls.clear();
        return all;
    };
    recorder.calls.clear();

    EXPECT_EQ(VirtualDevice_CommitData(dev), -1);
    stage("{not json");
    // Staged text that doesn't parse is removed before the device is touched, whereas the later
    // failures keep the staged file for another attempt.
    EXPECT_EQ(VirtualDevice_CommitData(dev), -2);
    EXPECT_FALSE(File_Exist(kStaged.c_str()));
    EXPECT_EQ(calls(), "");

    stage(staged);
    // The forced failure of the destroy ends the commit there: no create follows.
    recorder.destroy_results = {-7};
    EXPECT_EQ(VirtualDevice_CommitData(dev), -3);
    EXPECT_EQ(calls(), "destroy ");
    EXPECT_TRUE(File_Exist(kStaged.c_str()));

    // Only the first create fails, the one with the new data; the second puts the old data back,
    // so point `A` is found again.
    recorder.create_results = {-9};
    EXPECT_EQ(VirtualDevice_CommitData(dev), -4);
    EXPECT_EQ(calls(), "destroy create(new) create(old) ");
    EXPECT_TRUE(File_Exist(kStaged.c_str()));
    EXPECT_EQ(VirtualDevice_GetPoint(dev, "A", nullptr), 0);

    // The device file cannot be replaced: the new build is torn down before the old data is back.
    ASSERT_EQ(unlink(kFile.c_str()), 0);
    ASSERT_EQ(mkdir(kFile.c_str(), 0755), 0);
    EXPECT_EQ(VirtualDevice_CommitData(dev), -5);
    EXPECT_EQ(calls(), "destroy create(new) destroy create(old) ");
    EXPECT_TRUE(File_Exist(kStaged.c_str()));
    EXPECT_EQ(VirtualDevice_GetPoint(dev, "A", nullptr), 0);
    EXPECT_EQ(VirtualDevice_GetPoint(dev, "B", nullptr), 1);
    json_t* data = VirtualDevice_GetData(dev);
    EXPECT_EQ(vt::Compact(data), R"J({"points":[{"name":"A","type":9}]})J");
    json_decref(data);
    ASSERT_EQ(rmdir(kFile.c_str()), 0);

    // Nothing is staged anew: the file kept through the three failures is what this commit takes,
    // and only now is it removed.
    EXPECT_EQ(VirtualDevice_CommitData(dev), 0);
    EXPECT_EQ(calls(), "destroy create(new) ");
    EXPECT_FALSE(File_Exist(kStaged.c_str()));
    EXPECT_EQ(VirtualDevice_GetPoint(dev, "B", nullptr), 0);
    json_t* file = Load(kFile);
    EXPECT_EQ(vt::Compact(json_object_get(file, "data")),
              staged.substr(0, 0) + R"J({"points":[{"name":"B","type":9}]})J");
    json_decref(file);
}

TEST_F(Devices, CommitKeepsTheStagedFileOfAProtectedId)
{
    // Written out without `Doc`, which would put in the ordinary id.
    VirtualDevice* dev = Device(std::string(R"J({"id":")J") + FILE_PROTECTED_ID + R"J(","data":{"points":[]}})J");
    std::string staged = std::string("virtual/") + FILE_PROTECTED_ID + ".save";
    vt::WriteFile(staged, R"J({"points":[]})J");
    EXPECT_EQ(VirtualDevice_CommitData(dev), 0);
    EXPECT_TRUE(File_Exist(staged.c_str()));
}

// A writer killed at any moment leaves a file that parses.
TEST_F(Devices, KilledWritersLeaveParseableFiles)
{
    VirtualDevice* dev = Device(Doc(kTwoPoints));
    VirtualPoint* sp = Point(dev, "Setpoint");
    for (int i = 0; i < 200; i++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never leaves its loop and ends only by the signal, so it can't go on into the
        // rest of the test run. The rising number gives each save a new value.
        if (child == 0) {
            for (int n = 0;; n++) {
                ComValue v;
                ComValue_SetDouble(&v, 1, n);
                VirtualPoint_ReceivedValue(sp, &v);
                VirtualDevice_SaveFile(dev);
            }
        }
        // Spreads the kills over 200 to 1699 microseconds: round 0 waits 200, round 1 waits 237,
        // and round 41 wraps round to 217.
        usleep(200 + (i * 37) % 1500);
        kill(child, SIGKILL);
        // Waits until the child is really gone, so no writer is at work while the file is read.
        waitpid(child, nullptr, 0);
        json_t* file = json_load_file(kFile.c_str(), 0, nullptr);
        // Null would also mean a missing file, so the file has to be in place from the first round
        // on, even if the child was killed before it wrote anything.
        ASSERT_NE(file, nullptr) << "after kill " << i;
        json_decref(file);
    }
}

}  // namespace
