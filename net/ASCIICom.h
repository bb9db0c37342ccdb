#pragma once
// Reads text messages that end in a delimiter from any byte carrier (a TCP
// client, a serial port, ...): connects, announces itself by writing the
// delimiter once, cuts what arrives at every delimiter, hands each message to
// the upper hooks and reconnects after failures. The creator owns the reader
// (ASCIICom_Dispose) and the carrier behind user; a message handed up lives
// only during the hook call.
#include <cstdint>

#include "Libs/ComMessage.h"
#include "Libs/wString.h"

enum ASCIICom_State : int32_t {
    ASCIICom_STATE_INITIALIZED = 0,
    ASCIICom_STATE_CONNECT = 1,
    ASCIICom_STATE_CONNECTING = 2,
    ASCIICom_STATE_CONNECTED = 3,
    ASCIICom_STATE_WORKING = 4,
    ASCIICom_STATE_READ = 5,
    ASCIICom_STATE_WRITE = 6,  // never entered
    ASCIICom_STATE_FAILED = 7,
    ASCIICom_STATE_DISCONNECTING = 8,
    ASCIICom_STATE_DISCONNECTED = 9,
};
inline constexpr const char* ASCIICom_State_PRI[] = {
    "ASCIICom_STATE_INITIALIZED",  "ASCIICom_STATE_CONNECT", "ASCIICom_STATE_CONNECTING",
    "ASCIICom_STATE_CONNECTED",    "ASCIICom_STATE_WORKING", "ASCIICom_STATE_READ",
    "ASCIICom_STATE_WRITE",        "ASCIICom_STATE_FAILED",  "ASCIICom_STATE_DISCONNECTING",
    "ASCIICom_STATE_DISCONNECTED",
};
static_assert(sizeof(ASCIICom_State_PRI) / sizeof(ASCIICom_State_PRI[0]) == 10);

inline constexpr uint32_t ASCIICOM_DEFAULT_MESSAGE = 512;  // a max_message_size of 0 means this
inline constexpr uint32_t ASCIICOM_MAX_MESSAGE = 65536;    // larger sizes are cut to this
inline constexpr int ASCIICOM_READ_CHUNK = 8;              // bytes asked of the carrier per step

struct ASCIICom {
    wString delimiter;                                // the text that ends a message; growth step 8
    int32_t state;                                    // ASCIICom_State
    uint64_t timeout;                                 // 5000 ms: how long reads may keep failing before a reconnect
    uint64_t deadline;                                // ms: end of the current wait or time-out
    uint8_t* area;                                    // received text not yet cut into messages (capacity + 1 bytes)
    uint32_t capacity;                                // longest message plus its delimiter
    uint8_t* position;                                // where the next received byte goes
    void* user;                                       // the carrier handle
    int (*connect)(void* user);                       // 0 connected
    int (*flushRX)(void* user);                       // carried, not called
    int (*flushTX)(void* user);                       // carried, not called
    int (*read)(void* user, void* buffer, int size);  // count, 0 nothing, < 0 error
    int (*write)(void* user, const void* data, int length);  // count, 0 nothing, < 0 error
    int (*disconnect)(void* user);
    ComMessage_FuncOut upper;  // received(): each message as a STRING body, without its delimiter
};

// A reader cutting at termination; messages up to max_message_size bytes
// (0: 512) come whole, longer ones in pieces of that size. 0, -1 no memory.
int ASCIICom_Initialize(const char* termination, uint32_t max_message_size, ASCIICom** out);
int ASCIICom_Work(ASCIICom* reader, uint64_t now_ms);  // one step; 0
void ASCIICom_Dispose(ASCIICom* reader);
// Takes n received bytes: every message they complete goes up, the rest waits
// in the area. The number of messages handed up.
int ASCIICom_Receive(ASCIICom* reader, const uint8_t* data, int n, uint64_t now_ms);
