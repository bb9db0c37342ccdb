// The WebSocket link: handshake lines, frame building in the send queue and
// the byte-stream frame parser.
#include "net/wLinkLayer.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/Encryption/SHA1.h"
#include "Libs/HexBase64.h"
#include "Libs/SystemTime.h"
#include "Libs/UUID.h"
#include "Libs/WAllocator.h"

// ---- Physical layer ----------------------------------------------------------

void wPhysicalLayer_Initialize(wPhysicalLayer* physical) { *physical = wPhysicalLayer{}; }

void wPhysicalLayer_Setup(wPhysicalLayer* physical, void* handle, wCarrier_Connect connect, wCarrier_Read read,
                          wCarrier_Write write, wCarrier_Disconnect disconnect)
{
    physical->handle = handle;
    physical->connect = connect;
    physical->read = read;
    physical->write = write;
    physical->disconnect = disconnect;
}

void wPhysicalLayer_SetupCarrier(wPhysicalLayer* physical, const ComCarrier& carrier)
{
    wPhysicalLayer_Setup(physical, carrier.handle, carrier.connect, carrier.read, carrier.write, carrier.disconnect);
}

int wPhysicalLayer_Connect(wPhysicalLayer* physical)
{
    physical->bytes_read = physical->bytes_written = 0;
    if (!physical->connect)
        return -1;
    int r = physical->connect(physical->handle);
    return r == ComCarrier_State_Connected || r == ComCarrier_State_Pending ? 1 : -1;
}

int wPhysicalLayer_Write(wPhysicalLayer* physical, const uint8_t* data, uint32_t length)
{
    if (!physical->write)
        return -1;
    int n = physical->write(physical->handle, data, int(length > 0x7FFFFFFF ? 0x7FFFFFFF : length));
    if (n < 0)
        return -1;
    physical->bytes_written += uint32_t(n);
    return n;
}

