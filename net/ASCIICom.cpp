/*
 * Cuts a byte stream into delimited text messages and keeps its connection up through callbacks
 * set from outside. ASCIICom_Work handles one state per call: connect, a probe read, one delimiter
 * sent, then reading until the reads fail for too long, after which it disconnects and tries
 * again. What is read goes to ASCIICom_Receive, which gathers it in a fixed area until a delimiter
 * or a full area makes Deliver pass a message up. Times are in milliseconds and come from the
 * caller's now.
 */
#include "net/ASCIICom.h"

#include <cstring>

#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/WAllocator.h"

namespace {

constexpr uint64_t kRetryMs = 1000;

// Prints received bytes escaped: a peer must not be able to steer the terminal.
void PrintEscaped(const char* format, const uint8_t* data, uint32_t n)
{
    char text[1800];
    String_Escape(data, n, text, sizeof text);
    wrintf(format, text);
}

// Hands area[0, n) up as one message, NUL-terminated in place.
void Deliver(ASCIICom* reader, uint32_t n, uint64_t now)
{
    // Needs one byte past n, which the allocation of capacity + 1 provides even when the area is
    // full.
    reader->area[n] = 0;
    PrintEscaped("Message: \"%s\"\r\n", reader->area, n);
    if (!reader->upper.received)
        return;
    ComMessage message;
    ComMessage_Initialize(&message, ComMessage_Type_NONE, 0);
    message.state = ComMessage_State_RECEIVED;
    message.content = ComMessage_Content_STRING;
    message.time = now;
    // The message borrows the area, which the next bytes overwrite, so the receiver must copy what
    // it keeps.
    Buffer_Set(&message.buffer, reader->area, reader->capacity + 1);
    Buffer_ForwardWrite(&message.buffer, n);
    int r = reader->upper.received(reader->upper.user, &message, now);
    if (r < 0)
        wrintf("ASCIICom: message refused: %i\r\n", r);
}

}  // namespace

int ASCIICom_Initialize(const char* termination, uint32_t max_message_size, ASCIICom** out)
{
    auto* reader = (ASCIICom*)WAllocator_Calloc(sizeof(ASCIICom));
    if (!reader)
        return -1;
    if (wString_Initialize(&reader->delimiter, 8) != 0 ||
        (termination && wString_Set(&reader->delimiter, termination) != 0)) {
        ASCIICom_Dispose(reader);
        return -1;
    }
    uint32_t max = max_message_size == 0 ? ASCIICOM_DEFAULT_MESSAGE : max_message_size;
    if (max > ASCIICOM_MAX_MESSAGE)
        max = ASCIICOM_MAX_MESSAGE;
    // The longest message still has room for its delimiter: max 100 and a delimiter of 2 give a
    // capacity of 102 and 103 allocated bytes. A null termination leaves the delimiter empty, and
    // messages then go up whenever the area is full.
    reader->capacity = max + reader->delimiter.length;
    reader->area = (uint8_t*)WAllocator_Alloc(reader->capacity + 1);
    if (!reader->area) {
        ASCIICom_Dispose(reader);
        return -1;
    }
    reader->position = reader->area;
    reader->state = ASCIICom_STATE_INITIALIZED;
    reader->timeout = 5000;
    reader->deadline = 0;
    ComMessage_FuncOut_Clear(&reader->upper);
    *out = reader;
    return 0;
}

void ASCIICom_Dispose(ASCIICom* reader)
{
    if (!reader)
        return;
    wString_Dispose(&reader->delimiter);
    WAllocator_Free(reader->area);
    WAllocator_Free(reader);
}

