#include "services/SMTPClient.h"

#include <cstring>
#include <strings.h>

#include "Libs/Console.h"
#include "Libs/HexBase64.h"
#include "Libs/Secret.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "net/ASCIIClient.h"
#include "net/TCPClient.h"
#include "net/TLSClient.h"

namespace {

uint32_t Now() { return uint32_t(SystemMonotonicMS(nullptr) / 1000); }
bool Reached(uint32_t now, uint32_t deadline) { return int32_t(now - deadline) >= 0; }
uint32_t Length(const char* text, int length)
{
    return !text ? 0 : length < 0 ? uint32_t(strlen(text)) : uint32_t(length);
}
bool HasLineBreak(const char* text, size_t length) { return memchr(text, '\r', length) || memchr(text, '\n', length); }

bool IsLoopback(const char* host)
{
    return strncmp(host, "127.", 4) == 0 || strcasecmp(host, "localhost") == 0 || strcmp(host, "::1") == 0;
}

// Copies base64 of text into out (room for base64_length + 1); the end.
char* PutBase64(const char* text, uint32_t length, char* out)
{
    int n = base64_encode_s(text, int(length), out, int(base64_length(length) + 1));
    return out + (n < 0 ? 0 : n) + 1;
}

void Send(SMTPClient* c, SMTPClient_State next, const char* format, const char* argument)
{
    if (c->line)
        ASCIIClient_SendMessage(c->line, format, argument);
    c->state = next;
    c->replyDeadline = Now() + SMTPCLIENT_REPLY_S;
}

void SendSecret(SMTPClient* c, SMTPClient_State next, const char* format, const char* argument)
{
    if (c->line)
        ASCIIClient_SendSecret(c->line, format, argument);
    c->state = next;
    c->replyDeadline = Now() + SMTPCLIENT_REPLY_S;
}

void BecomeReady(SMTPClient* c)
{
    c->ready = 1;
    c->state = SMTPCLIENT_READY;
    c->replyDeadline = 0;
}

// Ends the oldest mail with status and frees it.
void Finish(SMTPClient* c, int status)
{
    auto* mail = (SMTPClient_Message*)Queue_Pop(&c->queue);
    if (!mail)
        return;
    c->queued--;
    if (mail->callback)
        mail->callback(c, mail, status, mail);
    SMTPClient_DisposeMessage(mail);
}

void Refuse(SMTPClient* c, const char* reply)
{
    auto* mail = (SMTPClient_Message*)Queue_Peek(&c->queue);
    if (mail)
        wrintf("SMTPClient: mail to %s refused: %s\r\n", mail->to, reply);
    Finish(c, 0);
}

// A failed conversation: the line goes, the next try waits a little.
void Fail(SMTPClient* c, const char* reply)
{
    wrintf("SMTPClient: conversation with %s failed: %s\r\n", c->host, reply);
    c->stopPending = 1;
    c->retryAt = Now() + SMTPCLIENT_RETRY_S;
}

// The headers, the blank lines peers are used to, the body dot-stuffed with
// CR LF line ends (a body line "." must not end DATA) and the final ".".
int AppendContent(wString* out, const SMTPClient_Message* m)
{
    if (wString_sprintf(out,
                        "MIME-Version: 1.0\r\nFrom: %s\r\nTo: %s\r\nSubject: %s\r\n"
                        "Content-Type: text/%s; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n\r\n",
                        m->from, m->to, m->subject.text ? m->subject.text : "", m->html == 1 ? "html" : "plain") < 0)
        return -1;
    const char* p = m->body.text ? m->body.text : "";
    const char* end = p + m->body.length;
    while (p < end) {
        const char* stop = p;
        while (stop < end && *stop != '\r' && *stop != '\n')
            stop++;
        if (*p == '.' && wString_Append(out, ".", 1) != 0)
            return -1;
        if (wString_Append(out, p, int(stop - p)) != 0 || wString_Append(out, "\r\n", 2) != 0)
            return -1;
        if (stop < end && *stop == '\r' && stop + 1 < end && stop[1] == '\n')
            stop++;
        p = stop + 1;
    }
    return wString_Append(out, "\r\n.", 3);
}

void SendContent(SMTPClient* c)
{
    ASCIIClient_Message* m;
    auto* mail = (SMTPClient_Message*)Queue_Peek(&c->queue);
    if (!c->line || ASCIIClient_CreateMessage(c->line, nullptr, &m) != 0)
        return Fail(c, "no memory");
    wString_Set(&m->text, "");
    if (AppendContent(&m->text, mail) != 0 ||
        ASCIIClient_EnqueueMessage(c->line, m, SMTPCLIENT_REPLY_S, nullptr, 0, 0) != 0) {
        ASCIIClient_DisposeMessage(m);
        return Fail(c, "no memory");
    }
    c->state = SMTPCLIENT_CONTENT;
    c->replyDeadline = Now() + SMTPCLIENT_REPLY_S;
}

// After the EHLO reply: log in when offered, a user is set and the line is
// encrypted or local; credentials never cross a network in the clear.
void AfterHello(SMTPClient* c)
{
    if (!c->authOffered || c->userLength == 0)
        return BecomeReady(c);
    if (!c->tls && !IsLoopback(c->host)) {
        if (!c->plainWarned)
            wrintf("SMTPClient: %s offers a login over plain TCP; sending without one\r\n", c->host);
        c->plainWarned = 1;
        return BecomeReady(c);
    }
    SendSecret(c, SMTPCLIENT_USER, "AUTH LOGIN %s", c->user);
}

// When ready: the oldest mail's first command; false without a mail.
bool SendNext(SMTPClient* c, uint32_t now)
{
    auto* mail = (SMTPClient_Message*)Queue_Peek(&c->queue);
    if (!mail)
        return false;
    c->idleDeadline = now + SMTPCLIENT_IDLE_S;
    Send(c, SMTPCLIENT_MAIL, "MAIL FROM:<%s>", mail->from);
    return true;
}

// One complete reply: its code and its last line.
void OnReply(SMTPClient* c, int code, const char* text)
{
    switch (c->state) {
    case SMTPCLIENT_GREETING:
        if (code != 220)
            return Fail(c, text);
        c->authOffered = 0;
        return Send(c, SMTPCLIENT_HELLO, "%s", "EHLO Ostrel");
    case SMTPCLIENT_HELLO: return code == 250 ? AfterHello(c) : Fail(c, text);
    case SMTPCLIENT_USER:
        if (code != 334)
            return Fail(c, text);
        return SendSecret(c, SMTPCLIENT_PASSWORD, "%s", c->password);
    case SMTPCLIENT_PASSWORD:
        if (code != 235)
            return Fail(c, text);
        wrintf("SMTPClient is ready to send mail\r\n");
        return BecomeReady(c);
    case SMTPCLIENT_MAIL:
    case SMTPCLIENT_RCPT:
    case SMTPCLIENT_DATA:
    case SMTPCLIENT_CONTENT: {
        auto* mail = (SMTPClient_Message*)Queue_Peek(&c->queue);
        int expected = c->state == SMTPCLIENT_DATA ? 354 : 250;
        if (!mail || (code != expected && !(c->state == SMTPCLIENT_RCPT && code == 251))) {
            Refuse(c, text);
            return Send(c, SMTPCLIENT_RESET, "%s", "RSET");
        }
        if (c->state == SMTPCLIENT_MAIL)
            return Send(c, SMTPCLIENT_RCPT, "RCPT TO:<%s>", mail->to);
        if (c->state == SMTPCLIENT_RCPT)
            return Send(c, SMTPCLIENT_DATA, "%s", "DATA");
        if (c->state == SMTPCLIENT_DATA)
            return SendContent(c);
        wrintf("SMTPClient: mail to %s sent\r\n", mail->to);
        Finish(c, 1);
        BecomeReady(c);
        SendNext(c, Now());  // the next mail goes at once, not a pass later
        return;
    }
    case SMTPCLIENT_RESET: return code == 250 ? BecomeReady(c) : Fail(c, text);
    case SMTPCLIENT_QUIT: c->stopPending = 1; return;
    default: return;  // unasked: nothing waits for it
    }
}

void Line(ASCIIClient* line, const char* text, int length)
{
    SMTPClient_ReplyLine((SMTPClient*)line->user, text, length);
}

void Task(StateMachineTask* task, uint64_t) { SMTPClient_Work((SMTPClient*)task->context); }

void Disconnect(SMTPClient* c)
{
    ASCIIClient_Dispose(c->line);
    c->line = nullptr;
    TCPClient_DisposePtr(&c->tcp);
    TLSClient_DisposePtr(&c->tls);
    c->ready = 0;
    c->state = SMTPCLIENT_IDLE;
    c->replyDeadline = 0;
    c->stopPending = 0;
}

}  // namespace

