// The file publishing client: the "req" bytes as they leave for the cloud,
// the reply table, the upload URL, the queue's limits and the idle lifecycle
// on the fake clock; and end to end through the Python file service behind
// the fake central server, over real TCP and TLS, to a URL curl fetches.
#include <gtest/gtest.h>

#include <jansson.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/JSON/JSON.h"
#include "Libs/MD5.h"
#include "Libs/SystemTime.h"
#include "com/Auth_Client.h"
#include "com/CloudClient.h"
#include "com/vOduSession.h"
#include "com/wBus.h"
#include "core/StateMachineWorker.h"
#include "net/SimpleHTTPClient.h"
#include "services/fishClient.h"
#include "support/CloudIface.h"
#include "support/SessionPair.h"
#include "support/Shell.h"
#include "support/Support.h"
#include "support/TestCA.h"
#include "support/Values.h"

using vt::Parsed;

namespace {

using Pulled = vt::CloudPulled;

const char kDeviceText[] = "50469327-0000-4000-8000-a1b2c3d4e5f6";
// The same UUID as kDeviceText in the text form Parsed turns into a ComValue. The two must stay
// equal, because the end-to-end tests seed keys and expect URLs under kDeviceText while the cloud
// client is started with this one.
const char kDevice[] = "UUID(50469327-0000-4000-8000-a1b2c3d4e5f6)";
const char kService[] = "53455256-0000-0000-0000-464953480a01";

std::string Md5Hex(const std::string& text) { return MD5_HashToString(text.data(), int(text.size())); }

std::string HexOf(const std::string& text) { return vt::ToHex(text.data(), text.size()); }

// Extends an empty file with truncate, so a size around the 10 MiB limit is reached without
// writing any content. The ASSERT leaves this helper alone; the calling test carries on after a
// failure.
void WriteSparse(const std::string& path, off_t size)
{
    vt::WriteFile(path, "");
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// The client on the idle uplink (no central host), its session taken as
// encrypted, the scheduler's tasks worked by hand on the fake clock.
struct FishFixture : testing::Test {
    // Tests reach files both by bare relative name and through dir, and the two name the same
    // file.
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::CaptureStdout out;
    // Grows for the whole test and is not cleared between passes, so counts taken from it are
    // totals since the start.
    std::vector<Pulled> seen;

    // The worker and the bus come first, then the cloud client, then the file client, which takes
    // its session from it. EXPECT is used because gtest's ASSERT macros cannot return from a
    // constructor.
    FishFixture()
    {
        StateMachineWorker_Initialize();
        wBusHandler_Initialize();
        ComValue device = Parsed(kDevice);
        EXPECT_EQ(CloudClient_InitializeGlobal("", CloudClient_PORT, &device), 0);
        EXPECT_EQ(fishClient_Initialize(), 0);
        EXPECT_NE(g_FishClient->session, nullptr);
        // With no central host there is no peer to complete a handshake, so the state is set by
        // hand to let requests go out.
        g_FishClient->session->session->encryptionState = vOduSession_EncryptionState_Established;
    }
    // Takes things down in the reverse order of the constructor. One test has already called
    // fishClient_Dispose by this point, so the call has to work a second time with g_FishClient
    // null.
    ~FishFixture() override
    {
        fishClient_Dispose();
        CloudClient_DisposeGlobal();
        wBusHandler_Dispose();
        StateMachineWorker_Dispose();
        if (HasFailure())
            fprintf(stderr, "%s", out.Take().c_str());
    }
    uint64_t now() const { return clock.Monotonic(); }
    // One scheduler round at the current fake time. The file client runs before the cloud client,
    // the bus and the pull, so a request it makes shows up in seen within the same pass.
    void Pass()
    {
        if (g_FishClient)
            fishClient_Work(g_FishClient->task, now());
        CloudClient_Work(g_CloudClient->task, now());
        wBusHandler_Work(now());
        vt::PullCloud(g_CloudClient->iface, now(), seen);
    }
    // Moves the clock before each pass, so the first pass already sees a later time. Run(100)
    // makes ten passes, at 10 to 100 ms; a length that is no multiple of step is rounded up to a
    // whole step.
    void Run(uint64_t ms, uint64_t step = 10)
    {
        for (uint64_t t = 0; t < ms; t += step) {
            clock.Advance(step);
            Pass();
        }
    }
    // Returns copies of the "req" entries in order of arrival. Repeated tries of an unanswered
    // request count separately.
    std::vector<Pulled> Requests()
    {
        std::vector<Pulled> r;
        for (const Pulled& p : seen)
            if (p.method == "req")
                r.push_back(p);
        return r;
    }
    // Reuses the header of the pulled request so that the reply is matched to it. The file client
    // acts on it in a later pass, so callers follow this with Run.
    void Answer(const Pulled& request, const std::string& hex)
    {
        vt::AnswerCloud(g_CloudClient->iface, request.header, hex, now());
    }
};

// Both keys are 16 bytes written as 32 hex digits. They differ, so a read key returned in place of
// the write key would be noticed.
const std::string kRead = "00112233445566778899aabbccddeeff";
const std::string kWrite = "ffeeddccbbaa99887766554433221100";

TEST_F(FishFixture, RequestBytesThenCodeOneIsDoneWithTheReadURL)
{
    vt::WriteFile("page.json", "hello");
    fishClientFile* handle = nullptr;
    ASSERT_EQ(fishClient_OpenFile("page.json", &handle), 0);
    ASSERT_NE(handle, nullptr);
    Run(100);
    auto reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    // version 1 | size BE32 | MD5 type 1 | digest | path NUL
    EXPECT_EQ(reqs[0].body, "01"
                            "00000005"
                            "01" +
                                Md5Hex("hello") + HexOf("page.json") + "00");
    EXPECT_EQ(fishClientFile_GetState(handle), fishClientFile_State_SendRequested);
    const std::string url = "https://files.test:443/c/" + Md5Hex("hello");
    // The reply is version 01, code 01, the URL with its closing NUL, then the read key. Code 1
    // carries no write key, as there is nothing to upload.
    Answer(reqs[0], "0101" + HexOf(url) + "00" + kRead);
    Run(50);
    EXPECT_EQ(fishClientFile_GetState(handle), fishClientFile_State_Done);
    EXPECT_EQ(std::string(fishClientFile_GetURL(handle, 0)), url + "?key=" + kRead);
    EXPECT_EQ(Requests().size(), 1u);  // nothing asked again, nothing uploaded
    fishClient_CloseFile(&handle);
    EXPECT_EQ(handle, nullptr);
}

// Feeds replies straight into the request callback and checks the state each leaves. No pass runs
// in between, so the state read is the callback's own and not a later step such as Done.
TEST_F(FishFixture, ReplyTable)
{
    const std::string url = "https://h:443/a/b";
    const std::string u = HexOf(url) + "00";
    struct Row {
        const char* name;
        std::string reply;
        fishClientFile_State state;
    } rows[] = {
        {"code 1", "0101" + u + kRead, fishClientFile_State_SendNotNeeded},
        {"code 0", "0100" + u + kRead + kWrite, fishClientFile_State_SendAccepted},
        {"empty", "", fishClientFile_State_Failed},
        {"version 2", "0201" + u + kRead, fishClientFile_State_Failed},
        {"version only", "01", fishClientFile_State_Failed},
        {"code -3", "01fd", fishClientFile_State_Failed},
        {"code 2", "0102" + u + kRead, fishClientFile_State_Failed},
        {"no URL", "0100", fishClientFile_State_Failed},
        {"URL without its NUL", "0101" + HexOf(url), fishClientFile_State_Failed},
        {"no read key", "0101" + u, fishClientFile_State_Failed},
        {"read key cut", "0101" + u + kRead.substr(0, 30), fishClientFile_State_Failed},
        {"no write key", "0100" + u + kRead, fishClientFile_State_Failed},
        {"write key cut", "0100" + u + kRead + kWrite.substr(0, 30), fishClientFile_State_Failed},
        {"URL of 1023", "0101" + HexOf("h://" + std::string(1019, 'a')) + "00" + kRead,
         fishClientFile_State_SendNotNeeded},
        {"URL of 1024", "0101" + HexOf("h://" + std::string(1020, 'a')) + "00" + kRead, fishClientFile_State_Failed},
    };
    fishClientFile* f = nullptr;
    // Opening with a null path still gives a record, which is enough here because the callback is
    // called directly.
    ASSERT_EQ(fishClient_OpenFile(nullptr, &f), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One record serves every row, so the state of the row before has to be overwritten or it
        // could pass for this row's result.
        f->state = fishClientFile_State_SendRequested;
        ComMessage reply;
        ComMessage_Clear(&reply);
        auto bytes = vt::Hex(row.reply);
        Buffer_Set(&reply.buffer, bytes.data(), uint32_t(bytes.size() + 1));
        // Moves the write position past the reply's bytes, so that they count as its content and a
        // cut field ends where the row ends.
        Buffer_ForwardWrite(&reply.buffer, uint32_t(bytes.size()));
        // The return value is 1 for a malformed reply too; the verdict is in the state alone.
        EXPECT_EQ(fishClientFile_req_callback(f, ComMessage_Event_RESPONSE, nullptr, &reply, now()), 1);
        EXPECT_EQ(f->state, row.state);
        if (row.state == fishClientFile_State_SendNotNeeded)
            EXPECT_EQ(vt::ToHex(f->readKey, 16), kRead);
        if (row.state == fishClientFile_State_SendAccepted) {
            // The second argument picks the key: 1 gives the URL with the write key, 0 the one
            // with the read key.
            EXPECT_EQ(std::string(fishClientFile_GetURL(f, 1)), url + "?key=" + kWrite);
            EXPECT_EQ(std::string(fishClientFile_GetURL(f, 0)), url + "?key=" + kRead);
        }
    }
    // These events come without a message, so the callback must settle the state before it looks
    // at the reply. Unlike a response, they return 0.
    for (auto [event, state] : {std::pair{ComMessage_Event_TIMEOUT, fishClientFile_State_SendTimeout},
                                std::pair{ComMessage_Event_ERROR, fishClientFile_State_Error}}) {
        f->state = fishClientFile_State_SendRequested;
        EXPECT_EQ(fishClientFile_req_callback(f, event, nullptr, nullptr, now()), 0);
        EXPECT_EQ(f->state, state);
    }
    fishClient_CloseFile(&f);
}

TEST_F(FishFixture, RefusalWaitsFiveSecondsThenAsksAgainAndATimeoutAsksAtOnce)
{
    vt::WriteFile("a.bin", "abc");
    fishClientFile* f = nullptr;
    ASSERT_EQ(fishClient_OpenFile("a.bin", &f), 0);
    Run(50);
    ASSERT_EQ(Requests().size(), 1u);
    Answer(Requests()[0], "01fd");  // -3
    // Stops short of the five seconds, with the record parked in Restart and no second request;
    // the 200 ms that follow cross the deadline.
    Run(4900);
    EXPECT_EQ(Requests().size(), 1u);
    EXPECT_EQ(f->state, fishClientFile_State_Restart);
    Run(200);
    ASSERT_EQ(Requests().size(), 2u);
    EXPECT_NE(out.Take().find("Failed to request a fishTransfer! Server returned errorcode: -3"), std::string::npos);
    Run(4000 + 100);                   // no answer: 4 tries over 4000 ms, then a new request at once
    // Two tries were already counted above: 2, plus three more tries of the second request, plus
    // the first of the third, makes 6.
    EXPECT_EQ(Requests().size(), 6u);  // the four tries of the second and the first of the third
    fishClient_CloseFile(&f);
}

// The upload URL keeps scheme, host, port and path, drops any query or fragment, and ends in the
// key as lower-case hex. A missing https port is written out as 443. With plain set, https on 443
// becomes http with no port.
TEST(fishClientUploadURL, SchemeHostPortAndPathOfTheServiceURL)
{
    uint8_t key[16];
    auto bytes = vt::Hex(kWrite);
    memcpy(key, bytes.data(), 16);
    struct Row {
        const char* url;
        uint8_t plain;
        const char* expected;  // NULL: refused
    } rows[] = {
        {"https://h:443/a/b", 0, "https://h:443/a/b?key="},
        {"https://h:443/a/b", 1, "http://h/a/b?key="},
        {"http://127.0.0.1:8080/c/d?x=1#f", 0, "http://127.0.0.1:8080/c/d?key="},
        {"https://files.test/c/d", 0, "https://files.test:443/c/d?key="},
        {"ftp://h:21/a", 0, nullptr},
        {"https:///a/b", 0, nullptr},
        {"not a url at all", 0, nullptr},
        {"", 0, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        // Far larger than any row needs, so that a refusal in the table comes from the URL and not
        // from lack of room.
        char out[256];
        const int r = fishClientFile_UploadURL(row.url, key, row.plain, out, sizeof out);
        if (!row.expected) {
            EXPECT_EQ(r, -1);
            continue;
        }
        ASSERT_EQ(r, 0);
        EXPECT_EQ(std::string(out), std::string(row.expected) + kWrite);
    }
    // The full result would be 17 characters of URL, 5 of "?key=" and 32 of key, 54 plus the NUL.
    // It does not fit in 20 bytes and is refused rather than cut short.
    char small[20];
    EXPECT_EQ(fishClientFile_UploadURL("https://h:443/a/b", key, 0, small, sizeof small), -1);
}

TEST_F(FishFixture, UploadThatCannotStartFailsAndRetries)
{
    vt::WriteFile("a.bin", "abc");
    fishClientFile* f = nullptr;
    ASSERT_EQ(fishClient_OpenFile("a.bin", &f), 0);
    // Jumps past the request as if code 0 had been received, so the next pass tries to start the
    // upload.
    f->state = fishClientFile_State_SendAccepted;
    wString_Set(&f->url, "http://127.0.0.1:9/a b");  // a space breaks the request line: never started
    // A single pass, to catch Failed before the next pass turns it into Restart and sets retryAt.
    Run(10);
    EXPECT_EQ(f->state, fishClientFile_State_Failed);
    Run(10);
    EXPECT_EQ(f->state, fishClientFile_State_Restart);
    EXPECT_NE(f->retryAt, 0u);
    EXPECT_EQ(f->upload, nullptr);
    f->state = fishClientFile_State_SendAccepted;
    // This URL cannot even be taken apart, whereas the first one could and failed later, at the
    // request. Both ways must end in Restart, here after two passes.
    wString_Set(&f->url, "no url");
    f->retryAt = 0;
    Run(20);
    EXPECT_EQ(f->state, fishClientFile_State_Restart);
    fishClient_CloseFile(&f);
}

// The limit is inclusive: a file of exactly FISHCLIENT_MAX_FILE_SIZE opens, one byte more is
// refused and leaves neither a handle nor a record. The queue takes eleven records, and the
// twelfth path is refused.
TEST_F(FishFixture, SizeLimitAndQueueOfEleven)
{
    WriteSparse("max.bin", FISHCLIENT_MAX_FILE_SIZE);
    WriteSparse("over.bin", FISHCLIENT_MAX_FILE_SIZE + 1);
    fishClientFile* handles[12] = {};
    EXPECT_EQ(fishClient_OpenFile("over.bin", &handles[0]), -1);
    EXPECT_EQ(handles[0], nullptr);
    EXPECT_EQ(g_FishClient->files.count, 0);
    ASSERT_EQ(fishClient_OpenFile("max.bin", &handles[0]), 0);
    // None of these files exist, yet each open succeeds and takes a place in the queue. A missing
    // file shows up as the state NoLocalFile, and as -2 from fishClientFile_Send.
    for (int i = 1; i < 11; i++)
        ASSERT_EQ(fishClient_OpenFile(("f" + std::to_string(i)).c_str(), &handles[i]), 0);
    EXPECT_EQ(g_FishClient->files.count, 11);
    EXPECT_EQ(fishClient_OpenFile("f12", &handles[11]), -1);
    EXPECT_EQ(g_FishClient->files.count, 11);
    fishClientFile* again = nullptr;
    // A path already in the queue gets the same record with one more handle, so it opens even
    // while the queue is full and the count stays at 11.
    ASSERT_EQ(fishClient_OpenFile("f3", &again), 0);
    EXPECT_EQ(again, handles[3]);
    EXPECT_EQ(again->handles.count, 2);
    EXPECT_EQ(fishClientFile_GetState(handles[3]), fishClientFile_State_NoLocalFile);
    EXPECT_EQ(fishClientFile_Send(handles[3]), -2);
    fishClient_CloseFile(&again);
    // The reference lets fishClient_CloseFile clear the array slot itself. Slot 11 was refused, so
    // a handle that was never filled is closed as well.
    for (auto*& h : handles)
        fishClient_CloseFile(&h);
}

TEST_F(FishFixture, DigestIsTakenInSlicesAndAFileThatGrewPastTheLimitIsAnError)
{
    // Three full slices and five bytes over, so the digest needs a fourth, short read before the
    // request can go out.
    std::string content(3 * FISHCLIENT_HASH_SLICE + 5, 'x');
    for (size_t i = 0; i < content.size(); i++)
        content[i] = char(i * 7);
    vt::WriteFile("big.bin", content);
    fishClientFile* f = nullptr;
    ASSERT_EQ(fishClient_OpenFile("big.bin", &f), 0);
    for (int pass = 0; pass < 3; pass++) {  // one slice a pass
        Pass();
        EXPECT_EQ(Requests().size(), 0u) << pass;
    }
    Pass();  // the last five bytes, and the request
    ASSERT_EQ(Requests().size(), 1u);
    // Eight hex digits for the 32-bit big-endian size, plus the NUL.
    char size[9];
    snprintf(size, sizeof size, "%08zx", content.size());
    // 44 hex digits cover version (2), size (8), digest type (2) and MD5 (32); the path behind
    // them is left out.
    EXPECT_EQ(Requests()[0].body.substr(0, 44), std::string("01") + size + "01" + Md5Hex(content));

    // Grown past 10 MiB after it was opened: refused at the next send.
    WriteSparse("big.bin", FISHCLIENT_MAX_FILE_SIZE + 1);
    // Stands in for an answered request, so that the file can be sent again.
    f->state = fishClientFile_State_Done;
    ASSERT_EQ(fishClientFile_Send(f), 0);
    // The size has to be checked again during the send, since the one measured at opening is out
    // of date. The cap of 200 passes keeps the test from hanging if the state never leaves Send.
    for (int pass = 0; pass < 200 && f->state == fishClientFile_State_Send; pass++)
        Pass();
    EXPECT_EQ(f->state, fishClientFile_State_Error);
    EXPECT_EQ(Requests().size(), 1u);
    fishClient_CloseFile(&f);
}

// Measuring and digesting must open the file for reading only; a mode that also asks for writing
// would fail here. The test is skipped where the attribute cannot be set.
TEST_F(FishFixture, ReadOnlyFileIsMeasuredAndDigested)
{
    vt::WriteFile("ro.bin", "read only");
    // Immutable: not even root opens it for writing.
    if (system(("chattr +i " + (dir / "ro.bin") + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "chattr +i not available here";
    // Confirms that the attribute took effect, as otherwise the checks below would prove nothing.
    FILE* rw = fopen("ro.bin", "r+b");
    EXPECT_EQ(rw, nullptr);
    if (rw)
        fclose(rw);
    EXPECT_EQ(File_Size("ro.bin"), 9);
    fishClientFile* f = nullptr;
    ASSERT_EQ(fishClient_OpenFile("ro.bin", &f), 0);
    EXPECT_EQ(f->size, 9);
    Run(50);
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].body.substr(0, 44), "01"
                                                "00000009"
                                                "01" +
                                                    Md5Hex("read only"));
    fishClient_CloseFile(&f);
    // An immutable file cannot be deleted, so the attribute has to go before the temporary
    // directory is removed.
    EXPECT_EQ(system(("chattr -i " + (dir / "ro.bin")).c_str()), 0);
}

TEST_F(FishFixture, IdleRecordsGoAfterTenSecondsButNotDuringAnUpload)
{
    fishClientFile* a = nullptr;
    fishClientFile* b = nullptr;
    ASSERT_EQ(fishClient_OpenFile("a", &a), 0);
    ASSERT_EQ(fishClient_OpenFile("b", &b), 0);
    // Closing b clears the variable but leaves the record in the queue, so a second pointer is
    // kept to go on driving it.
    fishClientFile* recordB = b;
    Pass();  // arms both deadlines
    fishClient_CloseFile(&a);
    b->state = fishClientFile_State_Sending;  // as an upload under way
    fishClient_CloseFile(&b);
    // Both deadlines lie ten seconds after the pass above. 9900 ms stays short of them and the
    // next 200 ms go past.
    Run(9900);
    EXPECT_EQ(g_FishClient->files.count, 2);
    Run(200);
    EXPECT_EQ(g_FishClient->files.count, 1);  // a went
    // Here 1 means that the path is no longer in the queue.
    EXPECT_EQ(fishClient_GetFile("a", nullptr), 1);
    Run(30000);
    EXPECT_EQ(g_FishClient->files.count, 1);  // pushed 10 s at a time
    EXPECT_NE(out.Take().find("Pushed fishFile timeout 10 seconds forward!"), std::string::npos);
    // Reports the upload's end by hand. The callback sets the progress at once, while the state
    // reaches Done in the next pass.
    fishClientFile_UPLOAD_Callback(recordB, SimpleHTTPClient_Event_Done, nullptr);
    EXPECT_EQ(recordB->progress, 100.0f);
    Pass();
    EXPECT_EQ(recordB->state, fishClientFile_State_Done);
    // Longer than one full postponement, so the deadline passes whenever it was last pushed. The
    // record is released on the way, so recordB must not be read after this.
    Run(10100);
    EXPECT_EQ(g_FishClient->files.count, 0);
}

// Dispose clears a, a2 and b without being given them, so the records hold the addresses of the
// callers' variables. A handle variable therefore has to stay in place for as long as it is open.
TEST_F(FishFixture, DisposeFreesRecordsAndClearsEveryHandle)
{
    fishClientFile *a = nullptr, *a2 = nullptr, *b = nullptr;
    ASSERT_EQ(fishClient_OpenFile("a", &a), 0);
    ASSERT_EQ(fishClient_OpenFile("a", &a2), 0);
    ASSERT_EQ(fishClient_OpenFile("b", &b), 0);
    fishClient_Dispose();
    EXPECT_EQ(g_FishClient, nullptr);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(a2, nullptr);
    EXPECT_EQ(b, nullptr);
}

// Works without the fixture, whose constructor would start the cloud client first. The file client
// must start without it and pick up network and session in a later work call.
TEST(fishClientStart, RetriedUntilTheCloudClientExists)
{
    vt::TempDir dir;
    vt::FakeClock clock;
    vt::CaptureStdout quiet;
    StateMachineWorker_Initialize();
    wBusHandler_Initialize();
    ASSERT_EQ(fishClient_Initialize(), 0);  // first use before the cloud client: no network yet
    EXPECT_EQ(g_FishClient->network, nullptr);
    ComValue device = Parsed(kDevice);
    ASSERT_EQ(CloudClient_InitializeGlobal("", CloudClient_PORT, &device), 0);
    fishClient_Work(g_FishClient->task, clock.Monotonic());
    ASSERT_NE(g_FishClient->network, nullptr);
    EXPECT_NE(g_FishClient->session, nullptr);
    fishClient_Dispose();
    CloudClient_DisposeGlobal();
    wBusHandler_Dispose();
    StateMachineWorker_Dispose();
}

TEST(fishClientJSON, ALoggedRequestReleasesItsTextThroughTheTrackedAllocator)
{
    vt::TrackedJSON tracked;
    vt::CaptureStdout out;
    json_t* params = json_pack("{s:i}", "a", 1);
    ComMessage m;
    ComMessage_Clear(&m);
    ComMessage_SetMethodString(&m, "Notify");
    // Taken after params is built, so the loop is measured against a level that already includes
    // it.
    const int64_t live = vt::TrackedJSON::Live();
    const uint32_t unmatched = vt::TrackedJSON::Unmatched();
    json_t* data = nullptr;
    // Twenty calls, so that text left behind by each call would add up in the count.
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(fishClient_JSONMessageReceived(nullptr, &m, params, &data, 0), 0);
    EXPECT_EQ(vt::TrackedJSON::Live(), live);
    EXPECT_EQ(vt::TrackedJSON::Unmatched(), unmatched);
    EXPECT_EQ(data, nullptr);
    EXPECT_NE(out.Take().find("fishClient_JSONMessageReceived(Notify): {\"a\":1}\r\n"), std::string::npos);
    // Created under tracked, so it is released while tracked is still in scope.
    json_decref(params);
}

// ---- End to end: the Python file service behind the fake central server -----------

const std::string kFish = std::string(VORN_SOURCE_DIR) + "/tests/support/fish_service.py";

// Exports the private or public half, as type says, to a file that is handed to the Python
// service.
void WriteDER(ComKey* key, int type, const std::string& path)
{
    uint8_t der[2048];
    uint32_t length = 0;
    ASSERT_EQ(ComKey_ToBytes(key, type, der, sizeof der, &length), 0);
    vt::WriteFile(path, std::string(reinterpret_cast<char*>(der), length));
}

// Runs on real time and real sockets, with the scheduler's own worker driving the clients. service
// is declared last and so destroyed first, while dir still exists.
struct FishEndToEnd : testing::Test {
    vt::TempDir dir;
    vt::CaptureStdout out;
    uint16_t central = vt::FreePort(), web = 0;
    std::unique_ptr<vt::Peer> service;

    FishEndToEnd()
    {
        // The worker's own sleep is turned off; RunUntil sets the pace instead.
        StateMachineWorker_SetSleepFunction([](uint32_t) {});
        StateMachineWorker_Initialize();
        wBusHandler_Initialize();
        vt::SeedKeyPair(kDeviceText);
        vt::SeedKeyPair(kService);
        ComPrivateKey* priv = nullptr;
        ComPublicKey* pub = nullptr;
        ComPrivateKey_InitializePtr(kService, &priv);
        ComPublicKey_InitializePtr(kDeviceText, &pub);
        // The service gets its own private key and the device's public key. This has to come
        // before the private key file is removed below.
        WriteDER(ComPrivateKey_SoftUnlock(priv, nullptr), COMKEY_PRIVATE, "service.der");
        WriteDER(ComPublicKey_GetKey(pub), COMKEY_PUBLIC, "device.der");
        ComPrivateKey_DisposePtr(&priv);
        ComPublicKey_DisposePtr(&pub);
        std::filesystem::remove(std::string("certs/") + kService + ".private");  // only its public key is ours
        EXPECT_EQ(Auth_Client_InitializeGlobal(), 0);
    }
    ~FishEndToEnd() override
    {
        RunUntil([] { return false; }, 100);  // finished HTTP clients release themselves on their next pass
        fishClient_Dispose();
        Auth_Client_DisposeGlobal();
        CloudClient_DisposeGlobal();
        wBusHandler_Dispose();
        StateMachineWorker_Dispose();
        StateMachineWorker_SetSleepFunction(nullptr);
        // These settings are process-wide and would carry over into tests that run later.
        g_SimpleHTTPClient_Settings.ca_bundle[0] = 0;
        g_fishClient_Settings.plainHttpUpload = 0;
        if (HasFailure())
            fprintf(stderr, "%s\n--- service log ---\n%s", out.Take().c_str(), vt::ReadFile(dir / "log").c_str());
    }
    // Starts the service with the given scheme for its file server, and waits for both ports
    // before the cloud client is started, so that its first connection finds a listener.
    void Start(const char* scheme)
    {
        web = vt::FreePort();
        const vt::TestCA& ca = vt::TestCA::Shared();
        ASSERT_TRUE(ca.ok);
        snprintf(g_SimpleHTTPClient_Settings.ca_bundle, sizeof g_SimpleHTTPClient_Settings.ca_bundle, "%s",
                 ca.ca.cert.c_str());
        std::filesystem::create_directory(dir / "served");
        service = std::make_unique<vt::Peer>(std::vector<std::string>{
            "/usr/bin/python3", kFish, std::to_string(central), dir / "control", dir / "log", dir / "served",
            std::to_string(web), scheme, ca.server.cert, ca.server.key, "service.der", "device.der"});
        ASSERT_TRUE(vt::WaitForPort(central));
        ASSERT_TRUE(vt::WaitForPort(web));
        ComValue device = Parsed(kDevice);
        ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", central, &device), 0);
    }
    // Appends one line; the stream closes on return, which writes the line out for the service to
    // read.
    void Command(const std::string& line)
    {
        std::ofstream f(dir / "control", std::ios::app);
        f << line << "\n";
    }
    // Works the scheduler until done holds or ms of real time have passed, and returns whether it
    // held. done is tested after each pass, and the short sleep avoids spinning at full speed.
    template <class F>
    bool RunUntil(F done, int ms = 15000)
    {
        for (uint64_t end = SystemMonotonicMS(nullptr) + uint64_t(ms); SystemMonotonicMS(nullptr) < end;) {
            const uint64_t now = SystemMonotonicMS(nullptr);
            StateMachineWorker_Work(&now);
            if (done())
                return true;
            usleep(500);
        }
        return false;
    }
    // The log entries are references owned by the caller, so each is released; after that just the
    // vector's length is used.
    size_t Count(const char* what)
    {
        auto lines = vt::LogLines(dir / "log", what);
        for (json_t* j : lines)
            json_decref(j);
        return lines.size();
    }
    // The URL is quoted because its "?" is special to the shell, and the test CA is passed so that
    // curl accepts the service's certificate.
    std::string Curl(const std::string& url)
    {
        return vt::Sh("curl -s --max-time 5 --cacert " + vt::TestCA::Shared().ca.cert + " '" + url + "'");
    }
};

TEST_F(FishEndToEnd, PublishesOverTheEncryptedSessionAndHTTPSToAURLCurlFetches)
{
    Start("https");
    const std::string content = "{\"page\": \"one\"}\n";
    vt::WriteFile("page.json", content);
    fishClientFile* f = nullptr;
    ASSERT_EQ(fishClient_OpenFile("page.json", &f), 0);
    ASSERT_TRUE(RunUntil([&] { return f->state == fishClientFile_State_Done; })) << fishClientFile_State_PRI[f->state];
    EXPECT_EQ(f->progress, 100.0f);

    auto reqs = vt::LogLines(dir / "log", "req");
    ASSERT_EQ(reqs.size(), 1u);
    // The content is 16 bytes long, hence 00000010 in hex.
    EXPECT_STREQ(JSON_getString(reqs[0], "body", ""), ("01"
                                                       "00000010"
                                                       "01" +
                                                       Md5Hex(content) + HexOf("page.json") + "00")
                                                          .c_str());
    // Copied into a string, because the text belongs to the JSON object released just below.
    const std::string url = JSON_getString(reqs[0], "url", "");
    EXPECT_EQ(url, "https://localhost:" + std::to_string(web) + "/" + kDeviceText + "/" + Md5Hex(content));
    for (json_t* j : reqs)
        json_decref(j);
    auto puts = vt::LogLines(dir / "log", "put");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_TRUE(json_is_true(json_object_get(puts[0], "ok")));
    const std::string writeKey = JSON_getString(puts[0], "query_key", "");
    EXPECT_EQ(writeKey, vt::ToHex(f->writeKey, 16));
    json_decref(puts[0]);

    const std::string readURL = fishClientFile_GetURL(f, 0);
    EXPECT_EQ(readURL, url + "?key=" + vt::ToHex(f->readKey, 16));
    EXPECT_EQ(Curl(readURL), content);
    EXPECT_EQ(Curl(url + "?key=" + writeKey), "bad key");     // the write key reads nothing
    EXPECT_EQ(out.Take().find(writeKey), std::string::npos);  // and is never logged

    // Published again unchanged: the service holds it (code 1), no second upload.
    ASSERT_EQ(fishClientFile_Send(f), 0);
    // fishClientFile_Send moves the state away from Done, so this waits for the second round and
    // is not satisfied by the first.
    ASSERT_TRUE(RunUntil([&] { return f->state == fishClientFile_State_Done; }));
    EXPECT_EQ(Count("req"), 2u);
    EXPECT_EQ(Count("put"), 1u);
    fishClient_CloseFile(&f);
}

TEST_F(FishEndToEnd, ARefusedRequestIsAskedAgainFiveSecondsLater)
{
    Start("http");
    Command("fish code -3");
    vt::WriteFile("a.txt", "abc");
    fishClientFile* f = nullptr;
    ASSERT_EQ(fishClient_OpenFile("a.txt", &f), 0);
    // Waits for Restart as well as the logged request, so the refusal has arrived before the
    // service is switched back to normal.
    ASSERT_TRUE(RunUntil([&] { return Count("req") >= 1 && f->state == fishClientFile_State_Restart; }));
    Command("fish normal");
    // The limit has to cover the five-second wait before the second request as well as the upload
    // itself.
    ASSERT_TRUE(RunUntil([&] { return f->state == fishClientFile_State_Done; }, 15000));
    EXPECT_EQ(Count("req"), 2u);
    EXPECT_EQ(Curl(fishClientFile_GetURL(f, 0)), "abc");
    fishClient_CloseFile(&f);
}

}  // namespace
