// The remote file-system service measured side by side with the system's own
// tools: "write" then "read" of a file as large as one message carries,
// through a signed and encrypted session between two stacks of ours on the
// loopback cloud (work functions back to back, no scheduler pacing), against
// `cp` of the same file; and the "dir" listing with its digest of a
// 10,000-entry folder against `ls -f` of it piped into `md5sum`.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Libs/Buffer.h"
#include "Libs/MD5.h"
#include "Ratio.h"
#include "com/CloudClient.h"
#include "com/vOduSegment.h"
#include "core/StateMachineWorker.h"
#include "services/vOduFilesystem_Server.h"
#include "support/LoopbackCloud.h"
#include "support/ServiceHost.h"

// One Host, built on first use, holds both stacks, the file service and the client session, and
// its constructor also fills the "big" folder that both listing benchmarks read. Transfers go
// through Ask, which sends one request and then turns the two stacks by hand until the reply
// callback has filled in a body. The listing benchmark calls the server's listing function
// directly, with no session in between. The baselines start child processes through Spawn, and the
// ratios at the end pair the two sides by benchmark name.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Host {
    vt::LoopbackCloud cloud;  // a: the user, b: the service host
    CloudClientNetwork net{};
    vOduFilesystem_Server server{};
    vOduSession* client = nullptr;
    std::vector<uint8_t> content;
    std::string root;

    Host()
    {
        vb::Quiet quiet;
        StateMachineWorker_Initialize();
        net.initialized = 1;
        // The network record borrows side b's device, so the server set up below answers on the
        // host side of the loopback.
        net.device = cloud.b.device;
        LinkedList_Initialize(&net.sessions);
        // Set before the server is initialized and cleared only after it is disposed, so the
        // global is valid for the server's whole life.
        g_CloudNetwork = &net;
        vOduFilesystem_Server_Initialize(&server, nullptr, "vfs", "vfs/home", 1);
        client = cloud.a.Open("STRING(Global)", nullptr, (std::string("UUID(") + vt::kSideB + ")").c_str());
        vOduSession_Encrypt(client);
        // Gives both stacks time to exchange the messages that set up encryption. The outcome is
        // not checked here but asked later through Ready.
        cloud.Run(3000);
        root = std::string("vfs/home/") + vt::kSideA;
        // The 64 bytes held back leave room for the fields around the content: the write request
        // puts 16 bytes before it, and the read reply 25.
        content = vb::Pattern(g_vOduSegment_Limits.maxTotal - 64);
        // The path is relative, so the listing code and the child processes find the folder only
        // while the working directory stays the same.
        fs::create_directories("big");
        for (int i = 0; i < 10000; ++i)
            vt::WriteFile("big/entry-" + std::to_string(i), "");
    }
    ~Host()
    {
        vb::Quiet quiet;
        // The server goes first, while the global network and its session list still exist.
        vOduFilesystem_Server_Dispose(&server);
        g_CloudNetwork = nullptr;
        LinkedList_Dispose(&net.sessions);
        cloud.a.Work(cloud.now());
        StateMachineWorker_Dispose();
    }
    bool Ready() const { return client->encryptionState == vOduSession_EncryptionState_Established; }

    // Returns the reply body, or nullopt when the message cannot be created or sent, or when no
    // reply has come by the end of the loop.
    std::optional<std::vector<uint8_t>> Ask(const char* method, const std::vector<uint8_t>& body)
    {
        vb::Quiet quiet;
        ComMessage* m = nullptr;
        if (vOduSession_CreateMessage(client, nullptr, ComMessage_Type_Request, method, -64, &m) != 0)
            return std::nullopt;
        Buffer_AddBuffer(&m->buffer, body.data(), uint32_t(body.size()));
        vt::ReplyBody answer;
        if (vOduSession_SendMessage(client, m, 60000, 0, vt::ReplyBody::Callback, &answer) != 0)
            return std::nullopt;
        // Time is the loopback's own clock, moved one step per turn, so nothing really waits. The
        // bound on the turns ends the loop if a reply never comes.
        for (int i = 0; i < 2000000 && !answer.body; ++i) {
            cloud.clock.Advance(1);
            cloud.a.Work(cloud.now());
            cloud.b.Work(cloud.now());
        }
        // The callback was given the address of a local variable, so it must be removed before
        // returning, or a late reply would write to a dead stack frame.
        vOduSession_RemoveCallbacks(client, &answer);
        return answer.body;
    }
};

