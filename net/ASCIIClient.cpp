/*
 * Runs one text connection as a state machine, advanced by calls of Task. Reset, Connect, Prepare
 * and Connected lead to Working, where Work cycles through idle, reading and writing; trouble
 * leads through a pause back to Connect or Reset. ASCIIClient_EnqueueMessage queues a message,
 * TakeNext makes it the current one, Write sends it, and Read collects bytes until
 * ASCIIClient_MessageReceived can hand a text to the current message or the general callback. The
 * queue outlives reconnects. ASCIIClient_Setup must supply the carrier before the task's second
 * pass, which already connects.
 */
#include "net/ASCIIClient.h"

#include <cstdarg>
#include <cstring>
#include <strings.h>

#include "Libs/Console.h"
#include "Libs/Secret.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"

namespace {

uint32_t Now() { return uint32_t(SystemMonotonicMS(nullptr) / 1000); }
// The signed difference stays right when the seconds wrap: now 5 against deadline 4294967291 gives
// 10, so it is reached. Deadlines must lie less than 2^31 seconds away.
bool Reached(uint32_t now, uint32_t deadline) { return int32_t(now - deadline) >= 0; }

void Empty(ASCIIClient* c)
{
    c->received = 0;
    c->write_position = c->buffer;
    if (c->buffer)
        c->buffer[0] = 0;
}

void DropCurrent(ASCIIClient* c)
{
    if (c->current)
        ASCIIClient_DisposeMessage(c->current);
    c->current = nullptr;
}

// Leads to a disconnect and a full Reset once the time is up, unlike ASCIIClient_State_Pause,
// which goes straight back to Connect and keeps the current message.
void Pause(ASCIIClient* c, uint32_t now, uint32_t seconds)
{
    c->state = ASCIIClient_State_FailurePause;
    c->state_deadline = now + seconds;
}

// Takes in the bytes of one read: zero bytes dropped, the buffer grown by steps.
bool Append(ASCIIClient* c, const char* data, int n)
{
    // One extra byte is counted for the closing NUL. With size 512, 500 bytes held and 100 more,
    // 601 does not fit; 101 rounds up to one step and the buffer becomes 1024.
    if (c->received + uint32_t(n) + 1 > c->size) {
        uint32_t grown = c->size + ((uint32_t(n) + 1 + ASCIICLIENT_BUFFER_STEP - 1) / ASCIICLIENT_BUFFER_STEP) *
                                       ASCIICLIENT_BUFFER_STEP;
        void* block = c->buffer;
        if (WAllocator_Realloc(&block, c->size, grown) != 0) {
            wrintf("FATAL ERROR IN ASCIIClient! Realloc failed! Insufficient memory?\r\n");
            return false;
        }
        c->buffer = (char*)block;
        c->size = grown;
    }
    for (int i = 0; i < n; i++)
        if (data[i])
            c->buffer[c->received++] = data[i];
    c->buffer[c->received] = 0;
    c->write_position = c->buffer + c->received;
    return true;
}

void CutMessages(ASCIIClient* c)
{
    // With the delimiter "\r\n" and "OK\r\nAB" held, length is 2 and used 4; the move takes 3
    // bytes, "AB" and its NUL, and received becomes 2. An empty delimiter would match without
    // using anything up, so delimiter_length must be above 0.
    for (;;) {
        char* at = (char*)memmem(c->buffer, c->received, c->delimiter, c->delimiter_length);
        if (!at)
            break;
        int length = int(at - c->buffer);
        *at = 0;
        // The text lies in the receive buffer and is overwritten by the move below, so receivers
        // must copy what they want to keep.
        ASCIIClient_MessageReceived(c, c->buffer, length);
        c->raw_deadline = 0;
        uint32_t used = uint32_t(length) + c->delimiter_length;
        memmove(c->buffer, c->buffer + used, c->received - used + 1);
        c->received -= used;
        c->write_position = c->buffer + c->received;
    }
    if (c->received == 0)
        c->sub_state = ASCIIClient_SubState_Idle;
}

void Read(ASCIIClient* c, uint32_t now)
{
    bool raw = c->current && c->current->raw_reply;
    char chunk[ASCIICLIENT_BUFFER_STEP];
    int n = c->carrier.read(c->carrier.handle, chunk, sizeof chunk);
    // A read of 0 bytes also counts as a sign of life, so while reading it takes a minute of
    // negative results to reach the idle deadline.
    if (n >= 0)
        c->idle_deadline = now + ASCIICLIENT_IDLE_S;
    if (n > 0) {
        c->poll_deadline = now + 1;
        if (raw)
            c->raw_deadline = now + 1;
        if (!Append(c, chunk, n)) {
            c->state = ASCIIClient_State_Disconnect;
            return;
        }
        if (!raw)
            CutMessages(c);
    }
    // A raw reply has no delimiter, so quiet ends it; 0 means that no raw bytes are waiting. Empty
    // comes after the delivery because the text is passed on in place.
    if (c->raw_deadline && Reached(now, c->raw_deadline)) {
        ASCIIClient_MessageReceived(c, c->buffer, int(c->received));
        c->raw_deadline = 0;
        Empty(c);
        c->sub_state = ASCIIClient_SubState_Idle;
    }
}

void Write(ASCIIClient* c, uint32_t now)
{
    ASCIIClient_Message* m = c->current;
    // send_position points into the text, so the text must not change between partial writes.
    // Nothing left counts as written.
    int left = int(m->text.text + m->text.length - m->send_position);
    int n = left > 0 ? c->carrier.write(c->carrier.handle, m->send_position, left) : 0;
    if (n > 0) {
        c->last_write = now;
        c->idle_deadline = c->poll_deadline = now + ASCIICLIENT_IDLE_S;
        m->send_position += n;
        left -= n;
    }
    if (left > 0)
        return;
    // Cut before the callback, which thus sees the text without it. send_position then lies past
    // the shortened end, and ASCIIClient_MessageReceived accepts that as completely sent.
    wString_TrimEnd(&m->text, c->terminator_length);
    if (m->callback)
        m->callback(c, ASCIIClient_Message_Written, m);
    if (m->expects_reply)
        Empty(c);  // the reply starts afresh
    else
        DropCurrent(c);
    c->poll_deadline = now + 1;
    c->sub_state = ASCIIClient_SubState_Reading;
}

// Idle: takes the next queued message for writing, or goes back to reading.
void TakeNext(ASCIIClient* c, uint32_t now)
{
    if (c->current) {
        c->sub_state = ASCIIClient_SubState_Reading;  // a message waits for its reply: keep reading until its deadline
    } else if (auto* m = (ASCIIClient_Message*)Queue_Pop(&c->queue)) {
        c->current = m;
        // Called before send_position is taken, so the callback may still change the text, even if
        // that moves it. The terminator is already on it.
        if (m->callback)
            m->callback(c, ASCIIClient_Message_Writing, m);
        m->send_position = m->text.text;
        m->timeout = now + m->timeout;  // counted from here, not from the queueing
        c->poll_deadline = now + 1;
        c->sub_state = ASCIIClient_SubState_Writing;
    } else {
        Empty(c);
        c->poll_deadline = now + 1;
        c->sub_state = ASCIIClient_SubState_Reading;
    }
}

void Work(ASCIIClient* c, uint32_t now)
{
    // The sub-states follow each other within one pass (a reply that ends the
    // reading lets the next command go at once): a pass each would make every
    // exchange wait a full round of the scheduler.
    if (c->sub_state == ASCIIClient_SubState_Reading)
        Read(c, now);
    if (c->state == ASCIIClient_State_Working && c->sub_state == ASCIIClient_SubState_Idle)
        TakeNext(c, now);
    if (c->state == ASCIIClient_State_Working && c->sub_state == ASCIIClient_SubState_Writing)
        Write(c, now);
    if (c->state != ASCIIClient_State_Working)
        return;
    // An interval of 0 turns the keep-alive off, and a current message holds it back so that a
    // bare terminator cannot land in the middle of an exchange.
    if (c->keepalive_interval && Reached(now, c->last_write + c->keepalive_interval) && !c->current) {
        if (c->carrier.write(c->carrier.handle, c->terminator, int(c->terminator_length)) > 0) {
            c->last_write = now;
            c->idle_deadline = now + ASCIICLIENT_IDLE_S;
            c->sub_state = ASCIIClient_SubState_Idle;
        } else {
            wrintf("ASCIIClient WRITETIMEOUT\r\n");
            Pause(c, now, ASCIICLIENT_PAUSE_S);
        }
        return;
    }
    // Without a reply to wait for, a quiet line returns to idle so that the queue is looked at
    // again. A poll deadline of 11 fires at 12, because the test is strict.
    const bool awaiting_reply = c->current && c->current->expects_reply && c->sub_state == ASCIIClient_SubState_Reading;
    if (int32_t(c->poll_deadline - now) < 0 && !awaiting_reply) {
        c->poll_deadline = now + 2;
        c->sub_state = ASCIIClient_SubState_Idle;
    }
}

void Task(StateMachineTask* task, uint64_t)
{
    ASCIIClient* c = (ASCIIClient*)task->context;
    uint32_t now = Now();
    switch (c->state) {
    case ASCIIClient_State_Reset:
        if (!c->buffer) {
            c->buffer = (char*)WAllocator_Alloc(ASCIICLIENT_BUFFER_STEP);
            if (!c->buffer)
                return Pause(c, now, ASCIICLIENT_PAUSE_S);
            c->size = ASCIICLIENT_BUFFER_STEP;
        }
        Empty(c);
        DropCurrent(c);
        c->idle_deadline = now + ASCIICLIENT_IDLE_S;
        c->state_deadline = now + ASCIICLIENT_CONNECT_S;
        c->state = ASCIIClient_State_Connect;
        break;
    case ASCIIClient_State_Connect: {
        int r = c->carrier.connect(c->carrier.handle);
        if (r == ComCarrier_State_Connected || r == 1) {  // 1: already connected
            c->state = ASCIIClient_State_Prepare;
            c->state_deadline = now + ASCIICLIENT_PAUSE_S;
        } else if (r != ComCarrier_State_Pending || Reached(now, c->state_deadline)) {
            Pause(c, now, ASCIICLIENT_PAUSE_S);  // a pending name lookup is waited for, up to its deadline
        }
        break;
    }
    case ASCIIClient_State_Prepare: {
        if (c->state_deadline && Reached(now, c->state_deadline))
            Pause(c, now, 2 * ASCIICLIENT_PAUSE_S);
        // Anything but a full write ends the pass here, short of the Connected state.
        if (c->mode == ASCIIClient_Mode_Terminator) {
            if (c->carrier.write(c->carrier.handle, c->terminator, int(c->terminator_length)) !=
                int(c->terminator_length))
                return;
            c->last_write = now;
        } else if (c->mode == ASCIIClient_Mode_Flush) {
            // The receive buffer serves as scratch space here; these bytes are not counted in
            // received, and Empty below resets it.
            int total = 0;
            for (int n; (n = c->carrier.read(c->carrier.handle, c->buffer, int(c->size - 1))) > 0;)
                total += n;
            wrintf("ASCIIClient: %i bytes flushed from rx buffer.\r\n", total);
        }
        Empty(c);
        c->state_deadline = 0;
        c->idle_deadline = now + ASCIICLIENT_IDLE_S;
        c->sub_state = ASCIIClient_SubState_Idle;
        c->state = ASCIIClient_State_Connected;
        return;
    }
    case ASCIIClient_State_Connected:
        EventHooks_NewEvent(&c->hooks, ASCIIClient_Event_Connected, c);
        c->state = ASCIIClient_State_Working;
        break;
    case ASCIIClient_State_Working: Work(c, now); break;
    case ASCIIClient_State_Disconnect:
        EventHooks_NewEvent(&c->hooks, ASCIIClient_Event_Disconnected, c);
        c->carrier.disconnect(c->carrier.handle);
        c->state = ASCIIClient_State_Pause;
        c->state_deadline = now + ASCIICLIENT_PAUSE_S;
        break;
    case ASCIIClient_State_Pause:
        if (Reached(now, c->state_deadline))
            c->state = ASCIIClient_State_Connect;
        break;
    case ASCIIClient_State_FailurePause:
        if (Reached(now, c->state_deadline)) {
            c->carrier.disconnect(c->carrier.handle);
            c->state = ASCIIClient_State_Reset;
        }
        break;
    default: break;
    }
    // Checked outside Working too, so a message whose line was lost can still time out while the
    // client reconnects. The message is disposed right after the callback, which must neither free
    // nor keep it.
    if (c->current && c->current->send_position && Reached(now, c->current->timeout) &&
        c->sub_state != ASCIIClient_SubState_Writing) {
        if (c->current->callback)
            c->current->callback(c, ASCIIClient_Message_Timeout, c->current);
        DropCurrent(c);
        c->sub_state = ASCIIClient_SubState_Idle;
    }
    // The last resort: a minute without a renewed deadline drops the line and starts over from
    // Reset.
    if (Reached(now, c->idle_deadline)) {
        c->carrier.disconnect(c->carrier.handle);
        c->state = ASCIIClient_State_Reset;
        c->idle_deadline = now + ASCIICLIENT_IDLE_S;
    }
}

// Text beyond 2047 bytes is cut off. The message gets 5 seconds from being taken, with no callback
// and no reply. If queueing is refused it still belongs to this function, which therefore disposes
// it.
int Send(ASCIIClient* c, bool secret, const char* format, va_list args)
{
    ASCIIClient_Message* m;
    if (ASCIIClient_CreateMessage(c, nullptr, &m) != 0)
        return -1;
    char text[2048];
    vsnprintf(text, sizeof text, format, args);
    // Credentials must never reach the console or the log.
    m->secret = secret || strncasecmp(text, "AUTH", 4) == 0;
    wrintf("TX \"%s\"\r\n", m->secret ? "<hidden>" : text);
    if (wString_Set(&m->text, text) != 0 || ASCIIClient_EnqueueMessage(c, m, 5, nullptr, 0, 0) != 0) {
        ASCIIClient_DisposeMessage(m);
        return -1;
    }
    return 0;
}

}  // namespace

