#pragma once
// Sends mails to one SMTP server: connects when a mail is queued, greets with
// EHLO, logs in with AUTH LOGIN only over TLS (port 465) or to loopback, hands
// each mail over and waits for every reply, says QUIT after 10 s without mail.
// The client owns its connection and every queued mail; a mail handed to
// SMTPClient_SendMessage is the client's from then on (status 1 sent, 0 not).
#include <cstdint>

#include "Libs/LinkedList.h"
#include "Libs/wString.h"

struct ASCIIClient;
struct ASCIIClient_Message;
struct StateMachineTask;
struct TCPClient;
struct TLSClient;
struct SMTPClient;
struct SMTPClient_Message;

// Called once per mail before the client frees it: status 1 accepted by the
// server, 0 refused or not sent; context is the mail itself.
using SMTPClient_Callback = void (*)(SMTPClient* client, SMTPClient_Message* mail, int status, void* context);

struct SMTPClient_Message {
    char* from;  // sender address, inside the mail's allocation
    uint32_t fromLength;
    char* to;  // recipient address, inside the mail's allocation
    uint32_t toLength;
    wString subject;
    wString body;                  // lines end in LF or CR LF; sent dot-stuffed with CR LF
    uint8_t html;                  // 1 "text/html", else "text/plain"; 1 at creation
    SMTPClient_Callback callback;  // NULL: none
};

enum SMTPClient_State : int32_t {
    SMTPCLIENT_IDLE = 0,      // no connection
    SMTPCLIENT_GREETING = 1,  // waiting for "220"
    SMTPCLIENT_HELLO = 2,     // EHLO sent
    SMTPCLIENT_USER = 3,      // AUTH LOGIN with the user sent
    SMTPCLIENT_PASSWORD = 4,  // password sent
    SMTPCLIENT_READY = 5,     // nothing outstanding
    SMTPCLIENT_MAIL = 6,      // MAIL FROM sent
    SMTPCLIENT_RCPT = 7,      // RCPT TO sent
    SMTPCLIENT_DATA = 8,      // DATA sent
    SMTPCLIENT_CONTENT = 9,   // the mail's content sent
    SMTPCLIENT_RESET = 10,    // RSET sent after a refusal
    SMTPCLIENT_QUIT = 11,     // QUIT sent
};

constexpr uint32_t SMTPCLIENT_IDLE_S = 10;      // connection kept this long without mail
constexpr uint32_t SMTPCLIENT_REPLY_S = 5;      // each command's reply must come within
constexpr uint32_t SMTPCLIENT_RETRY_S = 5;      // after a failed conversation
constexpr uint32_t SMTPCLIENT_MAX_QUEUE = 256;  // mails waiting at most
constexpr uint16_t SMTPCLIENT_TLS_PORT = 465;   // implicit TLS

struct SMTPClient {
    TCPClient* tcp;     // present while connected over plain TCP
    TLSClient* tls;     // present while connected on port 465
    ASCIIClient* line;  // present while connected
    char* host;         // inside the client's allocation
    uint32_t hostLength;
    uint16_t port;
    char* user;  // base64, inside the client's allocation
    uint32_t userLength;
    char* password;  // base64, inside the client's allocation; wiped at dispose
    uint32_t passwordLength;
    StateMachineTask* task;  // "SMTPClient", created once
    Queue queue;             // SMTPClient_Message*, oldest first
    uint8_t ready;           // the server accepted the greeting or the login
    uint32_t idleDeadline;   // monotonic seconds
    int32_t state;           // SMTPClient_State
    uint32_t replyDeadline;  // monotonic seconds; 0 while not waiting
    uint32_t retryAt;        // monotonic seconds: no reconnect before
    uint32_t queued;         // mails in the queue
    uint8_t authOffered;     // the EHLO reply offered AUTH LOGIN
    uint8_t plainWarned;     // "no login over plain TCP" logged once
    uint8_t stopPending;     // the connection goes at the next step (not inside its own callback)
};

// A negative length means the text's own length; NULL user or password is
// empty. 0, -1 no memory.
int SMTPClient_Initialize(const char* host, int hostLength, uint16_t port, const char* user, int userLength,
                          const char* password, int passwordLength, SMTPClient** client);
// A mail with empty subject and body: 0, -1 or -2 no memory.
int SMTPClient_CreateMessage(SMTPClient* client, const char* from, const char* to, SMTPClient_Message** mail);
// 0 queued (the client owns the mail); -1 refused and the mail stays the
// caller's: CR or LF in sender, recipient or subject, a full queue, no task.
int SMTPClient_SendMessage(SMTPClient* client, SMTPClient_Message* mail, SMTPClient_Callback callback);
void SMTPClient_DisposeMessage(SMTPClient_Message* mail);
int SMTPClient_Start(SMTPClient* client);  // 0, -1 no task, -2 no connection
void SMTPClient_Stop(SMTPClient* client);  // drops the connection; queued mails stay
void SMTPClient_Dispose(SMTPClient* client);
// One received line of a reply (without its CR LF): how the conversation goes on.
void SMTPClient_ReplyLine(SMTPClient* client, const char* text, int length);
// One step of the task: the next command of the oldest mail, time-outs, idle close.
void SMTPClient_Work(SMTPClient* client);
// A status handler (ASCIIClient_Callback) for the line client's messages: logs
// "SMTPClient_ASCIIMessageStatus: <status>". No command of the conversation uses it.
void SMTPClient_ASCIIMessageStatus(ASCIIClient* line, int status, ASCIIClient_Message* message);
