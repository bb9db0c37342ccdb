// The resolver's answer parser on any datagram: nothing read past its end,
// every stored name terminated within its record, no more records stored than
// fit, and handling a parsed answer for an entry that asked its question ends
// in one of the documented results.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <vector>

#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "net/Vorn_DNSClient.h"

static void CheckName(const char* name)
{
    if (memchr(name, 0, VORN_DNSCLIENT_NAME_MAX + 1) == nullptr)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        StateMachineWorker_Initialize();
        return Vorn_DNSClient_Initialize(INADDR_LOOPBACK, 9) == 0;
    }();
    if (!ready || size > VORN_DNSCLIENT_RECEIVE)
        return 0;
    std::vector<uint8_t> datagram(data, data + size);  // exactly size bytes, for the sanitizer
    Vorn_DNSClient_Response* r = nullptr;
    int parsed = Vorn_DNSClient_ParseResponse(datagram.data(), int(size), &r);
    if (parsed < -4 || parsed > 0 || (parsed == 0) != (r != nullptr))
        abort();
    if (!r)
        return 0;
    CheckName(r->question.name);
    if (r->answers > VORN_DNSCLIENT_MAX_ANSWERS || r->answers > r->header.ancount)
        abort();
    for (int i = 0; i < r->answers; i++) {
        CheckName(r->answer[i].name);
        if (r->answer[i].rdlength > sizeof r->answer[i].rdata)
            abort();
    }
    Vorn_DNSClient_Entry* entry = nullptr;
    if (r->question.name[0] && Vorn_DNSClient_NewItem(r->question.name, 0, &entry) == 0) {
        entry->query_id = r->header.id;
        entry->state = VORN_DNSCLIENT_ASKED;
        int handled = Vorn_DNSClient_HandleResponse(r, 1);
        if (handled < -4 || handled > 1 || (handled == 0 && entry->state != VORN_DNSCLIENT_RESOLVED))
            abort();
        Vorn_DNSClient_DisposeItem(entry);
    }
    WAllocator_Free(r);
    return 0;
}