int SMTPClient_Initialize(const char* host, int hostLength, uint16_t port, const char* user, int userLength,
                          const char* password, int passwordLength, SMTPClient** out)
{
    uint32_t hl = Length(host, hostLength), ul = Length(user, userLength), pl = Length(password, passwordLength);
    uint32_t size = sizeof(SMTPClient) + hl + 1 + base64_length(ul) + 1 + base64_length(pl) + 1;
    auto* c = (SMTPClient*)WAllocator_Calloc(size);
    if (!c)
        return -1;
    c->host = (char*)(c + 1);
    if (hl)
        memcpy(c->host, host, hl);
    c->hostLength = hl;
    c->port = port;
    c->user = c->host + hl + 1;
    c->password = PutBase64(user, ul, c->user);
    c->userLength = uint32_t(strlen(c->user));
    PutBase64(password, pl, c->password);
    c->passwordLength = uint32_t(strlen(c->password));
    Queue_Init(&c->queue);
    c->idleDeadline = Now() + SMTPCLIENT_IDLE_S;
    wrintf("SMTPClient initialized to %s:%u\r\n", c->host, unsigned(port));
    *out = c;
    return 0;
}

int SMTPClient_CreateMessage(SMTPClient*, const char* from, const char* to, SMTPClient_Message** out)
{
    uint32_t fl = Length(from, -1), tl = Length(to, -1);
    auto* m = (SMTPClient_Message*)WAllocator_Calloc(sizeof(SMTPClient_Message) + fl + 1 + tl + 1);
    if (!m)
        return -1;
    m->from = (char*)(m + 1);
    m->to = m->from + fl + 1;
    if (fl)
        memcpy(m->from, from, fl);
    if (tl)
        memcpy(m->to, to, tl);
    m->fromLength = fl;
    m->toLength = tl;
    m->html = 1;
    if (wString_Initialize(&m->subject, 64) != 0 || wString_Initialize(&m->body, 256) != 0) {
        SMTPClient_DisposeMessage(m);
        return -2;
    }
    *out = m;
    return 0;
}

