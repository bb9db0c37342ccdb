#include "Libs/ComMessage.h"

#include <cinttypes>
#include <cstring>
#include <initializer_list>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/HexBase64.h"
#include "Libs/JSON/JSON.h"
#include "Libs/MD5.h"
#include "Libs/TimeText.h"

namespace {

constexpr uint32_t kGrowableBody = 64;

// Name of an enumeration value; "UNKNOWN" outside the table, so a corrupt record still prints.
template <size_t N>
const char* Name(const char* const (&table)[N], uint32_t value)
{
    return value < N && table[value] ? table[value] : "UNKNOWN";
}

const char* TrueFalse(uint8_t flag) { return flag == 1 ? "True" : "False"; }

}  // namespace

// ---- Lifecycle

void ComMessage_Clear(ComMessage* message) { memset(message, 0, sizeof *message); }

int ComMessage_Initialize(ComMessage* message, ComMessage_Type type, int32_t bodySize)
{
    ComMessage_Clear(message);
    if (bodySize > 0 && Buffer_Allocate(&message->buffer, uint32_t(bodySize), 0) != 0)
        return -1;
    if (bodySize < 0 && Buffer_Allocate(&message->buffer, kGrowableBody, 1) != 0)
        return -1;
    message->type = type;
    message->highSpeed = 0;
    return 0;
}

int ComMessage_InitializePtr(ComMessage_Type type, int32_t bodySize, ComMessage** out)
{
    return HeapRecord_InitializePtr(out, ComMessage_Initialize, type, bodySize);
}

void ComMessage_Dispose(ComMessage* message) { Buffer_Free(&message->buffer); }

void ComMessage_DisposePtr(ComMessage** message) { HeapRecord_DisposePtr(message, ComMessage_Dispose); }

int ComMessage_Alloc(ComMessage* message, uint32_t size)
{
    Buffer_Free(&message->buffer);  // an owned body would otherwise be lost
    return Buffer_Allocate(&message->buffer, size, 0);
}

void ComMessage_Reset(ComMessage* message) { Buffer_Reset(&message->buffer); }

void ComMessage_Free(ComMessage* message) { Buffer_Free(&message->buffer); }

// ---- Copying

void ComMessage_Set(ComMessage* dst, const ComMessage* src)
{
    dst->highSpeed = src->highSpeed;
    dst->type = src->type;
    dst->proto = src->proto;
    dst->content = src->content;
    dst->id = src->id;
    dst->src = src->src;
    dst->dst = src->dst;
    dst->sequence = src->sequence;
    dst->network = src->network;
    dst->function = src->function;
    dst->channel = src->channel;
    dst->method = src->method;
    dst->segment = src->segment;
    dst->hops = src->hops;
    dst->retry = src->retry;
    dst->cryptography = src->cryptography;
    memcpy(dst->signerKeyId, src->signerKeyId, sizeof dst->signerKeyId);
}

int ComMessage_Clone(ComMessage* dst, const ComMessage* src)
{
    ComMessage_Set(dst, src);
    Buffer_Reset(&dst->buffer);
    if (src->buffer.m_DataSize == 0)
        return 0;
    return Buffer_AddBuffer(&dst->buffer, src->buffer.m_Data, src->buffer.m_DataSize);
}

void ComMessage_Copy(ComMessage* dst, const ComMessage* src) { ComMessage_Clone(dst, src); }

// ---- Header and body access

int ComMessage_SetMethodString(ComMessage* message, const char* name)
{
    const size_t n = name ? strlen(name) : 0;
    if (n > ComValue_StringMax)
        return -1;
    message->method.type = ComValue_Type_NONE;
    message->method.size = 0;
    memset(message->method.value.text, 0, ComValue_StringMax + 1);
    if (n > 0)
        ComValue_SetString(&message->method, name, 0);
    return 0;
}

int ComMessage_ReadValue(ComMessage* message, ComValue* value) { return Buffer_ReadComValue(&message->buffer, value); }

int ComMessage_WriteValue(ComMessage* message, const ComValue* value)
{
    return Buffer_AddComValue(&message->buffer, value);
}

json_t* ComMessage_ReadJSON(const ComMessage* message)
{
    const Buffer& body = message->buffer;
    if (message->content != ComMessage_Content_JSON || !body.m_ReadPtr)
        return nullptr;
    // Bodies come from peers: parse the text up to its NUL, and never past the
    // unread bytes when the peer left the NUL out.
    const void* end = memchr(body.m_ReadPtr, 0, body.m_UnreadSize);
    const size_t length = end ? size_t(static_cast<const uint8_t*>(end) - body.m_ReadPtr) : body.m_UnreadSize;
    return jansson_loadb(reinterpret_cast<const char*>(body.m_ReadPtr), length, 0, nullptr);
}

uint32_t ComMessage_GetHeaderCRC(const ComMessage* message)
{
    uint32_t crc = ~uint32_t(message->retry);
    for (const ComValue* value : {&message->id, &message->src, &message->dst, &message->network, &message->function,
                                  &message->channel, &message->method}) {
        const char* text = ComValue_ToString(value);
        crc = crc32(crc, text, uint32_t(strlen(text) + 1));
    }
    return crc;
}

