// A whole board firmware update: the list and the ".ofw" file from a real
// nginx, the bootloader's side played by a scripted fake at message level.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Libs/ComMessage.h"
#include "core/StateMachineWorker.h"
#include "Libs/SystemTime.h"
#include "hardware/QuenthalBootloaderClient.h"
#include "support/Nginx.h"
#include "support/Passes.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

struct Update : ::testing::Test {
    vt::TempDir dir;
    vt::Nginx nginx;
    QuenthalBootloader_HWInfo info{};
    QuenthalBootloaderClient* client = nullptr;
    uint64_t now = 1000;
    std::vector<std::string> sent;  // methods in order
    std::vector<float> progress;
    std::string verify;  // the body of the last "Verify"

    void SetUp() override
    {
        StateMachineWorker_Initialize();  // each test on a fresh run loop, also after another test's
        ASSERT_TRUE(nginx.ok());
        info = {2, 3, "IO4", 1, false, 6, 0, "develop"};
        std::string list = nginx.root() + "/fw/IO4/v3/production/develop";
        ASSERT_NE(vt::Sh("mkdir -p " + list), "<failed>");
        ASSERT_NE(vt::Sh("/usr/bin/python3 " VORN_SOURCE_DIR "/tests/support/ofw.py " + list + "/12.ofw version=12"),
                  "<failed>");
        vt::WriteFile(list + "/index.html", R"({"list":[{"name":"3.ofw","dir":false},{"name":"12.ofw","dir":false},)"
                                            R"({"name":"99.ofw","dir":true}]})");
        ASSERT_EQ(QuenthalBootloaderClient_Initialize("HW", nginx.url("/fw").c_str(), nullptr, nullptr, &info, &client),
                  0);
    }
    void TearDown() override
    {
        QuenthalBootloaderClient_Dispose(client);
        // A request still in flight ends (and frees itself) before the run loop goes.
        vt::PassUntil([] { return g_StateMachineWorker.tasks.count == 0; });
        StateMachineWorker_Dispose();
    }
    void Receive(const char* method, const std::vector<uint8_t>& body = {})
    {
        ComMessage m;
        ComMessage_Initialize(&m, ComMessage_Type_NONE, 256);
        ComMessage_SetMethodString(&m, method);
        Buffer_AddBuffer(&m.buffer, body.data(), uint32_t(body.size()));
        QuenthalBootloaderClient_MessageReceived(client, &m, now);
        ComMessage_Dispose(&m);
    }
    // The board's heartbeat as the firmware sends it: its mode, the running
    // version and the pinned target from info, release "develop".
    void Heartbeat()
    {
        std::vector<uint8_t> b = vt::Hex("01 02 03 49 4f 34 00 01 00");
        for (uint32_t v : {info.fwVersion, info.fwTarget})
            for (int shift = 24; shift >= 0; shift -= 8)
                b.push_back(uint8_t(v >> shift));
        for (uint8_t x : vt::Hex("64 65 76 65 6c 6f 70 00"))
            b.push_back(x);
        b[1] = info.mode;
        Receive("Heartbeat", b);
    }
    // One node turn: the client's work and its message, answered by the
    // bootloader fake unless drop says to lose that answer.
    void Turn(int dropProgramAnswer = -1)
    {
        StateMachineWorker_Work(nullptr);
        QuenthalBootloaderClient_Work(client, now);
        ComMessage m;
        ComMessage_Initialize(&m, ComMessage_Type_NONE, 512);
        if (QuenthalBootloaderClient_NextMessage(client, &m, now) == 1) {
            std::string method = m.method.value.text;
            sent.push_back(method);
            EXPECT_EQ(std::string(m.function.value.text), method == "Reboot" ? "" : "QNT-BTL");
            if (method == "Program") {
                uint32_t bits = uint32_t(m.buffer.m_Data[0]) << 24 | m.buffer.m_Data[1] << 16 |
                                m.buffer.m_Data[2] << 8 | m.buffer.m_Data[3];
                float p;
                memcpy(&p, &bits, 4);
                progress.push_back(p);
                EXPECT_EQ(m.buffer.m_DataSize, 4u + 1 + 10);
                if (int(progress.size()) != dropProgramAnswer)
                    Receive("Programmed");
            } else if (method == "Erase") {
                Receive("Erased");
            } else if (method == "Verify") {
                verify = vt::ToHex(m.buffer.m_Data, m.buffer.m_DataSize);
                Receive("Verified");
            }
        }
        ComMessage_Dispose(&m);
        now += 1;
        usleep(200);
    }
    // Turns without the message pull, as while the board is away.
    void WorkUntil(QuenthalBootloaderClient_State state)
    {
        for (int i = 0; i < 20000 && client->state != state; i++, now++) {
            StateMachineWorker_Work(nullptr);
            QuenthalBootloaderClient_Work(client, now);
            usleep(200);
        }
    }
    void RunUntil(QuenthalBootloaderClient_State state, int turns = 20000, int drop = -1)
    {
        for (int i = 0; i < turns && client->state != state; i++)
            Turn(drop);
    }
};

}  // namespace