int SMTPClient_SendMessage(SMTPClient* c, SMTPClient_Message* m, SMTPClient_Callback callback)
{
    // A line break would end the command or the header early and start another.
    if (HasLineBreak(m->from, m->fromLength) || HasLineBreak(m->to, m->toLength) ||
        (m->subject.text && HasLineBreak(m->subject.text, m->subject.length)) || c->queued >= SMTPCLIENT_MAX_QUEUE)
        return -1;
    if (!c->task && !(c->task = StateMachineWorker_CreateTask(c, Task, "SMTPClient", "")))
        return -1;  // without its task the mail would never go
    m->callback = callback;
    if (!Queue_Enqueue(&c->queue, m))
        return -1;
    c->queued++;
    SMTPClient_Start(c);  // a connection that cannot be made now is tried again by the task
    return 0;
}

void SMTPClient_DisposeMessage(SMTPClient_Message* m)
{
    if (!m)
        return;
    wString_Dispose(&m->subject);
    wString_Dispose(&m->body);
    WAllocator_Free(m);
}

int SMTPClient_Start(SMTPClient* c)
{
    c->idleDeadline = Now() + SMTPCLIENT_IDLE_S;
    if (c->ready)
        return 0;
    if (!c->task && !(c->task = StateMachineWorker_CreateTask(c, Task, "SMTPClient", "")))
        return -1;
    if (c->line || !Reached(Now(), c->retryAt))
        return 0;
    ComCarrier carrier;
    if (c->port == SMTPCLIENT_TLS_PORT) {
        if (TLSClient_InitializePtr(c->host, c->port, &c->tls) != 0)
            return -1;
        carrier = TLSClient_Carrier(c->tls);
    } else {
        if (TCPClient_InitializePtr(c->host, c->port, &c->tcp) != 0)
            return -1;
        carrier = TCPClient_Carrier(c->tcp);
    }
    if (ASCIIClient_Initialize(ASCIIClient_Mode_PeerFirst, "\r\n", 2, "\r\n", 2, Line, c, &c->line) != 0) {
        TCPClient_DisposePtr(&c->tcp);
        TLSClient_DisposePtr(&c->tls);
        return -2;
    }
    c->line->keepalive_interval = 0;  // an empty line is a bad command to a mail server
    ASCIIClient_Setup(c->line, carrier);
    c->state = SMTPCLIENT_GREETING;
    c->replyDeadline = 0;
    return 0;
}

