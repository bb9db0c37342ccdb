/*
 * Sends commands to the virtual device manager through a pair of joined sessions instead of
 * calling its command function directly. SetUp starts the state machine worker and the scheduler,
 * opens both session ends and publishes the record in g_VornCore before VirtualManager_Initialize,
 * since the manager must come up with a cloud session. The test then asks over A's channel and
 * looks at what B sent, both replies and reports nobody asked for. TearDown takes everything down
 * in reverse order.
 */
#include <gtest/gtest.h>

#include <jansson.h>
#include <string>

#include "com/CloudClient.h"
#include "core/Scheduler.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "devices/VirtualManager.h"
#include "support/SessionPair.h"
#include "support/Virtual.h"

using vt::Parsed;

namespace {

constexpr char kId[] = "0a0a0a0a-1111-4222-8333-444455556666";

// The controller's side (B) holds "Core"; A plays the front end on the manager's channel.
struct ManagerSession : testing::Test {
    vt::SessionPair pair;
    vOduSession* core = nullptr;
    vOduSession* front = nullptr;
    CloudClientSession record{};
    vt::RecordingModel recorder;

    void SetUp() override
    {
        StateMachineWorker_Initialize();
        Scheduler_Initialize();
        core = pair.b.Open("STRING(Core)");
        record = CloudClientSession{1, nullptr, core};
        front = pair.a.Open("STRING(Core)", nullptr, (std::string("UUID(") + vt::kSideB + ")").c_str());
        g_VornCore.core_session = &record;
        ASSERT_EQ(VirtualManager_Initialize(), 0);
        ASSERT_NE(g_VirtualManager->cloudSession, nullptr);
        recorder.model = VirtualManager_RegisterModel(&recorder, "device", "TEST", "Test device");
        recorder.model->create = vt::RecordingCreate;
        json_t* doc = json_loads((std::string(R"J({"id":")J") + kId +
                                  R"J(","name":"A","data":{"points":[{"name":"Out","direction":0,"type":9}]}})J")
                                     .c_str(),
                                 0, nullptr);
        ASSERT_EQ(VirtualManager_CreateDevice("TEST", doc, nullptr), 0);
        json_decref(doc);
    }
    void TearDown() override
    {
        VirtualManager_Dispose();
        // The global points at this fixture's own record, so it is cleared before that record goes
        // away.
        g_VornCore.core_session = nullptr;
        pair.DestroySessions();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
    }
    std::string Ask(const char* method, const char* params)
    {
        return vt::AskJSON(pair, front, method, Parsed("STRING(VirtualDevice)"), params);
    }
};

TEST_F(ManagerSession, CommandsAndReportsThroughTheSessionStack)
{
    EXPECT_EQ(
        Ask("point", (std::string(R"J({"cmd":"set","id":")J") + kId + R"J(.Out","value":"BOOL(True)"})J").c_str()),
        R"J({"code":0,"data":{"value":"BOOL(True)"}})J");
    EXPECT_EQ(Ask("heartbeat", "{}"), R"J({"code":0,"data":{"status":"alive"}})J");

    // Drops the traffic of the two commands, so that what is found below comes from the pass.
    pair.log.clear();
    VirtualManager_Work(nullptr, pair.now());  // a new point reports in its first pass
    pair.Run(100);
    auto reports = pair.Sent(false, "value");
    ASSERT_FALSE(reports.empty());
    std::string body(reports[0]->body.begin(), reports[0]->body.end());
    // The report still carries BOOL(False) after the accepted set of BOOL(True), and the closing
    // NUL byte counts as part of the body.
    EXPECT_EQ(body, std::string(R"J({"src":")J") + kId + R"J(.Out","value":"BOOL(False)"})J" + std::string(1, '\0'));
    EXPECT_EQ(reports[0]->m.type, ComMessage_Type_UnAck);
}

}  // namespace