void ComMessage_Print(const char* title, const ComMessage* message)
{
    const ComMessage& m = *message;
    wrintf("\r\n-----------%s-------------\r\n", title);
    wrintf("type(%u): %s\r\n", m.type, Name(ComMessage_Type_PRI, m.type));
    wrintf("state(%u): %s\r\n", m.state, Name(ComMessage_State_PRI, m.state));
    wrintf("proto(%u): %s\r\n", m.proto, Name(ComMessage_ProtoType_PRI, m.proto));
    wrintf("content(%u): %s\r\n", m.content, Name(ComMessage_Content_PRI, m.content));
    wrintf("highSpeed: %s\r\n", TrueFalse(m.highSpeed));
    wrintf("hops: %u\r\n", m.hops);
    wrintf("retry: %u\r\n", m.retry);
    wrintf("time: %" PRIu64 " (%s)\r\n", m.time, ms_time_to_string(nullptr, m.time, 1, nullptr, 0));
    const struct {
        const char* format;
        const ComValue* value;
    } values[] = {
        {"id: %s\r\n", &m.id},           {"sequence: %s\r\n", &m.sequence}, {"network: %s\r\n", &m.network},
        {"src: %s\r\n", &m.src},         {"dst: %s\r\n", &m.dst},           {"function: %s\r\n", &m.function},
        {"channel: %s\r\n", &m.channel}, {"method: %s\r\n", &m.method},     {"segment.id: %s\r\n", &m.segment.id},
    };
    for (const auto& v : values)
        wrintf(v.format, ComValue_ToString(v.value));
    wrintf("segment.address: %u\r\n", m.segment.address);
    wrintf("segment.size = %u\r\n", m.segment.size);
    const auto& c = m.cryptography;
    wrintf("cryptography.RSA_Signed: %s\r\n", TrueFalse(c.RSA_Signed));
    wrintf("cryptography.RSA_Validated: %s\r\n", TrueFalse(c.RSA_Validated));
    wrintf("cryptography.RSA_Encrypted: %s\r\n", TrueFalse(c.RSA_Encrypted));
    wrintf("cryptography.RSA_Decrypted: %s\r\n", TrueFalse(c.RSA_Decrypted));
    wrintf("cryptography.AES_Encrypted: %s\r\n", TrueFalse(c.AES_Encrypted));
    wrintf("cryptography.AES_Decrypted: %s\r\n", TrueFalse(c.AES_Decrypted));
    // A body that arrived encrypted is the peer's secret: its size only.
    const bool secret = c.AES_Decrypted == 1 || c.RSA_Decrypted == 1;
    wrintf("BODY(%ub): ", m.buffer.m_UnreadSize);
    if (m.buffer.m_UnreadSize > 0 && !secret)
        hex_printf(m.buffer.m_ReadPtr, m.buffer.m_UnreadSize);
    wrintf("\r\nRAW(%ub): ", m.buffer.m_DataSize);
    if (m.buffer.m_DataSize > 0 && !secret)
        Buffer_Print(&m.buffer);
    wrintf("\r\n-------------------------------\r\n\r\n");
}

// ---- Callbacks

int ComMessage_SetCallback(ComMessage* message, ComMessage_Callback callback, void* user)
{
    for (auto& slot : message->callbacks)
        if (!slot.callback) {
            slot = {user, callback};
            return 0;
        }
    return -1;
}

int ComMessage_GetCallback(ComMessage* message, void* user, ComMessage_CallbackSlot** out)
{
    for (auto& slot : message->callbacks)
        if (slot.user == user) {
            *out = &slot;
            return 0;
        }
    return 1;
}

int ComMessage_RemoveCallback(ComMessage* message, void* user)
{
    for (auto& slot : message->callbacks)
        if (slot.user == user)
            slot = {};
    return 0;
}

int ComMessage_EventCallback(ComMessage* message, ComMessage_Event event, ComMessage* other, uint64_t now)
{
    int result = 0;
    for (int i = ComMessage_CALLBACKS - 1; i >= 0 && result == 0; --i) {
        const ComMessage_CallbackSlot& slot = message->callbacks[i];
        if (slot.callback)
            result = slot.callback(slot.user, event, message, other, now);
    }
    return result;
}

// ---- Hook records

void ComMessage_FuncOut_Set(ComMessage_FuncOut* record, void* user, int (*next)(void*, ComMessage*, uint64_t),
                            int (*received)(void*, ComMessage*, uint64_t),
                            int (*json)(void*, ComMessage*, json_t*, json_t**, uint64_t))
{
    *record = {user, next, received, json};
}

void ComMessage_FuncOut_Clear(ComMessage_FuncOut* record) { *record = {}; }

void ComMessage_FuncIn_Set(ComMessage_FuncIn* record, void* user, int (*GetMaxSize)(void*, ComMessage*))
{
    *record = {user, GetMaxSize};
}

void ComMessage_FuncIn_Clear(ComMessage_FuncIn* record) { *record = {}; }
