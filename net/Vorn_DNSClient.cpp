#include "net/Vorn_DNSClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Libs/ByteOrder.h"
#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/Encryption/KRX_RSA.h"
#include "Libs/HexBase64.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "net/Socket.h"

Vorn_DNSClient* g_Vorn_DNSClient = nullptr;

namespace {

constexpr int kHeaderSize = 12;
constexpr int kQueryArea = 1024;
constexpr uint16_t kQueryFlags = 0x0100;  // RD only
constexpr uint16_t kTypeA = 1, kTypeCNAME = 5, kClassIN = 1;
constexpr int kMaxPointers = 32;  // pointer loops add no characters, so they are cut here

// A name, which may have come from the network, fit for the console.
const char* Printable(const char* name)
{
    static char text[4 * (VORN_DNSCLIENT_NAME_MAX + 1)];
    String_Escape(name, int(strlen(name)), text, sizeof text);
    return text;
}

// A fresh random query id that no other entry is waiting on, so an answer
// cannot be guessed from the previous query.
uint16_t NewQueryID(const Vorn_DNSClient* client)
{
    uint16_t id = 0;
    for (int tries = 0; tries < 8; tries++) {
        s_read_KRX_ChosenRandomFunc(&id, sizeof id);
        bool taken = false;
        for (const auto& e : client->entries)
            taken = taken || (e.host && e.query_id == id);
        if (!taken)
            break;
    }
    return id;
}

int Send(Vorn_DNSClient* client, Vorn_DNSClient_Entry* entry, uint64_t now)
{
    entry->query_id = NewQueryID(client);
    uint8_t query[kQueryArea];
    Vorn_DNSClient_Header header{entry->query_id, kQueryFlags, 1, 0, 0, 0};
    int length = Vorn_DNSClient_WriteHeader(query, sizeof query, &header);
    if (length < 0) {
        wrintf("Vorn_DNSClient_WriteHeader: %i\r\n", length);
        return -1;
    }
    if (strlen(entry->host) > size_t(VORN_DNSCLIENT_HOST_MAX))
        return -2;
    int question = Vorn_DNSClient_WriteQuestion(query + length, sizeof query - length, entry->host);
    if (question < 0) {
        wrintf("Vorn_DNSClient_WriteName: %i\r\n", -1);
        return -3;
    }
    length += question;
    ssize_t sent = sendto(client->descriptor, query, length, MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&client->server), sizeof client->server);
    if (sent != length) {
        wrintf("sendto: %i != %i\r\n", int(sent), length);
        return -4;
    }
    if (!entry->stale)
        entry->time = now;
    entry->state = VORN_DNSCLIENT_ASKED;
    return 0;
}

bool FromServer(const Vorn_DNSClient* client, const sockaddr_in& from)
{
    return from.sin_family == AF_INET && from.sin_port == client->server.sin_port &&
           from.sin_addr.s_addr == client->server.sin_addr.s_addr;
}

// The answer for name on its CNAME chain inside the response; NULL none.
const Vorn_DNSClient_Answer* FollowChain(const Vorn_DNSClient_Response* response, const char* name)
{
    for (int hop = 0; hop <= response->answers; hop++) {
        const Vorn_DNSClient_Answer* alias = nullptr;
        for (int i = 0; i < response->answers; i++) {
            const Vorn_DNSClient_Answer& a = response->answer[i];
            if (strcasecmp(a.name, name) != 0)
                continue;
            if (a.type == kTypeA && a.rdlength == 4)
                return &a;
            if (a.type == kTypeA)
                wrintf("Warning! Wrong A type answer data length! > %u\r\n", a.rdlength);
            else if (a.type == kTypeCNAME && !alias)
                alias = &a;
        }
        if (!alias)
            return nullptr;
        name = reinterpret_cast<const char*>(alias->rdata);
    }
    return nullptr;  // a chain that loops
}

}  // namespace

// ---- Messages ----------------------------------------------------------------

int Vorn_DNSClient_WriteHeader(uint8_t* out, int room, const Vorn_DNSClient_Header* h)
{
    if (room < kHeaderSize)
        return -1;
    const uint16_t fields[6] = {h->id, h->flags, h->qdcount, h->ancount, h->nscount, h->arcount};
    for (int i = 0; i < 6; i++)
        Memory_WriteUInt16(out + 2 * i, fields[i]);
    return kHeaderSize;
}

