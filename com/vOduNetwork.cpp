#include "com/vOduNetwork.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/SystemTime.h"
#include "core/VornCore.h"

namespace {

// The header values in wire order, with the code BuildMessage gives when each does not fit
// (out of field order: peers' logs know them so).
struct HeaderField {
    ComValue ComMessage::*field;
    uint8_t bit;
    int buildCode;
};
constexpr HeaderField kFields[] = {
    {&ComMessage::id, vOduNetwork_HAS_ID, -1},           {&ComMessage::sequence, vOduNetwork_HAS_SEQUENCE, -2},
    {&ComMessage::network, vOduNetwork_HAS_NETWORK, -3}, {&ComMessage::src, vOduNetwork_HAS_SOURCE, -6},
    {&ComMessage::dst, vOduNetwork_HAS_DESTINATION, -7}, {&ComMessage::function, vOduNetwork_HAS_FUNCTION, -4},
    {&ComMessage::channel, vOduNetwork_HAS_CHANNEL, -5}, {&ComMessage::method, vOduNetwork_HAS_METHOD, -8},
};

bool HasCrypto(const ComMessage* m)
{
    const auto& c = m->cryptography;
    return c.RSA_Signed || c.RSA_Encrypted || c.AES_Encrypted;
}

bool IsUTC(const ComMessage* m)
{
    return m->type == ComMessage_Type_Service && m->network.type == ComValue_Type_NONE &&
           m->src.type == ComValue_Type_NONE && m->dst.type == ComValue_Type_NONE &&
           m->method.type == ComValue_Type_STRING && strcmp(m->method.value.text, "UTC") == 0;
}

// Why a received time must not reach the wall clock, or NULL when it may.
const char* RefuseTime(const vOduNetwork* net, double ms)
{
    if (!net->allowTimeSet)
        return "not allowed on this link";
    if (!std::isfinite(ms) || ms < 0 || ms >= 18446744073709551616.0)
        return "not a time";
    if (ms < double(VORNCORE_BUILD_DATE_MS))
        return "before the build date";
    const uint64_t wall = SystemTimeMS(nullptr);
    if (wall >= VORNCORE_BUILD_DATE_MS && std::fabs(ms - double(wall)) > double(vOduNetwork_UTC_MAX_STEP_MS))
        return "more than a year from the clock";
    return nullptr;
}

// "UTC": [format][time]; always consumed.
int ReceiveUTC(vOduNetwork* net, ComMessage* m)
{
    uint8_t format = 0;
    if (Buffer_ReadUInt8(&m->buffer, &format) != 0)
        return 1;
    double received = 0;
    if (format == 1) {
        if (Buffer_ReadDouble(&m->buffer, &received) != 0)
            return 1;
    } else if (format == 2) {
        uint64_t u = 0;
        if (Buffer_ReadUInt64(&m->buffer, &u) != 0)
            return 1;
        received = double(u);
    } else {
        return 1;
    }
    if (const char* why = RefuseTime(net, received)) {
        wrintf("vOduNetwork: UTC %.0f from the peer ignored: %s\r\n", received, why);
        return 1;
    }
    const uint64_t ms = uint64_t(received);
    if (SetSystemTimeMS(&ms) == 0)
        wrintf("Updated UTC from server %f\r\n", received);
    return 1;
}

int ReceiveIdService(vOduNetwork* net, ComMessage* m)
{
    uint8_t version = 0, command = 0;
    Buffer_ReadUInt8(&m->buffer, &version);
    Buffer_ReadUInt8(&m->buffer, &command);
    if (version != 1 && version != 2) {
        wrintf("vOduNetwork_MessageReceived: Unknown service message version: %u\r\n", unsigned(version));
        return -20;
    }
    wrintf("Service message received. Version: %u, Command: %u\r\n", unsigned(version), unsigned(command));
    if (command == 1) {
        net->idServiceState = version;
        return 1;
    }
    if (command != 2) {
        wrintf("vOduNetwork_MessageReceived: Unknown command in service message: %u\r\n", unsigned(command));
        return -24;
    }
    ComValue networkId;
    if (Buffer_ReadComValue(&m->buffer, &networkId) != 0) {
        wrintf("vOduNetwork_MessageReceived: Failed to read networkID from service message!\r\n");
        return -22;
    }
    net->networkId = networkId;
    ComID id;
    ComID_Clear(&id);
    if (version == 1) {
        ComValue text;
        if (Buffer_ReadComValue(&m->buffer, &text) != 0) {
            wrintf("vOduNetwork_MessageReceived: Failed to read deviceID from service message!\r\n");
            return -23;
        }
        if (!ComID_Parse(ComValue_ToString_ex(&text), &id)) {
            wrintf("vOduNetwork_MessageReceived: Failed to parse ComValue deviceID from service message!\r\n");
            return -23;
        }
    } else if (Buffer_ReadComID(&m->buffer, &id) != 0) {
        wrintf("vOduNetwork_MessageReceived: Failed to read deviceID from service message!\r\n");
        return -23;
    }
    if (!ComID_Compare(&id, &net->deviceId)) {
        char old[37];
        snprintf(old, sizeof old, "%s", ComID_ToString(&net->deviceId));
        wrintf("vOduNetwork_MessageReceived: DeviceID changed from: %s to: %s\r\n", old, ComID_ToString(&id));
        net->deviceId = id;
    }
    wrintf("vOduNetwork_MessageReceived: Network ID set to: %s\r\n", ComValue_ToString(&net->networkId));
    net->idServiceState = 0;
    return 1;
}

// Makes the temporary message an id-service message: [version][command][...].
void StartIdService(ComMessage* m, uint8_t version, uint8_t command)
{
    m->type = ComMessage_Type_Service;
    m->highSpeed = 1;
    Buffer_AddUInt8(&m->buffer, version);
    Buffer_AddUInt8(&m->buffer, command);
}

}  // namespace