int ASCIICom_Receive(ASCIICom* reader, const uint8_t* data, int n, uint64_t now)
{
    // Lets ASCIICom_Work pass a read result straight on, a failure included.
    if (n <= 0)
        return 0;
    const uint8_t* delimiter = (const uint8_t*)reader->delimiter.text;
    const uint32_t d = reader->delimiter.length;
    int messages = 0;
    wrintf("restart_read\r\n");
    PrintEscaped("%s\r\n", data, (uint32_t)n);
    for (int i = 0; i < n; i++) {
        *reader->position++ = data[i];
        uint32_t held = (uint32_t)(reader->position - reader->area);
        // Checked after every byte, so each delimiter ends the message it closes,
        // however many messages one read carries.
        if (d > 0 && held >= d && memcmp(reader->position - d, delimiter, d) == 0) {
            Deliver(reader, held - d, now);
            reader->position = reader->area;
            messages++;
        } else if (held == reader->capacity) {
            // Too long: the first max bytes go up as a piece. The last d bytes
            // stay, as they may hold the start of a delimiter.
            wrintf("Warning! ASCIICom buffer full!\r\n");
            // With max 4 and a delimiter of 2, the sixth byte of "abcdef" fills the area: "abcd"
            // goes up and "ef" moves to the front.
            uint32_t piece = held - d;
            // Deliver puts its NUL on this byte, the first of those kept, so it is saved and put
            // back.
            uint8_t first_kept = reader->area[piece];
            Deliver(reader, piece, now);
            reader->area[piece] = first_kept;
            memmove(reader->area, reader->area + piece, d);
            reader->position = reader->area + d;
            messages++;
        }
    }
    return messages;
}

int ASCIICom_Work(ASCIICom* reader, uint64_t now)
{
    // Reading is left out because it repeats pass after pass and would flood the console. The
    // range test guards the index into the names.
    const int32_t state = reader->state;
    if (state >= 0 && state <= ASCIICom_STATE_DISCONNECTED && state != ASCIICom_STATE_READ &&
        state != ASCIICom_STATE_WRITE)
        wrintf("%s\r\n", ASCIICom_State_PRI[reader->state]);
    uint8_t scratch[ASCIICOM_READ_CHUNK];
    switch (reader->state) {
    // Waits here until user and the four callbacks are set; a null user keeps it waiting as well.
    case ASCIICom_STATE_INITIALIZED:
        if (reader->user && reader->connect && reader->read && reader->write && reader->disconnect)
            reader->state = ASCIICom_STATE_CONNECT;
        break;
    case ASCIICom_STATE_CONNECT:
        reader->state = reader->connect(reader->user) == 0 ? ASCIICom_STATE_CONNECTING : ASCIICom_STATE_FAILED;
        reader->deadline = now + kRetryMs;
        break;
    case ASCIICom_STATE_CONNECTING: {
        int n = reader->read(reader->user, scratch, sizeof scratch);
        // The probe may already bring text: it belongs to the first message.
        ASCIICom_Receive(reader, scratch, n, now);
        reader->state = n >= 0 ? ASCIICom_STATE_CONNECTED : ASCIICom_STATE_FAILED;
        reader->deadline = now + kRetryMs;
        break;
    }
    case ASCIICom_STATE_CONNECTED: {
        int length = (int)reader->delimiter.length;
        // Anything short of the full delimiter counts as a failed connection.
        bool sent = reader->write(reader->user, reader->delimiter.text, length) == length;
        reader->state = sent ? ASCIICom_STATE_WORKING : ASCIICom_STATE_FAILED;
        reader->deadline = now + reader->timeout;
        break;
    }
    case ASCIICom_STATE_WORKING: reader->state = ASCIICom_STATE_READ; break;
    case ASCIICom_STATE_READ: {
        int n = reader->read(reader->user, scratch, sizeof scratch);
        // A read of 0 bytes also renews the deadline. With the timeout of 5000 and a good read at
        // 10000, failing reads are put up with until 15000; the state is then FAILED until 16000,
        // and the disconnect follows on the next pass.
        if (n >= 0) {
            reader->deadline = now + reader->timeout;
            ASCIICom_Receive(reader, scratch, n, now);
        } else if (now >= reader->deadline) {
            reader->deadline = now + kRetryMs;
            reader->state = ASCIICom_STATE_FAILED;
        }
        break;
    }
    case ASCIICom_STATE_FAILED:
        if (now >= reader->deadline)
            reader->state = ASCIICom_STATE_DISCONNECTING;
        break;
    case ASCIICom_STATE_DISCONNECTING:
        reader->disconnect(reader->user);
        reader->deadline = now + kRetryMs;
        reader->state = ASCIICom_STATE_DISCONNECTED;
        break;
    case ASCIICom_STATE_DISCONNECTED:
        if (now >= reader->deadline)
            reader->state = ASCIICom_STATE_CONNECT;
        break;
    default: break;
    }
    return 0;
}