void SMTPClient_Stop(SMTPClient* c)
{
    if (c)
        Disconnect(c);
}

void SMTPClient_Dispose(SMTPClient* c)
{
    if (!c)
        return;
    while (auto* m = (SMTPClient_Message*)Queue_Pop(&c->queue))
        SMTPClient_DisposeMessage(m);
    Disconnect(c);
    if (c->task)
        StateMachineWorker_DeleteTask(c->task);
    Secret_Wipe(c->password, c->passwordLength);
    Secret_Wipe(c->user, c->userLength);
    WAllocator_Free(c);
}

void SMTPClient_ReplyLine(SMTPClient* c, const char* text, int length)
{
    // Replies to the login carry base64 prompts only; nothing secret comes back.
    wrintf("SMTPClient_MessageReceived(%u): \"%.*s\"\r\n", unsigned(length), length, text);
    if (length < 3 || !(text[0] >= '2' && text[0] <= '5') || text[1] < '0' || text[1] > '9' || text[2] < '0' ||
        text[2] > '9')
        return;
    if (c->state == SMTPCLIENT_HELLO && length >= 14 && (text[3] == '-' || text[3] == ' ') &&
        (strncasecmp(text + 4, "AUTH LOGIN", 10) == 0 || strncasecmp(text + 4, "AUTH=LOGIN", 10) == 0))
        c->authOffered = 1;
    // A multi-line reply ends at the line whose code is followed by a space.
    if (length > 3 && text[3] != ' ')
        return;
    char last[128];
    snprintf(last, sizeof last, "%.*s", length, text);
    OnReply(c, (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'), last);
}

void SMTPClient_Work(SMTPClient* c)
{
    uint32_t now = Now();
    if (c->stopPending)
        Disconnect(c);
    if (!c->line) {
        if (c->queued && Reached(now, c->retryAt))
            SMTPClient_Start(c);
        return;
    }
    if (c->state > SMTPCLIENT_GREETING && c->line->state != ASCIIClient_State_Working) {
        // The line dropped and comes back by itself: the server greets again.
        c->ready = 0;
        c->state = SMTPCLIENT_GREETING;
        c->replyDeadline = 0;
    }
    if (c->state == SMTPCLIENT_GREETING && !c->replyDeadline && c->line->state == ASCIIClient_State_Working)
        c->replyDeadline = now + SMTPCLIENT_REPLY_S;
    if (c->state != SMTPCLIENT_READY) {
        if (c->replyDeadline && Reached(now, c->replyDeadline)) {
            if (c->state >= SMTPCLIENT_MAIL && c->state <= SMTPCLIENT_CONTENT)
                Refuse(c, "no reply");
            if (c->state == SMTPCLIENT_QUIT)
                c->stopPending = 1;
            else
                Fail(c, "no reply");
        }
        return;
    }
    if (!SendNext(c, now) && Reached(now, c->idleDeadline)) {
        c->ready = 0;
        Send(c, SMTPCLIENT_QUIT, "%s", "QUIT");
    }
}

void SMTPClient_ASCIIMessageStatus(ASCIIClient*, int status, ASCIIClient_Message*)
{
    wrintf("SMTPClient_ASCIIMessageStatus: %u\r\n", unsigned(status));
}