int vOduNetwork_Initialize(vOduNetwork* net, const ComValue* networkId, const ComID* deviceId)
{
    ComMessage_FuncOut_Clear(&net->m_FuncOut);
    ComMessage_FuncIn_Clear(&net->funcIn);
    ComValue_Clear(&net->networkId);
    if (networkId)
        net->networkId = *networkId;
    ComID_Clear(&net->deviceId);
    if (deviceId)
        net->deviceId = *deviceId;
    net->idServiceState = 3;
    net->askCount = 0;
    net->allowTimeSet = 0;
    return 0;
}

int vOduNetwork_InitializePtr(const ComValue* networkId, const ComID* deviceId, vOduNetwork** out)
{
    return out ? HeapRecord_InitializePtr(out, vOduNetwork_Initialize, networkId, deviceId) : -1;
}

void vOduNetwork_Dispose(vOduNetwork*) {}

void vOduNetwork_DisposePtr(vOduNetwork** net) { HeapRecord_DisposePtr(net, vOduNetwork_Dispose); }

int vOduNetwork_GetHeaderSize(ComMessage* m)
{
    if (m->sequence.type == ComValue_Type_NONE) {
        ComValue_Clear(&m->sequence);
        m->sequence.type = ComValue_Type_UI64;
        m->sequence.size = 8;
    }
    int size = vOduNetwork_FIXED_HEADER;
    for (const HeaderField& f : kFields) {
        const ComValue& v = m->*f.field;
        if (v.type != ComValue_Type_NONE)
            size += int(Buffer_GetComValueSize(&v));
    }
    if (m->segment.id.type != ComValue_Type_NONE)
        size += int(Buffer_GetComValueSize(&m->segment.id)) + 8;
    if (HasCrypto(m))
        size += 2;
    return size;
}

int vOduNetwork_GetMaxSize(void* user, ComMessage* m)
{
    auto* net = static_cast<vOduNetwork*>(user);
    const int room =
        net && net->funcIn.GetMaxSize ? net->funcIn.GetMaxSize(net->funcIn.user, m) : int(ComMessage_MAX_SIZE);
    const int left = room - vOduNetwork_GetHeaderSize(m);
    return left > 0 ? left : 0;
}

