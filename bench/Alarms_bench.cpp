// Alarms: one alarm change (a raise with its atomic save, its "Update"
// messages and one notification, all queued on real sessions) against a bare
// atomic write of the same file bytes; the channel "GetList" of 1,000 alarms
// against jansson dumping the same list; and the manager's once-a-second step
// over 10,000 registered alarms.
#include <benchmark/benchmark.h>

#include <jansson.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Libs/ComMessage.h"
#include "Libs/File.h"
#include "Ratio.h"
#include "com/Auth_Client.h"
#include "com/CloudClient.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "core/VornCore.h"
#include "net/TessorPacket.h"
#include "schedules/wAlarm.h"
#include "schedules/wAlarms.h"
#include "support/Support.h"

namespace {

// The value is zeroed before the setter runs, since a plain local would hand it indeterminate
// fields.
ComValue Text(const char* s)
{
    ComValue v{};
    ComValue_SetString(&v, s, 0);
    return v;
}

// A bare manager record (no task, channel or session) in the folder "alarms".
void Bare(wAlarms* m)
{
    *m = wAlarms{};
    // The zeroed record leaves the session pointer null; BM_Alarm_Raise fills it in afterwards.
    // The strings need wString_Initialize before wString_Set, because the set works on an existing
    // block and its chunk size.
    LinkedList_Initialize(&m->alarms);
    wString_Initialize(&m->folder, 16), wString_Initialize(&m->area, 16), wString_Initialize(&m->name, 16);
    wString_Set(&m->folder, "alarms"), wString_Set(&m->area, "Norr"), wString_Set(&m->name, "Pannrum");
}

// n alarms with the texts a logic application gives them, registered in m.
void Fill(wAlarms* m, int n)
{
    for (int i = 0; i < n; i++) {
        char id[37];
        // The id is 36 characters plus the NUL, which exactly fills the 37 bytes. For i = 9999
        // both hex fields hold 2710, padded to 8 and 12 digits, so ids stay unique within a run.
        snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", i + 1, i + 1);
        wAlarm* a = nullptr;
        wAlarm_Initialize(m, id, nullptr, 1, &a);
        a->userAlarm = 1;
        wString_Set(&a->path, "Pannrum/Sida 1");
        // A hex escape runs on while hex digits follow; here r and g end it. Text starting with a
        // digit or a to f after the escape would need a split literal. The quotes and two-byte
        // letters give JSON writers something to escape or pass through.
        wString_Set(&a->title, "Tryck \"P1\" f\xc3\xb6r h\xc3\xb6gt");
        wString_Set(&a->description, "Kontrollera pumpen i pannrummet");
        // Every third alarm starts raised, beginning with the first: 334 of 1,000, or 3,334 of
        // 10,000.
        a->active = i % 3 == 0, a->state = i % 3 == 0;
        LinkedList_AddLast(&m->alarms, a);
    }
}

// Swaps its own config and auth client into the globals, then puts the former pointers back before
// the objects behind its own go away. The single alarm is not linked into the manager's list here,
// so it is disposed by hand.
void BM_Alarm_Raise(benchmark::State& state)
{
    vt::TempDir dir;
    vb::Quiet quiet;
    std::filesystem::create_directories("alarms/internal");
    json_t* config = json_pack("{s:s,s:s,s:s}", "area", "Norr", "name", "Pannrum", "rights",
                               "U-11111111-2222-4333-8444-555555555555#LRW--;");
    json_t* saved = g_VornCore.config;
    g_VornCore.config = config;
    // The alarms' session and the auth client's "Auth" session on one device.
    vOduTransport transport;
    vOduTransport_Initialize(&transport);
    ComValue id{};
    ComValue_SetString(&id, "bench", 0);
    vOduDevice* device = nullptr;
    vOduTransport_CreateDevice(&transport, &id, nullptr, &device);
    ComValue alarms = Text("Alarms"), auth = Text("Auth"), channel{};
    ComValue_SetUInt8(&channel, 0);
    wAlarms m;
    Bare(&m);
    vOduDevice_CreateSession(device, wAlarms_APP_UUID, &alarms, &channel, nullptr, &m.session);
    Auth_Client client{};
    CloudClientNetwork network{};
    // The last member starts null and receives the session created on the next line. This object
    // and the network live on the stack, so the global client must stop pointing at them before
    // the function returns.
    CloudClientSession authSession{1, &network, nullptr};
    vOduDevice_CreateSession(device, nullptr, &auth, nullptr, nullptr, &authSession.session);
    client.network = &network, client.session = &authSession;
    Auth_Client* previous = g_AuthClient;
    g_AuthClient = &client;
    wAlarm* a = nullptr;
    wAlarm_Initialize(&m, "0a1b2c3d-4e5f-4061-8273-8495a6b7c8d9", nullptr, 1, &a);
    wString_Set(&a->path, "Pannrum/Sida 1");
    wString_Set(&a->title, "Tryck \"P1\" f\xc3\xb6r h\xc3\xb6gt");
    uint8_t storage[ComMessage_MAX_SIZE];
    uint64_t now = 0;
    // Captures the clock by reference, so time keeps advancing across changes: three rounds add
    // 30000, leaving now at 30000 after the first change and 60000 after the second.
    auto drain = [&] {
        // Handed down, then timed out: the queue holds nothing from one change to the next.
        for (int round = 0; round < 3; round++) {
            now += 10000;
            vOduTransport_Work(&transport, now);
            ComMessage out;
            do {
                ComMessage_Clear(&out);
                // One storage block serves each message in turn, so it is attached again after
                // every clear, and the contents of one message are overwritten by the next.
                Buffer_Set(&out.buffer, storage, sizeof storage);
            } while (vOduTransport_NextMessage(&transport, &out, now) == 1);
        }
    };
    for (auto _ : state) {
        wAlarm_SetState(a, 1);
        a->active = a->state = a->raisedNotified = 0;  // idle again without touching the file
        // Draining runs inside the timed loop, so its cost is part of the measured change.
        drain();
    }
    wAlarm_Dispose(a);
    g_AuthClient = previous;
    vOduDevice_DestroySession(device, authSession.session);
    vOduDevice_DestroySession(device, m.session);
    // Cleared so that the manager's dispose does not meet a pointer to the session just destroyed.
    m.session = nullptr;
    wAlarms_Dispose(&m);
    vOduTransport_Dispose(&transport);
    // The global is restored first; after the decref, config may no longer be used.
    g_VornCore.config = saved;
    json_decref(config);
}
BENCHMARK(BM_Alarm_Raise)->Unit(benchmark::kMicrosecond);

void BM_AtomicWrite_SameBytes(benchmark::State& state)
{
    vt::TempDir dir;
    vb::Quiet quiet;
    std::filesystem::create_directories("alarms/internal");
    wAlarms m;
    Bare(&m);
    wAlarm* a = nullptr;
    wAlarm_Initialize(&m, "0a1b2c3d-4e5f-4061-8273-8495a6b7c8d9", nullptr, 1, &a);
    wString_Set(&a->path, "Pannrum/Sida 1");
    wString_Set(&a->title, "Tryck \"P1\" f\xc3\xb6r h\xc3\xb6gt");
    // The fields are set directly instead of through wAlarm_SetState, so no save or message
    // happens before the loop.
    a->active = a->state = 1;
    wString text;
    wString_Initialize(&text, 256);
    // Formatted once outside the loop, leaving only the atomic write in the timing.
    wAlarm_Format(a, &text);
    for (auto _ : state)
        File_WriteAtomic(a->filePath.text, text.text, text.length);
    wString_Dispose(&text);
    wAlarm_Dispose(a);
    wAlarms_Dispose(&m);
}
BENCHMARK(BM_AtomicWrite_SameBytes)->Unit(benchmark::kMicrosecond);
// The benchmarks are named by strings, so renaming either function means changing its name here
// too.
VORN_RATIO("BM_Alarm_Raise", "BM_AtomicWrite_SameBytes");

void BM_Channel_GetList1000(benchmark::State& state)
{
    vt::TempDir dir;
    vb::Quiet quiet;
    wAlarms m;
    Bare(&m);
    Fill(&m, 1000);
    g_wAlarms_Outlet.reply = [](wNetworkChannel*, const TessorPacket*, const char* text, uint32_t n) {
        // Reading the last byte keeps the reply text observable to the optimiser; it relies on n
        // being at least 1.
        benchmark::DoNotOptimize(text[n - 1]);
        return 0;
    };
    // The packet stores pointers into these two strings, so they must outlive the loop and stay
    // unmodified.
    std::string method = "GetList", payload = "{}";
    TessorPacket packet{};
    packet.m_MessageType = 2;
    packet.m_Method = method.c_str();
    packet.m_Payload = reinterpret_cast<uint8_t*>(payload.data());
    packet.m_PayloadLength = uint32_t(payload.size());
    for (auto _ : state)
        wAlarms_ProcessPacket(&m, nullptr, &packet);
    wAlarms_ResetOutlet();
    wAlarms_Dispose(&m);
}
BENCHMARK(BM_Channel_GetList1000)->Unit(benchmark::kMicrosecond);

void BM_Jansson_DumpList1000(benchmark::State& state)
{
    vt::TempDir dir;
    vb::Quiet quiet;
    wAlarms m;
    Bare(&m);
    Fill(&m, 1000);
    json_t* list = json_array();
    for (LinkedListNode* n = m.alarms.head; n; n = n->next) {
        auto* a = static_cast<wAlarm*>(n->item);
        // The array takes over the reference to each new object, so nothing is released per alarm.
        // The b format reads an int, which the flags arrive as.
        json_array_append_new(list, json_pack("{s:s,s:s,s:s,s:s,s:b,s:b,s:b,s:b}", "uuid", a->uuid.string, "path",
                                              a->path.text, "title", a->title.text, "description", a->description.text,
                                              "active", a->active, "state", a->state, "signed", a->signed_, "blocked",
                                              a->blocked));
    }
    // The o format hands the list's reference to the reply, so the single decref at the end frees
    // the whole tree. Built before the loop, it costs the timing nothing.
    json_t* reply = json_pack("{s:i,s:s,s:s,s:o}", "success", 0, "area", "Norr", "name", "Pannrum", "list", list);
    for (auto _ : state) {
        // Slash escaping turns Pannrum/Sida 1 into Pannrum\/Sida 1. The returned text is heap
        // memory owned by the caller, so its release is timed as well.
        char* text = json_dumps(reply, JSON_COMPACT | JSON_ESCAPE_SLASH);
        benchmark::DoNotOptimize(text[0]);
        free(text);
    }
    json_decref(reply);
    wAlarms_Dispose(&m);
}
BENCHMARK(BM_Jansson_DumpList1000)->Unit(benchmark::kMicrosecond);
VORN_RATIO("BM_Channel_GetList1000", "BM_Jansson_DumpList1000");

void BM_Manager_Step10000(benchmark::State& state)
{
    vt::TempDir dir;
    vb::Quiet quiet;
    wAlarms m;
    Bare(&m);
    Fill(&m, 10000);
    // Both lookups answer null, so the step gets no relay or device from the outlet. The casts
    // give the lambdas the pointer return types; a bare nullptr would deduce std::nullptr_t.
    g_wAlarms_Outlet.relay = [] { return static_cast<wNetworkSubLayer*>(nullptr); };
    g_wAlarms_Outlet.device = [] { return static_cast<vOduDevice*>(nullptr); };
    for (auto _ : state)
        wAlarms_Step(&m);
    // Undoes the replaced outlet entries, which are global and would otherwise carry over into
    // whatever runs next.
    wAlarms_ResetOutlet();
    wAlarms_Dispose(&m);
}
BENCHMARK(BM_Manager_Step10000)->Unit(benchmark::kMicrosecond);

}  // namespace
