#pragma once
// The virtual-device world of a test: a temporary working folder with the
// fake clocks, the worker, the periodic scheduler and the manager (running
// without its session), the value reports it sends, and a recording model
// whose create hook makes one point per entry of the data's "points".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Libs/JSON/JSON.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"
#include "support/Support.h"

namespace vt {

struct RecordingModel {
    VirtualModel* model = nullptr;
    std::vector<std::string> calls;   // "create <compact data>", "destroy <id>"
    std::vector<int> create_results;  // taken from the front, 0 when empty
    std::vector<int> destroy_results;
    int Next(std::vector<int>& results)
    {
        if (results.empty())
            return 0;
        int r = results.front();
        results.erase(results.begin());
        return r;
    }
};

inline std::string Compact(const json_t* value)
{
    if (!value)
        return "null";
    char* text = json_dumps(value, JSON_COMPACT | JSON_ENCODE_ANY);
    std::string out = text ? text : "";
    json_free_t free_fn;
    json_malloc_t malloc_fn;
    json_get_alloc_funcs(&malloc_fn, &free_fn);
    free_fn(text);
    return out;
}

inline int RecordingCreate(VirtualModel* model, void* owner, json_t* data, VirtualDevice* device)
{
    auto* r = (RecordingModel*)owner;
    r->calls.push_back("create " + Compact(data));
    int result = r->Next(r->create_results);
    if (result != 0)
        return result;
    size_t i;
    json_t* entry;
    json_array_foreach(json_object_get(data, "points"), i, entry)
        VirtualDevice_CreatePoint(device, json_deep_copy(entry), nullptr);
    return 0;
}

inline int RecordingDestroy(void* owner, const char* id)
{
    auto* r = (RecordingModel*)owner;
    r->calls.push_back(std::string("destroy ") + id);
    int result = r->Next(r->destroy_results);
    if (result != 0)
        return result;
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(id, &device) == 0)
        while (auto* point = (VirtualPoint*)LinkedList_GetFirst(&device->points))
            VirtualDevice_DestroyPoint(device, &point);
    return 0;
}

struct Report {
    std::string src, value;
};

struct VirtualWorld : ::testing::Test {
    TempDir dir;
    FakeClock clock{1767225600000ull, 1000000};
    RecordingModel recorder;
    std::vector<Report> reports;
    int send_result = 0;

    static int Capture(void* user, const char* method, json_t* body)
    {
        auto* w = (VirtualWorld*)user;
        if (w->send_result == 0)
            w->reports.push_back({jansson_readString(body, "src"), jansson_readString(body, "value")});
        return w->send_result;
    }
    void SetUp() override
    {
        StateMachineWorker_Initialize();
        ASSERT_EQ(Scheduler_Initialize(), 0);
        ASSERT_EQ(VirtualManager_Initialize(), -2);  // no "Core" session in this build
        VirtualManager_SetSender(Capture, this);
        recorder.model = VirtualManager_RegisterModel(&recorder, "device", "TEST", "Test device");
        recorder.model->create = RecordingCreate;
        recorder.model->destroy = RecordingDestroy;
    }
    void TearDown() override
    {
        VirtualManager_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
    }
    // A device of the recording model from a document text; held as an integration's own when hold.
    VirtualDevice* Device(const std::string& document, bool hold = false)
    {
        json_t* doc = json_loads(document.c_str(), 0, nullptr);
        EXPECT_NE(doc, nullptr) << document;
        VirtualDevice* device = nullptr;
        int result = VirtualManager_CreateDevice("TEST", doc, &device);
        json_decref(doc);
        EXPECT_EQ(result, 0);
        if (device && !hold)
            device->held = 0;
        return device;
    }
    VirtualPoint* Point(VirtualDevice* device, const char* name)
    {
        VirtualPoint* point = nullptr;
        EXPECT_EQ(VirtualDevice_GetPoint(device, name, &point), 0) << name;
        return point;
    }
    void Pass(uint64_t advance_ms = 0)
    {
        clock.Advance(advance_ms);
        VirtualManager_Work(nullptr, clock.Monotonic());
    }
};

inline ComValue Val(const char* text)
{
    ComValue v;
    ComValue_Clear(&v);
    EXPECT_GT(ComValue_Parse(text, &v), 0) << text;
    return v;
}

inline std::string Text(const ComValue& v) { return ComValue_ToString(&v); }

}  // namespace vt