Host* s_Host;
Host& Get()
{
    // Callers fetch the host before their timing loop, which keeps the costly setup out of the
    // results. The atexit handler runs the destructor at normal exit.
    if (!s_Host) {
        s_Host = new Host;
        atexit([] { delete s_Host; });
    }
    return *s_Host;
}

// Returns the child's exit code, or -1 if it could not be started or was ended by a signal. The
// first argument must be a path, as posix_spawn does not search PATH.
int Spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The argument array must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_WriteThenRead(benchmark::State& state)
{
    Host& h = Get();
    if (!h.Ready()) {
        state.SkipWithError("no encrypted session");
        return;
    }
    // Request layout: a byte 1, the path with its closing zero, the content size in four bytes,
    // then the content.
    std::vector<uint8_t> write = {1};
    const std::string path = "/bench.bin";
    write.insert(write.end(), path.begin(), path.end());
    write.push_back(0);
    const uint32_t n = uint32_t(h.content.size());
    // Highest byte first: a size of 0x00012345 is sent as 00 01 23 45.
    for (int i = 3; i >= 0; --i)
        write.push_back(uint8_t(n >> (8 * i)));
    write.insert(write.end(), h.content.begin(), h.content.end());
    std::vector<uint8_t> read = {1};
    read.resize(1 + 8 + 16);  // time 0 and a digest that differs: the content comes back
    read.insert(read.end(), path.begin(), path.end());
    read.push_back(0);
    for (auto _ : state) {
        auto w = h.Ask("write", write);
        auto r = h.Ask("read", read);
        // Success is judged by the reply sizes: 17 bytes for the write, and 25 bytes plus the
        // content for the read.
        if (!w || w->size() != 17 || !r || r->size() != 25 + h.content.size())
            state.SkipWithError("transfer failed");
    }
    // Doubled because each pass moves the content twice, once in each direction; cp likewise reads
    // it and writes it.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(h.content.size()) * 2);
    state.counters["file_bytes"] = double(h.content.size());
}

void BM_CpOfTheSameFile(benchmark::State& state)
{
    Host& h = Get();
    vt::WriteFile("cp-source.bin", std::string(h.content.begin(), h.content.end()));
    for (auto _ : state)
        if (Spawn({"/bin/cp", "cp-source.bin", "cp-target.bin"}) != 0)
            state.SkipWithError("cp failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(h.content.size()) * 2);
}

void BM_DirListingWithDigest(benchmark::State& state)
{
    // Called only for its side effect, the filled "big" folder.
    Get();
    Buffer listing;
    Buffer_Allocate(&listing, 256, 1);
    uint8_t digest[16];
    for (auto _ : state) {
        // Emptied on each pass so that the digest covers one listing and not several in a row.
        Buffer_Reset(&listing);
        vOduFilesystem_Server_Instance_ListDirectory(nullptr, "big", &listing);
        Buffer_GetHash(&listing, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.counters["listing_bytes"] = double(listing.m_DataSize);
    Buffer_Free(&listing);
}

void BM_LsPipedIntoMd5sum(benchmark::State& state)
{
    Get();
    // The pipe needs a shell, whose start is part of the measured time. With -f, ls does not sort
    // the names.
    for (auto _ : state)
        if (Spawn({"/bin/sh", "-c", "ls -f big | md5sum > /dev/null"}) != 0)
            state.SkipWithError("ls failed");
}

// Wall time throughout: the baselines' work happens in child processes.
BENCHMARK(BM_WriteThenRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CpOfTheSameFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirListingWithDigest)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LsPipedIntoMd5sum)->Unit(benchmark::kMillisecond)->UseRealTime();
// UseRealTime adds "/real_time" to the reported names, so the ratios must spell it out.
VORN_RATIO("BM_WriteThenRead/real_time", "BM_CpOfTheSameFile/real_time");
VORN_RATIO("BM_DirListingWithDigest/real_time", "BM_LsPipedIntoMd5sum/real_time");

}  // namespace