int ASCIIClient_Initialize(uint8_t mode, const char* delimiter, uint32_t delimiter_length, const char* terminator,
                           uint32_t terminator_length, ASCIIClient_MessageCallback message_callback, void* user,
                           ASCIIClient** out)
{
    auto* c = (ASCIIClient*)WAllocator_Calloc(sizeof(ASCIIClient));
    if (!c)
        return -1;
    c->mode = mode;
    c->delimiter = delimiter;
    c->delimiter_length = delimiter_length;
    c->terminator = terminator;
    c->terminator_length = terminator_length;
    c->message_callback = message_callback;
    c->user = user;
    c->idle_deadline = Now() + ASCIICLIENT_IDLE_S;
    c->keepalive_interval = 10;
    Queue_Init(&c->queue);
    EventHooks_Initialize(&c->hooks, c);
    // The zeroed state is Reset, so the task starts by making the buffer.
    c->task = StateMachineWorker_CreateTask(c, Task, "ASCIIClient", "");
    if (!c->task) {
        WAllocator_Free(c);
        return -2;
    }
    *out = c;
    return 0;
}

int ASCIIClient_Setup(ASCIIClient* c, ComCarrier carrier)
{
    c->carrier = carrier;
    return 0;
}

int ASCIIClient_CreateMessage(ASCIIClient* c, void* user, ASCIIClient_Message** out)
{
    auto* m = (ASCIIClient_Message*)WAllocator_Calloc(sizeof(ASCIIClient_Message));
    if (!m)
        return -1;
    if (wString_Initialize(&m->text, 512) != 0) {
        WAllocator_Free(m);
        return -2;
    }
    m->user = user;
    *out = m;
    return 0;
}

