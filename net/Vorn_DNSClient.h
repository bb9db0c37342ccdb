#pragma once
// The program's asynchronous stub resolver: type A queries over UDP to one
// configured resolver, answers kept in a cache of 16 names. Resolve answers at
// once from the cache or reports a pending lookup; the task "Vorn_DNSClient"
// collects the answers. There is one resolver, g_Vorn_DNSClient, created and
// disposed by the core; the names it stores are its own copies.
#include <cstdint>
#include <netinet/in.h>

struct StateMachineTask;

constexpr int VORN_DNSCLIENT_ENTRIES = 16;
constexpr int VORN_DNSCLIENT_MAX_ANSWERS = 16;  // answer records looked at per datagram
constexpr int VORN_DNSCLIENT_NAME_MAX = 255;    // characters of a parsed name
constexpr int VORN_DNSCLIENT_HOST_MAX = 254;    // characters of a name we ask for
constexpr int VORN_DNSCLIENT_RECEIVE = 2048;    // bytes of one received datagram
constexpr uint64_t VORN_DNSCLIENT_POLL_MS = 100;
constexpr uint64_t VORN_DNSCLIENT_TIMEOUT_MS = 10000;
constexpr int32_t VORN_DNSCLIENT_MIN_TTL = 10;  // seconds

enum : int32_t {
    VORN_DNSCLIENT_CREATED = 0,
    VORN_DNSCLIENT_ASKED = 1,
    VORN_DNSCLIENT_RESOLVED = 2,
    VORN_DNSCLIENT_FAILED = 4,
};

struct Vorn_DNSClient_Entry {
    uint8_t stale;      // 1: the address is left from an earlier answer, its refresh timed out
    char* host;         // as passed to Resolve (case-sensitive); NULL = free slot
    int32_t state;      // VORN_DNSCLIENT_*
    uint16_t query_id;  // id of the last query sent for this entry
    uint64_t time;      // monotonic ms: creation, last send (not while stale), answer or failure
    int32_t ttl;        // seconds, at least VORN_DNSCLIENT_MIN_TTL
    uint32_t address;   // IPv4, host byte order; 0 none yet
    uint32_t used;      // the resolver's use count when Resolve last asked for it (LRU)
};

struct Vorn_DNSClient {
    uint32_t server_address;  // resolver IPv4, host byte order
    uint16_t server_port;
    int32_t descriptor;      // the UDP socket; -1 none
    sockaddr_in server;      // where queries go and the only source answers are taken from
    uint32_t use_count;      // counts Resolve calls, for the LRU order of the entries
    StateMachineTask* task;  // "Vorn_DNSClient"
    uint64_t next_poll;      // monotonic ms before which the task does nothing
    Vorn_DNSClient_Entry entries[VORN_DNSCLIENT_ENTRIES];
};

extern Vorn_DNSClient* g_Vorn_DNSClient;  // NULL before Initialize and after Dispose

struct Vorn_DNSClient_Header {
    uint16_t id, flags, qdcount, ancount, nscount, arcount;
};
struct Vorn_DNSClient_Question {
    char name[VORN_DNSCLIENT_NAME_MAX + 1];
    uint16_t type, qclass;
};
struct Vorn_DNSClient_Answer {
    char name[VORN_DNSCLIENT_NAME_MAX + 1];
    uint16_t type, aclass;
    int32_t ttl;
    uint16_t rdlength;
    uint8_t rdata[256];  // an A record's 4 bytes; a CNAME's target as text
};
// One received datagram, parsed. Its size is fixed: the counts in the header
// are as received, but only the first question and the first
// VORN_DNSCLIENT_MAX_ANSWERS answers are stored.
struct Vorn_DNSClient_Response {
    Vorn_DNSClient_Header header;
    Vorn_DNSClient_Question question;
    uint16_t answers;  // answer records stored
    Vorn_DNSClient_Answer answer[VORN_DNSCLIENT_MAX_ANSWERS];
};