int vOduNetwork_BuildMessage(vOduNetwork*, ComMessage* dst, const ComMessage* src)
{
    ComMessage_Set(dst, src);
    Buffer* b = &dst->buffer;
    uint8_t presence = vOduNetwork_HAS_SEQUENCE;
    for (const HeaderField& f : kFields)
        if ((src->*f.field).type != ComValue_Type_NONE)
            presence |= f.bit;
    const bool segment = src->segment.id.type != ComValue_Type_NONE;
    const bool crypto = HasCrypto(src);
    const uint8_t flags =
        uint8_t((segment ? vOduNetwork_FLAG_SEGMENT : 0) | (src->highSpeed ? vOduNetwork_FLAG_HIGHSPEED : 0) |
                (crypto ? vOduNetwork_FLAG_CRYPTO : 0));
    const uint8_t fixed[vOduNetwork_FIXED_HEADER] = {
        vOduNetwork_VERSION,   presence, flags, uint8_t(src->hops + 1), uint8_t(src->type), uint8_t(src->proto),
        uint8_t(src->content),
    };
    if (Buffer_AddBuffer(b, fixed, sizeof fixed) != 0)
        return -1;
    for (const HeaderField& f : kFields)
        if ((presence & f.bit) && Buffer_AddComValue(b, &(src->*f.field)) != 0)
            return f.buildCode;
    if (segment) {
        if (Buffer_AddComValue(b, &src->segment.id) != 0)
            return -9;
        if (Buffer_AddUInt32(b, src->segment.address) != 0)
            return -10;
        if (Buffer_AddUInt32(b, src->segment.size) != 0)
            return -11;
    }
    if (crypto) {
        if (Buffer_AddUInt8(b, 1) != 0)
            return -12;
        const auto& c = src->cryptography;
        const uint8_t bits = uint8_t((c.RSA_Signed ? 1 : 0) | (c.RSA_Encrypted ? 2 : 0) | (c.AES_Encrypted ? 4 : 0));
        if (Buffer_AddUInt8(b, bits) != 0)
            return -13;
    }
    const int r = Buffer_AddBuffer(b, src->buffer.m_Data, src->buffer.m_DataSize);
    if (r != 0) {
        ComMessage_Print("vOduNetwork_BuildMessage", src);
        wrintf("_Dst->buffer.m_DataSize: %u\r\n", unsigned(dst->buffer.m_DataSize));
        wrintf("vOduNetwork_BuildMessage.Buffer_AddBuffer._Src->buffer.m_Data: %i\r\n", r);
        return -14;
    }
    return 0;
}

int vOduNetwork_NextMessage(void* user, ComMessage* linkMessage, uint64_t now)
{
    auto* net = static_cast<vOduNetwork*>(user);
    uint8_t body[ComMessage_MAX_SIZE];
    ComMessage temp;
    ComMessage_Clear(&temp);
    temp.type = ComMessage_Type_UnAck;
    Buffer_Set(&temp.buffer, body, sizeof body);

    bool ready = false;
    if (net->idServiceState == 1 || net->idServiceState == 2) {
        const uint8_t version = uint8_t(net->idServiceState);
        StartIdService(&temp, version, 2);
        Buffer_AddComValue(&temp.buffer, &net->networkId);
        if (version == 1) {
            ComValue id;
            ComID_ToComValue(&net->deviceId, &id);
            Buffer_AddComValue(&temp.buffer, &id);
        } else {
            Buffer_AddComID(&temp.buffer, &net->deviceId);
        }
        net->idServiceState = 0;
        ready = true;
    } else if (net->idServiceState > 2 && now >= net->idServiceState) {
        if (net->networkId.type != ComValue_Type_NONE || net->askCount >= vOduNetwork_ASKS) {
            net->idServiceState = 0;
        } else {
            ++net->askCount;
            net->idServiceState = now + vOduNetwork_ASK_INTERVAL_MS;
            StartIdService(&temp, 2, 1);
            ready = true;
        }
    }
    if (!ready) {
        if (!net->m_FuncOut.next)
            return 0;
        const int r = net->m_FuncOut.next(net->m_FuncOut.user, &temp, now);
        if (r != 1) {
            if (r != 0)
                wrintf("vOduNetwork_NextMessage.m_FuncOut.next: %i\r\n", r);
            return 0;
        }
    }
    const int r = vOduNetwork_BuildMessage(net, linkMessage, &temp);
    if (r != 0) {
        wrintf("vOduNetwork_NextMessage.vOduNetwork_BuildMessage: %i\r\n", r);
        return 0;
    }
    return 1;
}