int ASCIIClient_EnqueueMessage(ASCIIClient* c, ASCIIClient_Message* m, uint32_t timeout_s,
                               ASCIIClient_Callback callback, uint8_t expects_reply, uint8_t raw_reply)
{
    m->send_position = nullptr;
    m->callback = callback;
    m->timeout = timeout_s;
    m->expects_reply = expects_reply;
    m->raw_reply = raw_reply;
    // The terminator joins the text here, so callers must leave it out; when the queue refuses the
    // message it is cut off again to give the text back unchanged.
    if (wString_Append(&m->text, c->terminator, int(c->terminator_length)) != 0)
        return -1;
    if (!Queue_Enqueue(&c->queue, m)) {
        wString_TrimEnd(&m->text, c->terminator_length);
        return -1;
    }
    // Saves the wait for the poll deadline, but just when no half-received text is held, as taking
    // a message may end in emptying the buffer.
    if (c->state == ASCIIClient_State_Working && c->sub_state == ASCIIClient_SubState_Reading && c->received == 0 &&
        !c->current)
        c->sub_state = ASCIIClient_SubState_Idle;  // taken on the next pass
    return 0;
}

int ASCIIClient_SendMessage(ASCIIClient* c, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = Send(c, false, format, args);
    va_end(args);
    return r;
}