int Vorn_DNSClient_ParseHeader(const uint8_t* message, int length, Vorn_DNSClient_Header* h)
{
    if (length < kHeaderSize)
        return -1;
    uint16_t* fields[6] = {&h->id, &h->flags, &h->qdcount, &h->ancount, &h->nscount, &h->arcount};
    for (int i = 0; i < 6; i++)
        Memory_ParseUInt16(message + 2 * i, fields[i]);
    return kHeaderSize;
}

int Vorn_DNSClient_WriteName(uint8_t* out, int room, const char* host)
{
    int written = 0;
    const char* label = host;
    for (;;) {
        const char* dot = strchr(label, '.');
        size_t n = dot ? size_t(dot - label) : strlen(label);
        if (n >= 64)
            return dot ? -1 : -2;
        if (written + 1 + int(n) + 1 > room)
            return -3;
        if (n > 0) {  // "a..b" and a trailing "." write no empty label
            out[written++] = uint8_t(n);
            memcpy(out + written, label, n);
            written += int(n);
        }
        if (!dot)
            break;
        label = dot + 1;
    }
    out[written++] = 0;
    return written;
}

int Vorn_DNSClient_WriteQuestion(uint8_t* out, int room, const char* host)
{
    int n = Vorn_DNSClient_WriteName(out, room, host);
    if (n < 0) {
        wrintf("Vorn_DNSClient_WriteName: %i\r\n", n);
        return -1;
    }
    if (room - n < 4)
        return -1;
    n += Memory_WriteUInt16(out + n, kTypeA);
    n += Memory_WriteUInt16(out + n, kClassIN);
    return n;
}

int Vorn_DNSClient_ParseName(const uint8_t* message, int length, int position, char* output, int budget)
{
    int written = 0, consumed = -1, pointers = 0;
    output[0] = 0;
    for (int at = position;;) {
        if (at < 0 || at >= length)
            return -1;
        uint8_t b = message[at];
        if (b == 0) {
            if (consumed < 0)
                consumed = at + 1 - position;
            break;
        }
        if ((b & 0xC0) == 0xC0) {
            if (at + 1 >= length)
                return -1;
            if (consumed < 0)
                consumed = at + 2 - position;
            if (++pointers > kMaxPointers)
                return -3;
            at = ((b & 0x3F) << 8) | message[at + 1];
            continue;
        }
        if (b & 0xC0)
            return -4;
        if (at + 1 + b > length)
            return -1;
        if (written + (written > 0) + b > budget)
            return -2;
        if (written > 0)
            output[written++] = '.';
        memcpy(output + written, message + at + 1, b);
        written += b;
        output[written] = 0;
        at += 1 + b;
    }
    return consumed;
}

// A name of at most 255 characters into output (256 bytes); -1 after logging.
static int ParseNameLogged(const uint8_t* message, int length, int position, char* output)
{
    int n = Vorn_DNSClient_ParseName(message, length, position, output, VORN_DNSCLIENT_NAME_MAX);
    if (n < 0)
        wrintf("Vorn_DNSClient_ParseName: %i\r\n", n);
    return n < 0 ? -1 : n;
}

int Vorn_DNSClient_ParseQuestion(const uint8_t* message, int length, int position, Vorn_DNSClient_Question* q)
{
    int n = ParseNameLogged(message, length, position, q->name);
    int at = position + n;
    if (n < 0 || length - at < 4)
        return -1;
    at += Memory_ParseUInt16(message + at, &q->type);
    at += Memory_ParseUInt16(message + at, &q->qclass);
    return at - position;
}

int Vorn_DNSClient_ParseAnswer(const uint8_t* message, int length, int position, Vorn_DNSClient_Answer* a)
{
    int n = ParseNameLogged(message, length, position, a->name);
    int at = position + n;
    if (n < 0 || length - at < 10)
        return -1;
    at += Memory_ParseUInt16(message + at, &a->type);
    at += Memory_ParseUInt16(message + at, &a->aclass);
    at += Memory_ParseInt32(message + at, &a->ttl);
    at += Memory_ParseUInt16(message + at, &a->rdlength);
    if (a->rdlength > sizeof a->rdata || length - at < a->rdlength)
        return -1;
    if (a->type == kTypeCNAME) {
        // The target may point back into the message, so it is read as a name there.
        static_assert(sizeof a->rdata > VORN_DNSCLIENT_NAME_MAX);
        if (ParseNameLogged(message, at + a->rdlength, at, reinterpret_cast<char*>(a->rdata)) < 0)
            return -1;
    } else {
        memcpy(a->rdata, message + at, a->rdlength);
    }
    return at + a->rdlength - position;
}

