#pragma once
// The logic engine's world for a test: a temporary working folder with the
// fake clocks, the worker, the periodic scheduler, the real virtual-device
// manager (without its session) and a started "Logics" module (storage under
// "Logics/storage"). Applications load from JSON texts, passes run at chosen
// `now` and `tick`, and outputs are read by block id, type text and port name.
// g_Alarms, g_wSchedulesV2, g_Hardware and g_Spotprice stay absent unless a
// test sets them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Libs/JSON/JSON.h"
#include "Libs/wString.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "devices/VirtualPoint.h"
#include "logics/Logics.h"
#include "logics/LogicsApp.h"
#include "logics/LogicsBlock.h"
#include "support/Quiet.h"
#include "support/Support.h"

namespace vt {

struct LogicWorld : ::testing::Test {
    TempDir dir;
    FakeClock clock{1767225600000ull, 1000000};
    Logics* module = nullptr;
    bool withModule = true;        // a fixture that starts the module itself clears it in its constructor
    std::vector<LogicsApp*> apps;  // loaded by Load, disposed at the end unless Unload took them

    void SetUp() override
    {
        StateMachineWorker_Initialize();
        ASSERT_EQ(Scheduler_Initialize(), 0);
        ASSERT_EQ(VirtualManager_Initialize(), -2);  // no "Core" session in this build
        if (withModule)
            ASSERT_EQ(Logics_Initialize("Logics", &module), 0);
    }
    void TearDown() override
    {
        for (LogicsApp* app : apps)
            LogicsApp_Dispose(app);
        Logics_Dispose(module);
        VirtualManager_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        Logics_SetNetworkSource(nullptr);
    }

    // A top-level application without device from a document text; NULL when
    // creation fails (its code in *code).
    LogicsApp* Load(const std::string& document, int* code = nullptr, VirtualDevice* device = nullptr)
    {
        json_t* doc = json_loads(document.c_str(), 0, nullptr);
        EXPECT_NE(doc, nullptr) << document;
        LogicsApp* app = nullptr;
        int result = LogicsApp_Initialize(module, device, doc, nullptr, nullptr, &app);
        json_decref(doc);
        if (code)
            *code = result;
        if (result == 0)
            apps.push_back(app);
        return result == 0 ? app : nullptr;
    }
    void Unload(LogicsApp* app)
    {
        std::erase(apps, app);
        LogicsApp_Dispose(app);
    }
    // One pass at now (seconds) with the pulse tick (-1 none).
    static void Work(LogicsApp* app, double now, int32_t tick = -1) { LogicsApp_Work(app, now, tick); }

    // The output's address, NULL when the block or the port is missing.
    static void* Output(LogicsApp* app, uint32_t block, const char* type, const char* port)
    {
        LogicsBlock* b = LogicsApp_GetBlock(app, block);
        void* value = nullptr;
        return b && LogicsBlock_GetOutput(b, type, port, &value) == 1 ? value : nullptr;
    }
    static double Dec(LogicsApp* app, uint32_t block, const char* port = "Value")
    {
        void* v = Output(app, block, "DEC", port);
        EXPECT_NE(v, nullptr) << block << " " << port;
        return v ? *(double*)v : -12345;
    }
    static int Bool(LogicsApp* app, uint32_t block, const char* port = "Value")
    {
        void* v = Output(app, block, "BOOL", port);
        EXPECT_NE(v, nullptr) << block << " " << port;
        return v ? *(uint8_t*)v : -1;
    }
    static std::string Str(LogicsApp* app, uint32_t block, const char* port = "Value")
    {
        void* v = Output(app, block, "STRING", port);
        EXPECT_NE(v, nullptr) << block << " " << port;
        return v ? ((wString*)v)->text : "<none>";
    }