int ASCIIClient_SendSecret(ASCIIClient* c, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = Send(c, true, format, args);
    va_end(args);
    return r;
}

int ASCIIClient_Ready(const ASCIIClient* c) { return c && c->state == ASCIIClient_State_Working ? 1 : 0; }

void ASCIIClient_Disconnect(ASCIIClient* c) { c->state = ASCIIClient_State_Disconnect; }

void ASCIIClient_DisposeMessage(ASCIIClient_Message* m)
{
    if (!m)
        return;
    // The wipe must come before the release and covers the whole capacity, since a shorter text
    // may have left older bytes behind it.
    if (m->secret)
        Secret_Wipe(m->text.buffer, m->text.capacity);
    wString_Dispose(&m->text);
    WAllocator_Free(m);
}

void ASCIIClient_Dispose(ASCIIClient* c)
{
    if (!c)
        return;
    // The task goes first, since it works on everything released below. The carrier is not
    // disconnected here; that is left to its owner.
    StateMachineWorker_DeleteTask(c->task);
    while (auto* m = (ASCIIClient_Message*)Queue_Pop(&c->queue))
        ASCIIClient_DisposeMessage(m);
    DropCurrent(c);
    WAllocator_Free(c->buffer);
    EventHooks_Dispose(&c->hooks);
    WAllocator_Free(c);
}

void ASCIIClient_MessageReceived(ASCIIClient* c, const char* text, int length)
{
    EventHooks_NewEvent(&c->hooks, ASCIIClient_Event_Received, (void*)text);
    ASCIIClient_Message* m = c->current;
    // A text counts as the reply when the current message has a callback, expects one and has been
    // sent completely; otherwise it goes to the general callback and the message stays current.
    if (m && m->callback && m->expects_reply && m->send_position && m->send_position >= m->text.text + m->text.length) {
        // The reply replaces the sent text and is gone once the callback returns, as DropCurrent
        // disposes the message.
        wString_SetBuffer(&m->text, text, length);
        m->callback(c, ASCIIClient_Message_Reply, m);
        DropCurrent(c);
        c->sub_state = ASCIIClient_SubState_Idle;
    } else if (c->message_callback) {
        c->message_callback(c, text, length);
    }
}