TEST_F(Update, FromTheListToTheReboot)
{
    Heartbeat();
    EXPECT_EQ(client->state, QBC_Starting);
    RunUntil(QBC_Restarting, 20000, 3);  // the third "Programmed" is lost
    ASSERT_EQ(client->state, QBC_Restarting);
    EXPECT_EQ(client->targetVersion, 12u);
    EXPECT_TRUE(vt::ReadFile(dir / "HW/IO4_v3_stable_develop_12.ofw").size() > 100);
    std::vector<std::string> expected = {"Erase"};
    for (int i = 0; i < 11; i++)
        expected.push_back("Program");
    expected.push_back("Verify");
    expected.push_back("Reboot");
    EXPECT_EQ(sent, expected);
    std::vector<long> percent;
    for (float p : progress)
        percent.push_back(lround(p));
    EXPECT_EQ(percent, (std::vector<long>{0, 10, 20, 20, 30, 40, 50, 60, 70, 80, 90}));  // 20 resent
    EXPECT_EQ(verify, "08004000"
                      "000003e8"
                      "beef");
    EXPECT_EQ(client->programTries, 0u);
    Turn();  // Restarting from here: "Reboot" until the step time ends
    now += 15000;
    Turn();
    EXPECT_EQ(client->state, QBC_Idle);
}

TEST_F(Update, CorruptFileIsFetchedAgainAndStepsTimeOut)
{
    // A damaged local copy of the pinned version: deleted and downloaded again,
    // without the list (gone here, so a client that asks for it fails).
    info.fwTarget = 12;
    ASSERT_EQ(0, unlink((nginx.root() + "/fw/IO4/v3/production/develop/index.html").c_str()));
    mkdir((dir / "HW").c_str(), 0755);
    vt::WriteFile(dir / "HW/IO4_v3_stable_develop_12.ofw", "garbage");
    Heartbeat();
    WorkUntil(QBC_Erase);
    ASSERT_EQ(client->state, QBC_Erase);
    EXPECT_NE(vt::ReadFile(dir / "HW/IO4_v3_stable_develop_12.ofw"), "garbage");

    // A bootloader that never answers "Erased": error 5 after 15 s, then idle.
    QuenthalBootloaderClient_Work(client, now);
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_NONE, 64);
    EXPECT_EQ(QuenthalBootloaderClient_NextMessage(client, &m, now), 1);
    EXPECT_EQ(QuenthalBootloaderClient_NextMessage(client, &m, now + 100), 0);  // resend after 500 ms only
    ComMessage_Dispose(&m);
    QuenthalBootloaderClient_Work(client, now + 1);  // Erasing from here
    QuenthalBootloaderClient_Work(client, now + 15000);
    EXPECT_EQ(client->state, QBC_Erasing);
    QuenthalBootloaderClient_Work(client, now + 15001);
    EXPECT_EQ(client->errorCode, 5u);
    QuenthalBootloaderClient_Work(client, now + 15002);
    QuenthalBootloaderClient_Work(client, now + 15003);
    EXPECT_EQ(client->state, QBC_ERRORWAIT);
    QuenthalBootloaderClient_Work(client, now + 15004);
    QuenthalBootloaderClient_Work(client, now + 30004);
    EXPECT_EQ(client->state, QBC_Idle);

    // Four programming attempts without "Verified": the fifth halts for good.
    client->programTries = 4;
    client->state = QBC_InitProgram;
    QuenthalBootloaderClient_Work(client, now + 40000);
    EXPECT_EQ(client->state, QBC_SPRCHALT);
    Heartbeat();
    EXPECT_EQ(client->state, QBC_SPRCHALT);
}

TEST_F(Update, NothingToInstallHoldsTheNextListBack)
{
    Heartbeat();          // the board runs 6 ...
    info.fwVersion = 12;  // ... no: it already runs the newest
    WorkUntil(QBC_GettingLatest);
    WorkUntil(QBC_Idle);
    EXPECT_EQ(client->state, QBC_Idle);
    EXPECT_EQ(client->targetVersion, 12u);
    EXPECT_GT(client->listHeldUntil, SystemMonotonicMS(nullptr) + 3500000);
    // The next heartbeat within the hour asks for no list.
    info.mode = 2;
    client->state = QBC_Starting;
    QuenthalBootloaderClient_Work(client, now);
    EXPECT_EQ(client->state, QBC_Idle);
    // The bootloader always asks.
    info.mode = 1;
    client->state = QBC_Starting;
    QuenthalBootloaderClient_Work(client, now);
    EXPECT_EQ(client->state, QBC_GetLatest);
}

TEST(UpdateIdle, AnEmptyEndpointKeepsTheClientIdle)
{
    vt::TempDir dir;
    QuenthalBootloader_HWInfo info = {2, 3, "IO4", 1, false, 6, 0, "develop"};
    QuenthalBootloaderClient* client = nullptr;
    ASSERT_EQ(QuenthalBootloaderClient_Initialize("HW", "", nullptr, nullptr, &info, &client), 0);
    client->state = QBC_Starting;
    QuenthalBootloaderClient_Work(client, 1000);
    EXPECT_EQ(client->state, QBC_Idle);
    QuenthalBootloaderClient_Dispose(client);
}

TEST_F(Update, AnAnswerAfterDisposeFindsTheClientGone)
{
    Heartbeat();
    WorkUntil(QBC_GettingLatest);
    ASSERT_EQ(client->state, QBC_GettingLatest);
    QuenthalBootloaderClient_Dispose(client);
    client = nullptr;
    for (int i = 0; i < 20000 && g_StateMachineWorker.tasks.count > 0; i++) {
        StateMachineWorker_Work(nullptr);
        usleep(100);
    }
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 0u);
}
