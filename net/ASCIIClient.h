#pragma once
// A client for text protocols of delimited lines over a byte carrier (TCP in
// practice): it keeps the line up by itself (connect, keep-alive, reconnect
// after failures and silence), sends queued messages one at a time, cuts what
// arrives into messages at the delimiter (or, for raw replies, after a quiet
// second) and hands each to the message waiting for its reply, else to the
// general message callback. The delimiter and terminator texts are borrowed
// and must outlive the client; queued messages belong to the client; the
// carrier stays its owner's.
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"
#include "net/ComCarrier.h"

struct StateMachineTask;
struct ASCIIClient;
struct ASCIIClient_Message;

enum ASCIIClient_MessageEvent : int {
    ASCIIClient_Message_Writing = 0,  // about to be written
    ASCIIClient_Message_Written = 1,  // written completely (its terminator cut off again)
    ASCIIClient_Message_Reply = 2,    // its reply arrived: the text now holds it
    ASCIIClient_Message_Timeout = 3,  // its deadline passed first
};
enum ASCIIClient_Event : uint32_t {
    ASCIIClient_Event_Connected = 0,
    ASCIIClient_Event_Disconnected = 1,
    ASCIIClient_Event_Received = 2,  // argument: the text
};

using ASCIIClient_MessageCallback = void (*)(ASCIIClient* client, const char* text, int length);
using ASCIIClient_Callback = void (*)(ASCIIClient* client, int event, ASCIIClient_Message* message);

struct ASCIIClient_Message {
    void* user;
    wString text;
    const char* send_position;
    ASCIIClient_Callback callback;
    uint32_t timeout;  // seconds; an absolute deadline once taken from the queue
    uint8_t expects_reply;
    uint8_t raw_reply;  // the reply is not delimited: it ends a second after its last bytes
    uint8_t secret;     // never logged
};

constexpr uint32_t ASCIICLIENT_BUFFER_STEP = 512;
constexpr uint32_t ASCIICLIENT_IDLE_S = 60;
constexpr uint32_t ASCIICLIENT_PAUSE_S = 5;
constexpr uint32_t ASCIICLIENT_CONNECT_S = 10;  // a name lookup may take this long before the connect counts as failed

enum ASCIIClient_State : int32_t {
    ASCIIClient_State_Reset = 0,
    ASCIIClient_State_Connect = 1,
    ASCIIClient_State_Prepare = 2,
    ASCIIClient_State_Connected = 3,
    ASCIIClient_State_Working = 4,
    ASCIIClient_State_Disconnect = 5,
    ASCIIClient_State_Pause = 6,
    ASCIIClient_State_FailurePause = 9,
};

// ASCIIClient::sub_state, within ASCIIClient_State_Working.
enum ASCIIClient_SubState : int32_t {
    ASCIIClient_SubState_Idle = 0,
    ASCIIClient_SubState_Reading = 1,
    ASCIIClient_SubState_Writing = 2,
};

// What the client does once connected, before its first message.
enum ASCIIClient_Mode : uint8_t {
    ASCIIClient_Mode_Flush = 0,       // flush what waits
    ASCIIClient_Mode_Terminator = 1,  // send the terminator once
    ASCIIClient_Mode_PeerFirst = 2,   // neither: the peer speaks first (a mail server's greeting)
};

struct ASCIIClient {
    uint8_t mode;  // ASCIIClient_Mode
    const char* delimiter;
    uint32_t delimiter_length;
    const char* terminator;
    uint32_t terminator_length;
    ASCIIClient_MessageCallback message_callback;
    void* user;
    ComCarrier carrier;
    int32_t state;                                                                    // ASCIIClient_State
    int32_t sub_state;                                                                // ASCIIClient_SubState
    StateMachineTask* task;                                                           // "ASCIIClient"
    uint32_t state_deadline, idle_deadline, poll_deadline, last_write, raw_deadline;  // monotonic seconds
    uint32_t keepalive_interval;                                                      // 10 s
    char* buffer;                                                                     // received text
    char* write_position;
    uint32_t size;
    uint32_t received;
    Queue queue;                   // ASCIIClient_Message*
    ASCIIClient_Message* current;  // being written, or waiting for its reply
    EventHooks hooks;
};

// 0; -1 no memory; -2 no task.
int ASCIIClient_Initialize(uint8_t mode, const char* delimiter, uint32_t delimiter_length, const char* terminator,
                           uint32_t terminator_length, ASCIIClient_MessageCallback message_callback, void* user,
                           ASCIIClient** client);
int ASCIIClient_Setup(ASCIIClient* client, ComCarrier carrier);                                 // 0
int ASCIIClient_CreateMessage(ASCIIClient* client, void* user, ASCIIClient_Message** message);  // 0, -1, -2
// 0 queued (the client owns it now); -1 refused (the caller still owns it).
int ASCIIClient_EnqueueMessage(ASCIIClient* client, ASCIIClient_Message* message, uint32_t timeout_s,
                               ASCIIClient_Callback callback, uint8_t expects_reply, uint8_t raw_reply);
// Formats, logs "TX" with the text (a line starting "AUTH" as "<hidden>") and queues it: 0, -1.
int ASCIIClient_SendMessage(ASCIIClient* client, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a secret (a password, a credential line): logged as "<hidden>".
int ASCIIClient_SendSecret(ASCIIClient* client, const char* format, ...) __attribute__((format(printf, 2, 3)));
int ASCIIClient_Ready(const ASCIIClient* client);  // 1 working
void ASCIIClient_Disconnect(ASCIIClient* client);  // drops the line; it comes back 5 s later
void ASCIIClient_DisposeMessage(ASCIIClient_Message* message);
void ASCIIClient_Dispose(ASCIIClient* client);
void ASCIIClient_MessageReceived(ASCIIClient* client, const char* text, int length);