int vOduNetwork_MessageReceived(void* user, ComMessage* m, uint64_t now)
{
    auto* net = static_cast<vOduNetwork*>(user);
    Buffer* b = &m->buffer;
    uint8_t version = 0;
    if (Buffer_ReadUInt8(b, &version) != 0)
        return -1;  // an empty body (the turn-taking link hands those up)
    if (version == 0)
        return 0;
    uint8_t presence = 0, flags = 0, hops = 0, type = 0, proto = 0, content = 0;
    if (b->m_UnreadSize < 2)
        return -1;
    Buffer_ReadUInt8(b, &presence);
    Buffer_ReadUInt8(b, &flags);
    if (b->m_UnreadSize < 4)
        return -2;
    Buffer_ReadUInt8(b, &hops);
    Buffer_ReadUInt8(b, &type);
    Buffer_ReadUInt8(b, &proto);
    Buffer_ReadUInt8(b, &content);
    if (content > ComMessage_Content_JSON)
        return -3;
    m->hops = hops;
    m->type = ComMessage_Type(type);
    m->proto = ComMessage_ProtoType(proto);
    m->content = ComMessage_Content(content);
    m->highSpeed = (flags & vOduNetwork_FLAG_HIGHSPEED) ? 1 : 0;
    int code = -4;
    for (const HeaderField& f : kFields) {
        ComValue& v = m->*f.field;
        if (presence & f.bit) {
            if (Buffer_ReadComValue(b, &v) != 0)
                return code;
        } else {
            ComValue_Clear(&v);
        }
        --code;
    }
    if (flags & vOduNetwork_FLAG_SEGMENT) {
        if (Buffer_ReadComValue(b, &m->segment.id) != 0)
            return -12;
        if (Buffer_ReadUInt32(b, &m->segment.address) != 0)
            return -13;
        if (Buffer_ReadUInt32(b, &m->segment.size) != 0)
            return -14;
    } else {
        ComValue_Clear(&m->segment.id);
        m->segment.address = 0;
        m->segment.size = 0;
    }
    m->cryptography = {};
    memset(m->signerKeyId, 0, sizeof m->signerKeyId);
    if (flags & vOduNetwork_FLAG_CRYPTO) {
        uint8_t marker = 0, bits = 0;
        if (Buffer_ReadUInt8(b, &marker) != 0)
            return -15;
        if (marker != 1)
            return -16;
        if (Buffer_ReadUInt8(b, &bits) != 0)
            return -17;
        if (bits > 7)
            return -18;
        m->cryptography.RSA_Signed = bits & 1;
        m->cryptography.RSA_Encrypted = (bits >> 1) & 1;
        m->cryptography.AES_Encrypted = (bits >> 2) & 1;
    }
    if (IsUTC(m))
        return ReceiveUTC(net, m);
    m->time = now;
    if (m->type == ComMessage_Type_Service && m->highSpeed && b->m_UnreadSize >= 2)
        return ReceiveIdService(net, m);
    if (!net->m_FuncOut.received)
        return 0;
    return net->m_FuncOut.received(net->m_FuncOut.user, m, now) == 1 ? 1 : 0;
}