int Vorn_DNSClient_ParseResponse(const uint8_t* message, int length, Vorn_DNSClient_Response** out)
{
    Vorn_DNSClient_Header header;
    int at = Vorn_DNSClient_ParseHeader(message, length, &header);
    if (at < 0) {
        wrintf("Vorn_DNSClient_ParseHeader: %i\r\n", at);
        return -1;
    }
    auto* r = static_cast<Vorn_DNSClient_Response*>(WAllocator_Calloc(sizeof(Vorn_DNSClient_Response)));
    if (!r)
        return -2;
    r->header = header;
    // Every record consumes bytes of the datagram, so the counts cannot run
    // the loops past its end; only the first question is kept.
    for (int i = 0; i < header.qdcount; i++) {
        Vorn_DNSClient_Question scratch;
        int n = Vorn_DNSClient_ParseQuestion(message, length, at, i == 0 ? &r->question : &scratch);
        if (n < 0) {
            wrintf("Vorn_DNSClient_ParseQuestion: %i\r\n", n);
            WAllocator_Free(r);
            return -3;
        }
        at += n;
    }
    for (int i = 0; i < header.ancount && i < VORN_DNSCLIENT_MAX_ANSWERS; i++) {
        int n = Vorn_DNSClient_ParseAnswer(message, length, at, &r->answer[i]);
        if (n < 0) {
            wrintf("Vorn_DNSClient_ParseAnswer: %i\r\n", n);
            WAllocator_Free(r);
            return -4;
        }
        at += n;
        r->answers++;
    }
    *out = r;
    return 0;
}

int Vorn_DNSClient_HandleResponse(const Vorn_DNSClient_Response* r, uint64_t now)
{
    Vorn_DNSClient_Entry* entry;
    if (Vorn_DNSClient_FindItemByID(r->header.id, &entry) != 0 || entry->state == VORN_DNSCLIENT_CREATED)
        return -1;
    if (!(r->header.flags & 0x8000))
        return -2;
    if ((r->header.flags & 0x000F) != 0)
        return -3;
    if (r->header.qdcount != 1 || r->question.type != kTypeA || r->question.qclass != kClassIN ||
        strcasecmp(r->question.name, entry->host) != 0)
        return -4;
    for (int i = 0; i < r->answers; i++) {
        if (r->answer[i].type != kTypeA && r->answer[i].type != kTypeCNAME)
            wrintf("Ignore answer type %u\r\n", r->answer[i].type);
    }
    const Vorn_DNSClient_Answer* a = FollowChain(r, r->question.name);
    if (!a)
        return 1;
    entry->time = now;
    entry->ttl = a->ttl > VORN_DNSCLIENT_MIN_TTL ? a->ttl : VORN_DNSCLIENT_MIN_TTL;
    Memory_ParseUInt32(a->rdata, &entry->address);
    entry->stale = 0;
    entry->state = VORN_DNSCLIENT_RESOLVED;
    return 0;
}

void Vorn_DNSClient_ClearHeader(Vorn_DNSClient_Header* header) { *header = {}; }
void Vorn_DNSClient_ClearQuestion(Vorn_DNSClient_Question* question) { *question = {}; }
void Vorn_DNSClient_ClearAnswer(Vorn_DNSClient_Answer* answer) { *answer = {}; }
void Vorn_DNSClient_ClearResponse(Vorn_DNSClient_Response* response) { *response = {}; }

void Vorn_DNSClient_PrintHeader(const Vorn_DNSClient_Header* h)
{
    wrintf("---------Header---------\r\n");
    wrintf("ID: %u\r\n", h->id);
    wrintf("flags: %u\r\n", h->flags);
    wrintf("\tflags.QR: %u\r\n", (h->flags >> 15) & 1u);
    wrintf("\tflags.OP: %u\r\n", (h->flags >> 11) & 15u);
    wrintf("\tflags.AA: %u\r\n", (h->flags >> 10) & 1u);
    wrintf("\tflags.TC: %u\r\n", (h->flags >> 9) & 1u);
    wrintf("\tflags.RD: %u\r\n", (h->flags >> 8) & 1u);
    wrintf("\tflags.RA: %u\r\n", (h->flags >> 7) & 1u);
    wrintf("\tflags.Z:  %u\r\n", (h->flags >> 4) & 7u);
    wrintf("\tflags.RC: %u\r\n", h->flags & 15u);
    wrintf("QD: %u\r\n", h->qdcount);
    wrintf("AN: %u\r\n", h->ancount);
    wrintf("NS: %u\r\n", h->nscount);
    wrintf("AR: %u\r\n", h->arcount);
    wrintf("------------------------\r\n\r\n");
}

