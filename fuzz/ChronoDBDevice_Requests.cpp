// "Connect" and "SetFrame" bodies of any bytes on the "CDB" service: a reply
// is well formed (version 1, a result byte, and after result 0 the stream id,
// file size and 52-byte header), streams never pass their limit, and a frame
// of any bounds sends bounded "Frame"s.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/ComValue.h"
#include "com/vOduDevice.h"
#include "com/vOduSession.h"
#include "com/vOduTransport.h"
#include "hardware/ChronoDB.h"
#include "hardware/ChronoDBDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 600)
        return 0;
    // The process id in the name gives parallel fuzz processes separate folders. Within one
    // process the folder is reused, so mkdir fails from the second input on and its result is
    // ignored.
    static const std::string folder = "/tmp/vorn_fuzz_cdbdev_" + std::to_string(getpid());
    static const char id[] = "7fbc3e1b-9d57-4d80-913b-83b6bc444069";
    mkdir(folder.c_str(), 0700);
    ChronoDB db;
    // The series is created and filled only on result 1; with other results the run goes on with
    // whatever Initialize left in db.
    if (ChronoDB_Initialize(&db, folder.c_str(), id) == 1) {
        ChronoDB_Create(&db, 1761955200000ull, 60000, ComValue_Type_FLOAT);
        ComValue v{};
        v.type = ComValue_Type_FLOAT;
        // Fills every third slot: i runs 0, 3, ... 39, which gives 14 values, the last at start +
        // 2340000, with two unset slots between neighbours.
        for (uint64_t i = 0; i < 40; i += 3) {
            uint64_t t = 1761955200000ull + i * 60000;
            ChronoDB_SetValue(&db, &t, &v, 1);
        }
    }
    vOduTransport t;
    vOduTransport_Initialize(&t);
    ComValue me{}, peer{};
    ComValue_Parse("UUID(0a0a0a0a-1111-4111-8111-0a0a0a0a0a0a)", &me);
    ComValue_Parse("UUID(0b0b0b0b-2222-4222-8222-0b0b0b0b0b0b)", &peer);
    vOduDevice* d = nullptr;
    vOduTransport_CreateDevice(&t, &me, nullptr, &d);
    ChronoDBDevice cdb;
    ChronoDBDevice_Initialize(&cdb, "", d);
    ChronoDBDevice_Add(&cdb, &db);
    ChronoDBStream* stream = nullptr;
    // Opened before the request, so a "SetFrame" body has a stream to go to, and "Connect" meets a
    // device that already has one for the same peer.
    ChronoDBDevice_CreateStream(&cdb, &db, &peer, &stream);

    std::vector<uint8_t> body(data + 1, data + size);
    ComMessage m;
    ComMessage_Clear(&m);
    m.type = ComMessage_Type_Request;
    m.src = peer;
    ComMessage_SetMethodString(&m, data[0] & 1 ? "SetFrame" : "Connect");
    // A one-byte input gives an empty body: null with length 0, and no write position to move.
    // Otherwise ForwardWrite is what makes the bytes count as unread.
    Buffer_Set(&m.buffer, body.empty() ? nullptr : body.data(), uint32_t(body.size()));
    if (!body.empty())
        Buffer_ForwardWrite(&m.buffer, uint32_t(body.size()));
    if (data[0] & 1)
        ChronoDBStream_MessageReceived(stream, &m, 1000);
    else
        ChronoDBDevice_MessageReceived(&cdb, &m, 1000);
    if (cdb.streams.count > ChronoDBDevice_MAX_STREAMS)
        abort();
    // 40 passes, from 1000, the time the request came in, to 2950.
    for (uint64_t now = 1000; now < 3000; now += 50)
        ChronoDBStream_Work(stream, now);
    for (LinkedListNode* n = t.queue.head; n; n = n->next) {
        auto* a = static_cast<ComMessage*>(n->item);
        const uint8_t* b = a->buffer.m_Data;
        const uint32_t len = a->buffer.m_DataSize;
        if (a->type == ComMessage_Type_Response) {
            // The length test comes first, so b[0] and b[1] are read only when present. A good
            // "Connect" reply is exactly 2 + 17 + 4 + 52 = 75 bytes; a refusal or a "SetFrame"
            // reply needs just the first two.
            if (len < 2 || b[0] != 1 || (b[1] == 0 && !(data[0] & 1) && len != 2 + 17 + 4 + 52))
                abort();
        } else if (len >= ChronoDBStream_FRAME_BYTES) {
            abort();
        }
    }
    ChronoDBDevice_Dispose(&cdb);
    vOduTransport_Dispose(&t);
    ChronoDB_Dispose(&db);
    return 0;
}
