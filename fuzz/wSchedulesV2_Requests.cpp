// The schedule store's channel-12 handler over a filled store: the first
// byte picks the method, the rest is the payload. Every reply and push the
// store sends must be JSON text, and a "GetEvents" list stays within its 365
// rounds. The store keeps what earlier inputs did to it.
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/JSON/json_extend.h"
#include "Libs/SystemTime.h"
#include "core/StateMachineWorker.h"
#include "net/TessorPacket.h"
#include "net/wNetwork.h"
#include "schedules/wScheduleV2.h"
#include "schedules/wSchedulesV2.h"
#include "support/MemLink.h"
#include "support/RelayPacket.h"

namespace {

// Sends one channel-12 request per input into a schedule store and checks the texts that come
// back. Setup builds a World once: an in-memory link, the packet and network layers, a registered
// network, and a store holding one schedule with two items. The entry point wraps method and
// payload in a relay packet and hands it to the packet layer; Sent then runs the link and decodes
// what it wrote. The World stays for the whole process, so a result can depend on the inputs
// before it.
constexpr const char* kMethods[] = {"GetList",    "GetSchedule", "SetSchedule", "SetItem",
                                    "DeleteItem", "GetEvents",   "Other"};
constexpr char kId[] = "5b0c1d2e-3f40-4a51-8b62-7c8d9e0f1a2b";

// Lives until the process ends: its layers point at one another, and Clean still reads folder at
// exit. The folder name is a mkdtemp template that Setup fills in place.
struct World {
    char folder[64] = "/tmp/vorn-fuzz-sched-XXXXXX";
    vt::MemLink link;
    TessorLayer packet{};
    wNetworkLayer* layer = new wNetworkLayer;
    wNetworkSubLayer* network = nullptr;
    wSchedulesV2* store = nullptr;
};
World* g_world;

// The store's hook takes no argument, so the network has to be found through the global.
wNetworkSubLayer* Network() { return g_world->network; }

int Remove(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
// FTW_DEPTH visits a folder's contents before the folder, as remove fails on a directory that is
// not empty; FTW_PHYS keeps the walk from following symbolic links.
void Clean() { nftw(g_world->folder, Remove, 8, FTW_DEPTH | FTW_PHYS); }

// Adjacent literals join, so this is two items. The weekly one has a dropped and a moved event on
// 6 and 8 May 2024, a Monday and a Wednesday at 08:00, so both exceptions hit rounds the repeat
// really produces.
const char* kItems[] = {
    R"({"uuid":"0f8e4c52-3b1a-4d7e-9a6b-2c5d8e1f4a70","title":"Week","startDate":"2024-01-01","outputs":["A"],)"
    R"("excludes":{"range":[{"start":"2024-12-24","end":"2024-12-27"}],"event":[{"start":"2024-05-06 08:00:00"},)"
    R"({"start":"2024-05-08 08:00:00","move":"2024-05-08 10:00:00","end":"2024-05-08 11:00:00"}]},)"
    R"("repeat":{"type":"week","days":["mon","wed","fri"],"time":[{"start":"08:00:00","end":"09:00:00"},)"
    R"({"start":"12:00:00","end":"13:00:00"}],"range":[{"start":"jan,1","end":"dec,31"}]}})",
    R"({"uuid":"1f8e4c52-3b1a-4d7e-9a6b-2c5d8e1f4a70","title":"Once","startDate":"2024-05-01","endDate":"2024-05-20",)"
    R"("excludes":{"range":[{"start":"2024-05-05","end":"2024-05-07"}],"event":[]},)"
    R"("repeat":{"type":"once","time":{"start":"08:00:00","end":"17:00:00"}}})",
};

World* Setup()
{
    auto* w = new World;
    // Set first, because Clean and Network both go through it. Clean is registered only once the
    // folder exists.
    g_world = w;
    if (!mkdtemp(w->folder))
        abort();
    atexit(Clean);
    // A fixed zone with daylight saving makes local times the same on any machine; tzset makes the
    // C library take up the new value.
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
    StateMachineWorker_Initialize();
    TessorLayer_Initialize(&w->packet, w->link.link.get(), wNetworkLayer_PacketReceived, w->layer);
    wNetworkLayer_Initialize(w->layer, &w->packet, 1);
    w->link.link->state = 2;
    w->layer->state = 3;
    w->network = wNetworkLayer_CreateNetwork(w->layer, "site", 4, 5, "50469327-b707-45bf-b54c-c5d8fd31c66c");
    w->network->state = WNETWORK_REGISTERED;
    // The largest value keeps the deadline out of reach however long the process runs.
    w->network->deadline = UINT32_MAX;
    // In place before the store starts, and by now the network it returns exists.
    g_wSchedulesV2_Network = Network;
    if (wSchedulesV2_Initialize(w->folder, &w->store) != 0)
        abort();
    wScheduleV2* s = nullptr;
    wSchedulesV2_OpenOrCreate(w->store, kId, "Fuzz", nullptr, &s);
    for (const char* item : kItems) {
        json_value* tree = json_extend_parse(item, strlen(item), nullptr);
        wScheduleV2_CreateItem(s, tree, nullptr, 0);
        json_extend_free(tree);
    }
    // The store's channel is used on the next line, so it must exist when this call returns.
    wSchedulesV2_Work(w->store->task, 1000);
    w->store->channel->state = 2;
    return w;
}

// What the link wrote since the last call, as the relay's data packets.
std::vector<std::string> Sent(World* w)
{
    // Several passes per slot give queued frames time to leave. The last read is renewed on each
    // pass, so a quiet link does not age in between.
    for (int i = 0; i < 3 * WLINK_SLOTS; i++) {
        w->link.link->last_read = uint32_t(SystemMonotonic());
        wLinkLayer_Work(w->link.link.get());
    }
    std::vector<vt::Frame> frames;
    if (!vt::DecodeFrames(w->link.carrier.written, &frames))
        abort();
    // Emptied once decoded, so the next call sees only what was written after this one.
    w->link.carrier.written.clear();
    std::vector<std::string> out;
    for (vt::Frame& f : frames) {
        TessorPacket p;
        // Opcode 2 is a WebSocket binary frame, the kind that carries packets; pings and other
        // control frames are passed over, as is anything that does not parse as a packet.
        if (f.opcode != 2 || TessorPacket_Parse(&p, (uint8_t*)f.payload.data(), uint32_t(f.payload.size())) != 0)
            continue;
        if (p.m_Segments == 0)  // a segmented transfer is JSON only once rebuilt
            out.emplace_back((const char*)p.m_Payload, p.m_PayloadLength);
        TessorPacket_Release(&p);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first call, ahead of the size check, and reused from then on.
    static World* w = Setup();
    if (size < 1 || size > 16384)
        return 0;
    // Example: a first byte of 12 gives 12 % 7 = 5, "GetEvents".
    const char* method = kMethods[data[0] % 7];
    std::string payload((const char*)data + 1, size - 1);
    // The name "site" and channel 12 must match the network made in Setup and the store's channel,
    // or the request never reaches the handler. The size limit of 16384 keeps the cast to 16 bits
    // lossless.
    std::string bytes = vt::Pkt(10, 5, uint16_t(size), "site", 12, 6, 5, method, payload);
    // The message points straight into bytes, which must stay alive and unchanged until the call
    // below returns.
    wLinkMessage m{};
    m.buffer = (uint8_t*)bytes.data();
    m.length = uint32_t(bytes.size());
    TessorLayer_MessageReceived(&w->packet, &m);
    for (const std::string& text : Sent(w)) {
        // An empty payload is a valid answer and is not held to be JSON.
        if (text.empty())
            continue;
        json_value* doc = json_extend_parse(text.data(), text.size(), nullptr);
        if (!doc) {
            fprintf(stderr, "not JSON: %s\n", text.c_str());
            abort();
        }
        json_value* list = nullptr;
        // The bound applies only where the text has an array named "list", so pushes of another
        // shape pass. The list is part of doc and must be read before doc is freed.
        if (strcmp(method, "GetEvents") == 0 && json_extend_getArrayByName(doc, "list", &list) == 0 &&
            list->u.array.length > 365)
            abort();
        json_extend_free(doc);
    }
    return 0;
}