void Vorn_DNSClient_PrintQuestion(const Vorn_DNSClient_Question* q)
{
    wrintf("---------Question---------\r\n");
    wrintf("QNAME: \"%s\"\r\n", Printable(q->name));
    wrintf("QTYPE: %u\r\n", q->type);
    wrintf("QCLASS: %u\r\n", q->qclass);
    wrintf("------------------------\r\n\r\n");
}

void Vorn_DNSClient_PrintAnswer(const Vorn_DNSClient_Answer* a)
{
    wrintf("---------Answer---------\r\n");
    wrintf("NAME: \"%s\"\r\n", Printable(a->name));
    wrintf("TYPE: %u\r\n", a->type);
    wrintf("CLASS: %u\r\n", a->aclass);
    wrintf("TTL: %i\r\n", a->ttl);
    wrintf("RDLENGTH: %u\r\n", a->rdlength);
    hex_printf2("RDDATA", a->rdata, a->rdlength < sizeof a->rdata ? a->rdlength : sizeof a->rdata);
    wrintf("------------------------\r\n\r\n");
}

// ---- Cache entries -----------------------------------------------------------

int Vorn_DNSClient_FindItemByHost(const char* host, Vorn_DNSClient_Entry** entry)
{
    if (g_Vorn_DNSClient && host) {
        for (auto& e : g_Vorn_DNSClient->entries) {
            if (e.host && strcmp(e.host, host) == 0) {
                *entry = &e;
                return 0;
            }
        }
    }
    return 1;
}

int Vorn_DNSClient_FindItemByID(uint16_t id, Vorn_DNSClient_Entry** entry)
{
    if (g_Vorn_DNSClient) {
        for (auto& e : g_Vorn_DNSClient->entries) {
            if (e.host && e.query_id == id) {
                *entry = &e;
                return 0;
            }
        }
    }
    return 1;
}

int Vorn_DNSClient_NewItem(const char* host, uint64_t now, Vorn_DNSClient_Entry** entry)
{
    Vorn_DNSClient* client = g_Vorn_DNSClient;
    if (!client)
        return -1;
    // A free slot, else the least recently used name gives way, so a new
    // name always gets one.
    Vorn_DNSClient_Entry* slot = nullptr;
    for (auto& e : client->entries) {
        if (!e.host) {
            slot = &e;
            break;
        }
        if (!slot || client->use_count - e.used > client->use_count - slot->used)
            slot = &e;
    }
    char* copy = strdup_(host);
    if (!copy)
        return -2;
    Vorn_DNSClient_DisposeItem(slot);
    slot->host = copy;
    slot->time = now;
    slot->state = VORN_DNSCLIENT_CREATED;
    slot->query_id = NewQueryID(client);
    slot->used = client->use_count;
    wrintf("\r\nVorn_DNSClient allocated new entry \"%s\"\r\n\r\n", Printable(host));
    *entry = slot;
    return 0;
}

void Vorn_DNSClient_DisposeItem(Vorn_DNSClient_Entry* entry)
{
    if (entry->host) {
        wrintf("Vorn_DNSClient dispose entry \"%s\"\r\n", Printable(entry->host));
        WAllocator_Free(entry->host);
    }
    *entry = {};
}

// ---- Resolver ----------------------------------------------------------------

int Vorn_DNSClient_Initialize(uint32_t server_ipv4, uint16_t port)
{
    if (g_Vorn_DNSClient)
        Vorn_DNSClient_Dispose();
    auto* client = static_cast<Vorn_DNSClient*>(WAllocator_Calloc(sizeof(Vorn_DNSClient)));
    if (!client)
        return -1;
    g_Vorn_DNSClient = client;
    client->server_address = server_ipv4;
    client->server_port = port;
    client->server.sin_family = AF_INET;
    client->server.sin_port = htons(port);
    client->server.sin_addr.s_addr = htonl(server_ipv4);
    client->descriptor = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (client->descriptor < 0) {
        client->descriptor = -1;
        return -2;
    }
    Socket_SetNonBlocking(client->descriptor);
    client->next_poll = 0;
    client->task = StateMachineWorker_CreateTask(client, Vorn_DNSClient_Work, "Vorn_DNSClient", nullptr);
    return 0;
}