int wPhysicalLayer_Read(wPhysicalLayer* physical, uint8_t* buffer, uint32_t size)
{
    if (!physical->read)
        return -1;
    int n = physical->read(physical->handle, buffer, int(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    if (n <= 0)
        return 0;  // a broken connection shows as silence
    physical->bytes_read += uint32_t(n);
    return n;
}

void wPhysicalLayer_Disconnect(wPhysicalLayer* physical)
{
    if (physical->disconnect)
        physical->disconnect(physical->handle);
}

void wPhysicalLayer_Dispose(wPhysicalLayer* physical)
{
    wPhysicalLayer_Disconnect(physical);
    physical->connect = nullptr;
    physical->read = nullptr;
    physical->write = nullptr;
    physical->disconnect = nullptr;
}

// ---- Frames ------------------------------------------------------------------

static uint8_t HeaderLength(uint64_t length, bool masked)
{
    uint8_t h = masked ? 6 : 2;
    return h + (length < 126 ? 0 : length <= 0xFFFF ? 2 : 8);
}

uint32_t wLinkLayer_FrameHeader(uint8_t* out, uint8_t opcode, uint64_t length, const uint8_t* mask_key)
{
    uint32_t n = 0;
    out[n++] = uint8_t(0x80 | opcode);
    uint8_t m = mask_key ? 0x80 : 0;
    if (length < 126) {
        out[n++] = uint8_t(m | length);
    } else if (length <= 0xFFFF) {
        out[n++] = uint8_t(m | 126);
        out[n++] = uint8_t(length >> 8);
        out[n++] = uint8_t(length);
    } else {
        out[n++] = uint8_t(m | 127);
        for (int i = 7; i >= 0; i--)
            out[n++] = uint8_t(length >> (8 * i));
    }
    if (mask_key) {
        memcpy(out + n, mask_key, 4);
        n += 4;
    }
    return n;
}

static void Mask(uint8_t* data, uint64_t length, const uint8_t key[4], uint64_t offset = 0)
{
    for (uint64_t i = 0; i < length; i++)
        data[i] ^= key[(offset + i) & 3];
}

void wLinkLayer_AcceptValue(const char* key_record, uint32_t length, char out[29])
{
    sha1_context sha;
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_init(&sha);
    sha1_update(&sha, reinterpret_cast<const uint8_t*>(key_record), length);
    sha1_final(&sha, digest);
    base64_encode_s(digest, SHA1_DIGEST_SIZE, out, 29);
}

// ---- Link layer: set-up and the send queue ------------------------------------

// Forgets the frame being received; its bytes live in the link's frame buffer.
static void ClearReceive(wLinkLayer* link)
{
    link->receive.state = WLINK_RX_HEADER;
    link->receive.message = wLinkMessage{};
}

int wLinkLayer_Initialize(wLinkLayer* link, wPhysicalLayer* physical, uint8_t role, wLinkLayer_Receive callback,
                          void* user)
{
    link->physical = physical;
    link->role = role;
    link->callback = callback;
    link->user = user;
    link->mask = role == WLINK_ROLE_CLIENT ? 1 : 0;  // RFC 6455 5.1: clients mask every frame, servers none
    link->text_mode = 0;
    link->current = nullptr;
    link->next_order = 0;
    link->handshake = nullptr;
    link->failed = 0;
    link->receive = wLinkReceive{};
    link->host[0] = 0;
    link->last_ping = uint32_t(SystemMonotonic());
    for (wLinkMessage& s : link->slots)
        s = wLinkMessage{};
    return wLinkLayer_Reset(link);
}

void wLinkLayer_SetHost(wLinkLayer* link, const char* host, uint16_t port)
{
    if (port == 80)
        snprintf(link->host, sizeof link->host, "%s", host);
    else
        snprintf(link->host, sizeof link->host, "%s:%u", host, port);
}

void wLinkLayer_DisposeRequest(wLinkLayer* link)
{
    if (!link->handshake)
        return;
    WAllocator_Free(link->handshake->output);
    WAllocator_Free(link->handshake);
    link->handshake = nullptr;
}

int wLinkLayer_Reset(wLinkLayer* link)
{
    link->last_read = link->last_write = link->last_ping = uint32_t(SystemMonotonic());
    wLinkLayer_DisposeRequest(link);
    link->state = link->role == WLINK_ROLE_CLIENT ? WLINK_STATE_HANDSHAKE_WRITE : WLINK_STATE_HANDSHAKE_READ;
    link->current = nullptr;
    link->control_sent = link->control_length = 0;
    link->pong_due = 0;
    link->failed = 0;
    ClearReceive(link);
    link->handshake = static_cast<wLinkHandshake*>(WAllocator_Calloc(sizeof(wLinkHandshake)));
    return link->handshake ? 0 : 1;
}

wLinkMessage* wLinkLayer_CreateMessage(wLinkLayer* link, uint64_t length, int32_t klass)
{
    int limit = klass == WLINK_CLASS_PRIORITY ? WLINK_SLOTS : WLINK_NORMAL_SLOTS;
    uint8_t header = HeaderLength(length, link->mask);
    if (length + header > 0xFFFFFFFFull)
        return nullptr;
    for (int i = 0; i < limit; i++) {
        wLinkMessage* s = &link->slots[i];
        if (s->buffer)
            continue;
        uint8_t* buffer = static_cast<uint8_t*>(WAllocator_Calloc(uint32_t(length + header)));
        if (!buffer)
            return nullptr;
        uint32_t serial = s->serial + 1;
        *s = wLinkMessage{};
        s->serial = serial;
        s->klass = klass;
        s->buffer = buffer;
        s->header_length = header;
        s->cursor = buffer + header;
        s->length = length;
        return s;
    }
    return nullptr;
}

int wLinkLayer_EnqueueMessage(wLinkLayer* link, wLinkMessage* message, wLinkMessage_Status callback, void* user)
{
    if (link->text_mode) {
        uint64_t encoded = base64_length(uint32_t(message->length));
        uint8_t header = HeaderLength(encoded, link->mask);
        uint8_t* buffer = static_cast<uint8_t*>(WAllocator_Alloc(uint32_t(encoded + header + 1)));
        if (!buffer)
            return -1;
        base64_encode_s(message->buffer + message->header_length, int(message->length),
                        reinterpret_cast<char*>(buffer + header), int(encoded + 1));
        WAllocator_Free(message->buffer);
        message->buffer = buffer;
        message->header_length = header;
        message->cursor = buffer + header;
        message->length = encoded;
    }
    message->callback = callback;
    message->user = user;
    message->queued = 1;
    message->order = link->next_order++;
    return 0;
}

void wLinkLayer_DisposeMessage(wLinkLayer* link, wLinkMessage* message)
{
    if (link->current == message)
        link->current = nullptr;
    WAllocator_Free(message->buffer);
    message->buffer = nullptr;
    message->cursor = nullptr;
    message->callback = nullptr;
    message->user = nullptr;
    message->queued = message->sending = 0;
    message->serial++;
}

void wLinkLayer_Disconnected(wLinkLayer* link)
{
    for (wLinkMessage& s : link->slots)
        if (s.buffer)
            wLinkLayer_DisposeMessage(link, &s);
    wPhysicalLayer_Disconnect(link->physical);
}

void wLinkLayer_Dispose(wLinkLayer* link)
{
    wPhysicalLayer_Disconnect(link->physical);
    wLinkLayer_DisposeRequest(link);
    ClearReceive(link);
    for (wLinkMessage& s : link->slots)
        if (s.buffer)
            wLinkLayer_DisposeMessage(link, &s);
}

// ---- Frame parser --------------------------------------------------------------

static bool KnownOpcode(uint8_t op) { return op <= WLINK_OP_BINARY || (op >= WLINK_OP_CLOSE && op <= WLINK_OP_PONG); }

// A frame is complete: deliver data, note a ping, report a close.
static int MessageEnd(wLinkLayer* link)
{
    wLinkReceive& r = link->receive;
    wLinkMessage& m = r.message;
    int result = 0;
    r.state = WLINK_RX_HEADER;
    if (r.discard) {
        if (r.opcode == WLINK_OP_CONTINUATION || !r.fin)
            wrintf("Message discarded!\r\n");
    } else if (r.opcode == WLINK_OP_TEXT || r.opcode == WLINK_OP_BINARY) {
        m.text = r.opcode == WLINK_OP_TEXT;
        m.cursor = m.buffer;
        if (link->text_mode && m.buffer) {
            int n = base64_decode_s(reinterpret_cast<char*>(m.buffer), int(m.length), m.buffer, int(m.length));
            m.length = n < 0 ? 0 : uint64_t(n);
        }
        if (link->callback)
            link->callback(link->user, &m);
    } else if (r.opcode == WLINK_OP_CLOSE) {
        result = WLINK_CLOSED;
    } else if (r.opcode == WLINK_OP_PING) {
        // Answered with a pong carrying the same payload (RFC 6455 5.5.2).
        link->pong_length = uint8_t(m.length <= sizeof link->pong ? m.length : 0);
        if (link->pong_length)
            memcpy(link->pong, m.buffer, link->pong_length);
        link->pong_due = 1;
    }
    m = wLinkMessage{};
    return result;
}

static void BeginPayload(wLinkLayer* link)
{
    wLinkReceive& r = link->receive;
    r.message.received = 0;
    if (!r.discard && r.message.length <= WLINK_RECEIVE_LIMIT) {
        r.message.buffer = link->frame;
        r.state = WLINK_RX_PAYLOAD;
        return;
    }
    r.discard = 1;
    r.state = WLINK_RX_SKIPPING;
}

// After the length: the mask key, the payload, or the end of an empty frame.
// A length no relay frame has (its top bit set, or beyond what the link
// skips) fails the connection rather than counting off 2^63 bytes, during
// which nothing else would be read.
static int AfterLength(wLinkLayer* link)
{
    wLinkReceive& r = link->receive;
    if (r.message.length > WLINK_SKIP_LIMIT) {
        wrintf("Frame of %llu bytes refused: the relay connection has failed\r\n",
               static_cast<unsigned long long>(r.message.length));
        ClearReceive(link);
        return link->failed = WLINK_FRAME_REFUSED;
    }
    if (r.masked) {
        r.state = WLINK_RX_MASK_KEY;
        return 0;
    }
    if (r.message.length) {
        BeginPayload(link);
        return 0;
    }
    return MessageEnd(link);
}

// Runs bytes through the parser; a non-zero frame result stops at once.
static int Parse(wLinkLayer* link, const uint8_t* data, uint32_t n)
{
    wLinkReceive& r = link->receive;
    uint32_t i = 0;
    while (i < n) {
        uint8_t b = data[i];
        int result = 0;
        switch (r.state) {
        case WLINK_RX_HEADER:
            r = wLinkReceive{};
            r.fin = b >> 7;
            r.opcode = b & 0x0F;
            // Every byte after a frame is the next frame's header: a fragment, a
            // reserved bit or an unknown opcode is skipped by its declared length.
            r.discard = !r.fin || (b & 0x70) || !KnownOpcode(r.opcode);
            r.state = WLINK_RX_LENGTH;
            i++;
            break;
        case WLINK_RX_LENGTH:
            r.masked = b >> 7;
            i++;
            if ((b & 0x7F) >= 126) {
                r.ext_expected = (b & 0x7F) == 126 ? 2 : 8;
                r.state = WLINK_RX_EXTENDED_LENGTH;
            } else {
                r.message.length = b & 0x7F;
                result = AfterLength(link);
            }
            break;
        case WLINK_RX_EXTENDED_LENGTH:
            r.ext[r.ext_count++] = b;
            i++;
            if (r.ext_count == r.ext_expected) {
                uint64_t len = 0;
                for (int k = 0; k < r.ext_expected; k++)
                    len = len << 8 | r.ext[k];
                r.message.length = len;
                result = AfterLength(link);
            }
            break;
        case WLINK_RX_MASK_KEY:
            r.mask[r.mask_count++] = b;
            i++;
            if (r.mask_count == 4) {
                if (r.message.length)
                    BeginPayload(link);
                else
                    result = MessageEnd(link);
            }
            break;
        case WLINK_RX_PAYLOAD:
        case WLINK_RX_SKIPPING: {
            uint64_t want = r.message.length - r.message.received;
            uint32_t take = uint32_t(want < n - i ? want : n - i);
            if (r.state == WLINK_RX_PAYLOAD) {
                uint8_t* to = r.message.buffer + r.message.received;
                memcpy(to, data + i, take);
                if (r.masked)
                    Mask(to, take, r.mask, r.message.received);
            }
            r.message.received += take;
            i += take;
            if (r.message.received == r.message.length)
                result = MessageEnd(link);
            break;
        }
        }
        if (result)
            return result;
    }
    return 0;
}

// ---- Handshake -------------------------------------------------------------------

static bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Splits "Name: value"; false when the name or value is empty or the space is missing.
static bool SplitHeader(char* line, char** name, char** value)
{
    char* colon = strchr(line, ':');
    if (!colon || colon == line || colon[1] != ' ' || !colon[2])
        return false;
    *colon = 0;
    *name = line;
    *value = colon + 2;
    return true;
}

static void Lower(char* s)
{
    for (; *s; s++)
        *s = char(tolower(uint8_t(*s)));
}

// One complete line of the client's view: 0 go on, or a result.
static int ClientLine(wLinkHandshake* h)
{
    if (h->line_state == WLINK_LINE_NONE) {
        if (h->line_length <= 5)
            return WLINK_BAD_FIRST_LINE;
        if (!StartsWith(h->line, "HTTP/1.1 101 Switching Protocols"))
            return WLINK_REFUSED;
        h->line_state = WLINK_LINE_STATUS;
        return 0;
    }
    char *name, *value;
    if (!SplitHeader(h->line, &name, &value))
        return WLINK_REFUSED;
    if (strcmp(name, "Sec-WebSocket-Accept") == 0)
        snprintf(h->accept, sizeof h->accept, "%s", value);
    return 0;
}

static int ServerLine(wLinkLayer* link, wLinkHandshake* h)
{
    if (h->line_state == WLINK_LINE_NONE) {
        if (h->line_length <= 5)
            return WLINK_BAD_FIRST_LINE;
        if (!StartsWith(h->line, "GET "))
            return WLINK_REFUSED;
        const char* path = h->line + 4;
        const char* end = strchr(path, ' ');
        if (!end || end == path || size_t(end - path) >= sizeof h->path)
            return WLINK_BAD_FIRST_LINE;
        memcpy(h->path, path, size_t(end - path));
        h->path[end - path] = 0;
        h->line_state = WLINK_LINE_REQUEST;
        return 0;
    }
    char *name, *value;
    if (!SplitHeader(h->line, &name, &value))
        return WLINK_REFUSED;
    Lower(name);
    if (strcmp(name, "sec-websocket-key") == 0) {
        if (strcmp(value, "skip") == 0)
            snprintf(h->key, sizeof h->key, "skip");
        else
            snprintf(h->key, sizeof h->key, "%s%s", value, WLINK_GUID);
    } else if (strcmp(name, "origin") == 0) {
        snprintf(h->origin, sizeof h->origin, "%s", value);
    } else if (!(h->connection_seen && h->upgrade_seen)) {
        if (strcmp(name, "connection") == 0) {
            Lower(value);
            if (strcmp(value, "upgrade") != 0 && strcmp(value, "keep-alive, upgrade") != 0)
                return WLINK_REFUSED;
            h->connection_seen = 1;
        } else if (strcmp(name, "upgrade") == 0) {
            Lower(value);
            if (strcmp(value, "websocket") != 0)
                return WLINK_REFUSED;
            h->upgrade_seen = 1;
        }
    }
    return 0;
}

static int ClientHeadersDone(wLinkLayer* link, wLinkHandshake* h)
{
    if (!h->accept[0])
        return WLINK_REFUSED;
    char expected[29];
    wLinkLayer_AcceptValue(h->key, uint32_t(strlen(h->key)), expected);
    if (strcmp(expected, h->accept) != 0) {
        wrintf("Client handshake key fail!\r\n");
        return WLINK_REFUSED;
    }
    link->state = WLINK_STATE_CONNECTED;
    wLinkLayer_DisposeRequest(link);
    return 0;
}

static int ServerHeadersDone(wLinkLayer* link, wLinkHandshake* h)
{
    if (!h->connection_seen || !h->upgrade_seen)
        return WLINK_REFUSED;
    if (!h->key[0]) {
        wrintf("No request key :D\r\n");
        return WLINK_REFUSED;
    }
    link->text_mode = StartsWith(h->path, "/bs64") ? 1 : 0;
    wLinkLayer_AcceptValue(h->key, uint32_t(strlen(h->key)), h->accept);
    char response[160];
    int n = snprintf(response, sizeof response,
                     "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n"
                     "Upgrade: websocket\r\n\r\n",
                     h->accept);
    h->output = static_cast<char*>(WAllocator_Alloc(uint32_t(n + 1)));
    if (!h->output)
        return WLINK_NO_MEMORY;
    memcpy(h->output, response, size_t(n) + 1);
    h->output_length = uint32_t(n);
    h->output_sent = 0;
    link->state = WLINK_STATE_HANDSHAKE_WRITE;
    return 0;
}

// Handshake read of either role. Bytes after the empty line in the same read
// are frames the peer sent at once: they go to the parser.
static int HandshakeRead(wLinkLayer* link)
{
    wLinkHandshake* h = link->handshake;
    uint32_t now = uint32_t(SystemMonotonic());
    int n = wPhysicalLayer_Read(link->physical, link->read_buffer, sizeof link->read_buffer);
    if (n < 0)
        return WLINK_READ_ERROR;
    if (n == 0)
        return link->last_read + WLINK_SILENCE_S < now ? WLINK_SILENCE : 0;
    link->last_read = now;
    for (int i = 0; i < n; i++) {
        uint8_t b = link->read_buffer[i];
        if (b > 31) {
            if (h->line_length <= 1021)
                h->line[h->line_length++] = char(b);
            continue;
        }
        if (b != '\n')
            continue;
        h->line[h->line_length] = 0;
        int result;
        if (h->line_length == 0 && h->line_state != WLINK_LINE_NONE) {
            result = link->role == WLINK_ROLE_CLIENT ? ClientHeadersDone(link, h) : ServerHeadersDone(link, h);
            if (result)
                return result;
            return Parse(link, link->read_buffer + i + 1, uint32_t(n - i - 1));
        }
        result = link->role == WLINK_ROLE_CLIENT ? ClientLine(h) : ServerLine(link, h);
        h->line_length = 0;
        if (result)
            return result;
    }
    return 0;
}

static int ClientRequest(wLinkLayer* link, wLinkHandshake* h)
{
    uint8_t raw[16];
    char key[25];
    Random_Buffer(raw, sizeof raw);
    base64_encode_s(raw, sizeof raw, key, sizeof key);
    snprintf(h->key, sizeof h->key, "%s%s", key, WLINK_GUID);
    char request[512];
    int n = snprintf(request, sizeof request,
                     "GET /Tessor HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nHost: %s\r\n"
                     "Pragma: no-cache\r\nCache-Control: no-cache\r\nSec-WebSocket-Key: %s\r\n"
                     "Sec-WebSocket-Version: 13\r\n\r\n",
                     link->host, key);
    h->output = static_cast<char*>(WAllocator_Alloc(uint32_t(n + 1)));
    if (!h->output) {
        wrintf("Handshake client request alloc failed!\r\n");
        return WLINK_NO_MEMORY;
    }
    memcpy(h->output, request, size_t(n) + 1);
    h->output_length = uint32_t(n);
    h->output_sent = 0;
    return 0;
}

// Handshake write of either role.
static int HandshakeWrite(wLinkLayer* link)
{
    wLinkHandshake* h = link->handshake;
    if (!h->output)
        return link->role == WLINK_ROLE_CLIENT ? ClientRequest(link, h) : WLINK_REFUSED;
    uint32_t now = uint32_t(SystemMonotonic());
    if (h->output_sent < h->output_length) {
        int n = wPhysicalLayer_Write(link->physical, reinterpret_cast<uint8_t*>(h->output) + h->output_sent,
                                     h->output_length - h->output_sent);
        if (n < 0) {
            if (link->role != WLINK_ROLE_CLIENT)
                wLinkLayer_DisposeRequest(link);
            return WLINK_WRITE_ERROR;
        }
        if (n == 0) {
            if (link->last_write + WLINK_STALL_S < now) {
                if (link->role == WLINK_ROLE_CLIENT) {
                    WAllocator_Free(h->output);
                    h->output = nullptr;
                } else {
                    wLinkLayer_DisposeRequest(link);
                }
                return WLINK_STALLED;
            }
            return 0;
        }
        link->last_write = now;
        h->output_sent += uint32_t(n);
    }
    if (h->output_sent >= h->output_length) {
        if (link->role == WLINK_ROLE_CLIENT) {
            WAllocator_Free(h->output);
            h->output = nullptr;
            link->state = WLINK_STATE_HANDSHAKE_READ;
        } else {
            link->state = WLINK_STATE_CONNECTED;
            wLinkLayer_DisposeRequest(link);
        }
    }
    return 0;
}

// ---- Connected traffic ---------------------------------------------------------

static int ConnectedRead(wLinkLayer* link)
{
    uint32_t now = uint32_t(SystemMonotonic());
    int n = wPhysicalLayer_Read(link->physical, link->read_buffer, sizeof link->read_buffer);
    if (n <= 0) {
        if (n == 0 && link->last_read + WLINK_SILENCE_S >= now)
            return 0;
        ClearReceive(link);
        return n < 0 ? WLINK_READ_ERROR : WLINK_SILENCE;
    }
    link->last_read = now;
    return Parse(link, link->read_buffer, uint32_t(n));
}

static void BuildControl(wLinkLayer* link, uint8_t opcode, const uint8_t* payload, uint8_t length)
{
    uint8_t key[4];
    if (link->mask)
        Random_Buffer(key, 4);
    uint32_t h = wLinkLayer_FrameHeader(link->control, opcode, length, link->mask ? key : nullptr);
    if (length)
        memcpy(link->control + h, payload, length);
    if (link->mask)
        Mask(link->control + h, length, key);
    link->control_length = h + length;
    link->control_sent = 0;
}

// Takes the queued slot that was queued first and frames it in place: header,
// fresh mask. Frames leave in the order they were queued (slots are reused in
// any order, so a scan by slot would let a later frame overtake, such as the
// channel's empty acknowledgement overtaking the reply before it).
static void PickMessage(wLinkLayer* link)
{
    wLinkMessage* s = nullptr;
    for (wLinkMessage& m : link->slots)
        if (m.buffer && m.queued && (!s || int32_t(m.order - s->order) < 0))  // the count may wrap
            s = &m;
    if (!s)
        return;
    uint8_t* data = s->buffer + s->header_length;
    if (s->sending && link->mask)
        Mask(data, s->length, s->mask_key);  // picked before a reset: restore the plain data
    s->sending = 1;
    uint8_t* key = nullptr;
    if (link->mask) {
        Random_Buffer(s->mask_key, 4);
        key = s->mask_key;
    }
    wLinkLayer_FrameHeader(s->buffer, link->text_mode ? WLINK_OP_TEXT : WLINK_OP_BINARY, s->length, key);
    if (key)
        Mask(data, s->length, key);
    s->cursor = s->buffer;
    s->left = s->header_length + s->length;
    link->current = s;
    if (s->callback)
        s->callback(s, WLINK_STATUS_STARTED);
}

static int ConnectedWrite(wLinkLayer* link)
{
    uint32_t now = uint32_t(SystemMonotonic());
    // Pings and pongs go only between data frames, never inside one.
    if (!link->current && link->control_sent >= link->control_length) {
        if (link->pong_due) {
            link->pong_due = 0;
            BuildControl(link, WLINK_OP_PONG, link->pong, link->pong_length);
        } else if (now >= link->last_ping + WLINK_PING_S) {
            link->last_ping = now;
            BuildControl(link, WLINK_OP_PING, nullptr, 0);
        }
    }
    if (link->control_sent < link->control_length) {
        int n = wPhysicalLayer_Write(link->physical, link->control + link->control_sent,
                                     link->control_length - link->control_sent);
        if (n < 0)
            return WLINK_WRITE_ERROR;
        if (n > 0)
            link->last_write = now;
        link->control_sent += uint32_t(n);
        if (link->control_sent < link->control_length)
            return 0;
    }
    if (!link->current)
        PickMessage(link);
    wLinkMessage* m = link->current;
    if (!m)
        return 0;
    if (m->left) {
        uint32_t chunk = m->left > 0x40000000u ? 0x40000000u : uint32_t(m->left);
        int n = wPhysicalLayer_Write(link->physical, m->cursor, chunk);
        if (n < 0) {
            if (m->callback)
                m->callback(m, WLINK_STATUS_FAILED);
            wLinkLayer_DisposeMessage(link, m);
            return WLINK_WRITE_ERROR;
        }
        if (n > 0) {
            link->last_write = now;
            m->cursor += n;
            m->left -= uint32_t(n);
        }
    }
    if (!m->left) {
        if (m->callback)
            m->callback(m, WLINK_STATUS_WRITTEN);
        wLinkLayer_DisposeMessage(link, m);
    }
    return 0;
}

int wLinkLayer_Work(wLinkLayer* link)
{
    if (link->failed)
        return link->failed;
    switch (link->state) {
    case WLINK_STATE_HANDSHAKE_READ: return link->handshake ? HandshakeRead(link) : WLINK_NO_MEMORY;
    case WLINK_STATE_HANDSHAKE_WRITE: return link->handshake ? HandshakeWrite(link) : WLINK_NO_MEMORY;
    default: {
        int r = ConnectedRead(link);
        return r ? r : ConnectedWrite(link);
    }
    }
}