    // Scheduler and manager passes after advancing the clocks (the manager
    // loads a model's device files one second after the model registers).
    void Pass(uint64_t advance_ms = 0)
    {
        clock.Advance(advance_ms);
        for (int i = 0; i < 3; i++)
            Scheduler_Work(g_Scheduler->task, clock.Monotonic());
        VirtualManager_Work(nullptr, clock.Monotonic());
    }
    // A device file "virtual/<id>.LOGIC" holding data (a document text).
    static void PlaceDevice(const std::string& id, const std::string& data, const std::string& name = "Logic")
    {
        WriteFile("virtual/" + id + ".LOGIC", R"({"id":")" + id + R"(","name":")" + name + R"(","data":)" + data + "}");
    }
    // The running application of a device, by the device the module holds it for.
    LogicsApp* AppOf(const std::string& id)
    {
        VirtualDevice* device = nullptr;
        if (VirtualManager_GetDeviceByID(id.c_str(), &device) != 0)
            return nullptr;
        for (LinkedListNode* n = LinkedList_GetFirstNode(&module->apps); n; n = n->next)
            if (((LogicsApp*)n->item)->device == device)
                return (LogicsApp*)n->item;
        return nullptr;
    }
};

// Document texts: a top-level application with blocks (a JSON array text) and
// optional extra members of "file".
inline std::string AppDoc(const std::string& blocks, const std::string& fileExtra = "",
                          const std::string& rootExtra = "",
                          const std::string& id = "11111111-2222-4333-8444-555555555555")
{
    return R"({"version":4,"file":{"uuid":")" + id + R"(","name":"App","block":)" + blocks + fileExtra + "}" +
           rootExtra + "}";
}

// A block object text: id, type, its uuid made from the id, constants and wiring entries.
inline std::string Block(uint32_t id, uint32_t type, const std::string& constant = "{}",
                         const std::string& input = "[]", const std::string& extra = "")
{
    char uuid[37];
    snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012x", id + 1, type + 1);
    return R"({"id":)" + std::to_string(id) + R"(,"type":)" + std::to_string(type) + R"(,"uuid":")" + uuid +
           R"(","constant":)" + constant + R"(,"input":)" + input + extra + "}";
}

// A wiring entry text.
inline std::string Wire(const std::string& type, const std::string& name, uint32_t block, const std::string& output)
{
    return R"({"type":")" + type + R"(","name":")" + name + R"(","block":)" + std::to_string(block) + R"(,"output":")" +
           output + R"("})";
}

inline std::string BlockUUID(uint32_t id, uint32_t type)
{
    char uuid[37];
    snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012x", id + 1, type + 1);
    return uuid;
}

// One block made from its JSON object text through LogicsBlock_Initialize
// without an application: its input slots point at values the test owns, its
// outputs are read in place and Work steps it.
struct BlockHarness {
    json_t* json = nullptr;
    LogicsBlock* block = nullptr;
    int code = 0;  // of LogicsBlock_Initialize

    explicit BlockHarness(const std::string& text)
    {
        json = json_loads(text.c_str(), 0, nullptr);
        EXPECT_NE(json, nullptr) << text;
        CaptureStdout quiet;
        code = LogicsBlock_Initialize(nullptr, json, &block);
    }
    ~BlockHarness()
    {
        if (block)
            LogicsBlock_Dispose(block);
        json_decref(json);
    }
    BlockHarness(const BlockHarness&) = delete;
    BlockHarness& operator=(const BlockHarness&) = delete;

    // Points the input at value (NULL: unconnected); false when the block has no such input.
    template <typename T>
    bool In(const char* type, const char* name, T* value)
    {
        void** slot = nullptr;
        if (!block || LogicsBlock_GetInput(block, type, name, &slot) != 1)
            return false;
        *slot = value;
        return true;
    }
    void* Out(const char* type, const char* name)
    {
        void* value = nullptr;
        return block && LogicsBlock_GetOutput(block, type, name, &value) == 1 ? value : nullptr;
    }
    uint8_t Bool(const char* name)
    {
        void* v = Out("BOOL", name);
        EXPECT_NE(v, nullptr) << name;
        return v ? *(uint8_t*)v : 0xEE;
    }
    double Dec(const char* name)
    {
        void* v = Out("DEC", name);
        EXPECT_NE(v, nullptr) << name;
        return v ? *(double*)v : -12345;
    }
    std::string Str(const char* name)
    {
        void* v = Out("STRING", name);
        EXPECT_NE(v, nullptr) << name;
        return v ? ((wString*)v)->text : "<none>";
    }
    void Work(double now = 0, int32_t tick = -1) { LogicsBlock_Work(block, now, tick); }
};

}  // namespace vt