// A resolver (replacing one that exists) asking server_ipv4:port (host order).
// 0; -1 no memory; -2 no socket (the record stays: only "localhost" and
// dotted addresses resolve).
int Vorn_DNSClient_Initialize(uint32_t server_ipv4, uint16_t port);
// Results of Vorn_DNSClient_Resolve; an entry's state is the result it gives.
enum : int {
    VORN_DNS_PENDING = VORN_DNSCLIENT_ASKED,
    VORN_DNS_RESOLVED = VORN_DNSCLIENT_RESOLVED,  // "localhost", a dotted address, or a fresh cache entry
    VORN_DNS_STALE = 3,                           // the old address, a refresh sent
    VORN_DNS_IMPOSSIBLE = VORN_DNSCLIENT_FAILED,  // no resolver, or the query could not be sent
};
// Whether a result wrote an address.
constexpr bool Vorn_DNSClient_HasAddress(int result) { return result == VORN_DNS_RESOLVED || result == VORN_DNS_STALE; }

// A VORN_DNS_* result; *ipv4 written with an address. ipv4 may be NULL.
int Vorn_DNSClient_Resolve(const char* host, uint32_t* ipv4);
void Vorn_DNSClient_Work(StateMachineTask* task, uint64_t now_ms);
void Vorn_DNSClient_Dispose();

int Vorn_DNSClient_FindItemByHost(const char* host, Vorn_DNSClient_Entry** entry);  // 0 found, 1 not
int Vorn_DNSClient_FindItemByID(uint16_t id, Vorn_DNSClient_Entry** entry);         // 0 found, 1 not
// A free slot, or the least recently used one. 0, -1 no resolver, -2 no memory.
int Vorn_DNSClient_NewItem(const char* host, uint64_t now, Vorn_DNSClient_Entry** entry);
void Vorn_DNSClient_DisposeItem(Vorn_DNSClient_Entry* entry);

// Writers return the bytes written, readers the bytes consumed; negative on failure.
int Vorn_DNSClient_WriteHeader(uint8_t* out, int room, const Vorn_DNSClient_Header* header);        // 12, -1 room < 12
int Vorn_DNSClient_ParseHeader(const uint8_t* message, int length, Vorn_DNSClient_Header* header);  // 12, -1 short
// -1 a label of 64 or more before a ".", -2 after the last one, -3 no room.
int Vorn_DNSClient_WriteName(uint8_t* out, int room, const char* host);
int Vorn_DNSClient_WriteQuestion(uint8_t* out, int room, const char* host);  // -1 see the log
// A name at position, following compression pointers (a bounded number of
// them) and never reading past length; output holds budget + 1 bytes.
// -1 past the end, -2 longer than budget, -3 too many pointers, -4 reserved label type.
int Vorn_DNSClient_ParseName(const uint8_t* message, int length, int position, char* output, int budget);
int Vorn_DNSClient_ParseQuestion(const uint8_t* message, int length, int position, Vorn_DNSClient_Question* question);
int Vorn_DNSClient_ParseAnswer(const uint8_t* message, int length, int position, Vorn_DNSClient_Answer* answer);
// 0 with a block to release with WAllocator_Free; -1 short header, -2 no
// memory, -3 a question, -4 an answer does not parse.
int Vorn_DNSClient_ParseResponse(const uint8_t* message, int length, Vorn_DNSClient_Response** response);
// 0 an address taken; 1 no usable record on the name's CNAME chain; -1 no
// entry asked with this id; -2 not a response; -3 RCODE not 0; -4 the question
// is not the entry's.
int Vorn_DNSClient_HandleResponse(const Vorn_DNSClient_Response* response, uint64_t now);

void Vorn_DNSClient_ClearHeader(Vorn_DNSClient_Header* header);
void Vorn_DNSClient_ClearQuestion(Vorn_DNSClient_Question* question);
void Vorn_DNSClient_ClearAnswer(Vorn_DNSClient_Answer* answer);
void Vorn_DNSClient_ClearResponse(Vorn_DNSClient_Response* response);
// Diagnostics; names are printed escaped.
void Vorn_DNSClient_PrintHeader(const Vorn_DNSClient_Header* header);
void Vorn_DNSClient_PrintQuestion(const Vorn_DNSClient_Question* question);
void Vorn_DNSClient_PrintAnswer(const Vorn_DNSClient_Answer* answer);