int Vorn_DNSClient_Resolve(const char* host, uint32_t* ipv4)
{
    if (!host || !*host)
        return VORN_DNS_IMPOSSIBLE;
    in_addr dotted;
    if (strcmp(host, "localhost") == 0 || inet_pton(AF_INET, host, &dotted) == 1) {
        if (ipv4)
            *ipv4 = host[0] == 'l' ? INADDR_LOOPBACK : ntohl(dotted.s_addr);
        return VORN_DNS_RESOLVED;
    }
    Vorn_DNSClient* client = g_Vorn_DNSClient;
    if (!client)
        return VORN_DNS_IMPOSSIBLE;
    uint64_t now = SystemMonotonicMS(nullptr);
    client->use_count++;
    Vorn_DNSClient_Entry* entry;
    if (Vorn_DNSClient_FindItemByHost(host, &entry) == 0) {
        entry->used = client->use_count;
        if (entry->state == VORN_DNSCLIENT_RESOLVED) {
            // A stale address is never fresh: its refresh went unanswered.
            if (!entry->stale && now < entry->time + uint64_t(entry->ttl) * 1000u) {
                if (ipv4)
                    *ipv4 = entry->address;
                return VORN_DNS_RESOLVED;
            }
            if (entry->stale && ipv4)
                *ipv4 = entry->address;
        } else if (entry->state == VORN_DNSCLIENT_ASKED) {
            return VORN_DNS_PENDING;
        }
    } else if (Vorn_DNSClient_NewItem(host, now, &entry) != 0) {
        return VORN_DNS_IMPOSSIBLE;
    }
    if (Send(client, entry, now) != 0)
        return entry->stale ? VORN_DNS_STALE : VORN_DNS_IMPOSSIBLE;
    if (client->task)
        StateMachineWorker_ResumeTask(client->task);
    return entry->stale ? VORN_DNS_STALE : VORN_DNS_PENDING;  // Send has asked
}

void Vorn_DNSClient_Work(StateMachineTask* task, uint64_t now)
{
    auto* client = static_cast<Vorn_DNSClient*>(task->context);
    if (now < client->next_poll)
        return;
    client->next_poll = now + VORN_DNSCLIENT_POLL_MS;

    uint8_t datagram[VORN_DNSCLIENT_RECEIVE];
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    ssize_t n =
        recvfrom(client->descriptor, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
        if (errno != EAGAIN)
            wrintf("Vorn_DNSClient_Recv: %i\r\n", -2);
    } else if (FromServer(client, from)) {
        Vorn_DNSClient_Response* response;
        int parsed = Vorn_DNSClient_ParseResponse(datagram, int(n), &response);
        if (parsed != 0) {
            wrintf("Vorn_DNSClient_ParseResponse: %i\r\n", parsed);
            wrintf("Vorn_DNSClient_Recv: %i\r\n", -1);
        } else {
            int handled = Vorn_DNSClient_HandleResponse(response, now);
            if (handled != 0)
                wrintf("Vorn_DNSClient_HandleResponse: %i\r\n", handled);
            WAllocator_Free(response);
        }
    }

    bool busy = false;
    for (auto& e : client->entries) {
        if (!e.host)
            continue;
        bool due = now >= e.time + VORN_DNSCLIENT_TIMEOUT_MS;
        switch (e.state) {
        case VORN_DNSCLIENT_CREATED:
            Vorn_DNSClient_DisposeItem(&e);  // its query was never sent
            break;
        case VORN_DNSCLIENT_ASKED:
            if (!due) {
                busy = true;
            } else if (e.address) {
                e.stale = 1;
                e.state = VORN_DNSCLIENT_RESOLVED;
            } else {
                e.time = now;
                e.state = VORN_DNSCLIENT_FAILED;
            }
            break;
        case VORN_DNSCLIENT_FAILED:
            if (due)
                Vorn_DNSClient_DisposeItem(&e);
            else
                busy = true;
            break;
        default: break;
        }
    }
    if (!busy)
        StateMachineWorker_SuspendTask(task, 0);
}

void Vorn_DNSClient_Dispose()
{
    Vorn_DNSClient* client = g_Vorn_DNSClient;
    if (!client)
        return;
    wrintf("Vorn_DNSClient_Dispose: %p\r\n", static_cast<void*>(client));
    if (client->task)
        StateMachineWorker_DeleteTask(client->task);
    for (auto& e : client->entries)
        Vorn_DNSClient_DisposeItem(&e);
    if (client->descriptor >= 0)
        close(client->descriptor);
    WAllocator_Free(client);
    g_Vorn_DNSClient = nullptr;
}
