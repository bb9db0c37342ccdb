// ComID: packing, the rules a packed identifier must keep, and its texts.
#include "Libs/ComID.h"

#include <cstdio>
#include <cstring>

#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/HexBase64.h"
#include "Libs/UUID.h"

char g_ComID_StringBuffer[37];

namespace {

constexpr uint32_t kTypeMax = 9;        // point kinds 0..9
constexpr uint32_t kValueTypeMax = 17;  // ComValue_Type codes 0..17
constexpr uint8_t kS1Flags = COMID_S1_WRITABLE | COMID_S1_READABLE | COMID_S1_EVENTMODE;
constexpr ComID kNoID{};  // what a NULL identifier prints as

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The 16 bytes of an 8-4-4-4-12 text of exactly 36 characters, either case.
bool ParseUUIDText(const char* text, uint8_t out[COMID_PACKED_SIZE])
{
    if (strlen(text) != 36)
        return false;
    const char* p = text;
    for (int k = 0; k < COMID_PACKED_SIZE; k++) {
        if ((k == 4 || k == 6 || k == 8 || k == 10) && *p++ != '-')
            return false;
        const int hi = HexDigit(p[0]), lo = HexDigit(p[1]);
        if (hi < 0 || lo < 0)
            return false;
        out[k] = static_cast<uint8_t>(hi << 4 | lo);
        p += 2;
    }
    return true;
}

}  // namespace

void ComID_Clear(ComID* id) { *id = ComID{}; }

void ComID_Set(ComID* dst, const ComID* src)
{
    if (dst && src)
        *dst = *src;
}

void ComID_Copy(const ComID* src, ComID* dst) { ComID_Set(dst, src); }

void ComID_Pack(const ComID* id, uint8_t out[COMID_PACKED_SIZE])
{
    if (!id)
        return;
    memcpy(out, id->deviceType, 4);
    out[4] = static_cast<uint8_t>(id->Index >> 8);
    out[5] = static_cast<uint8_t>(id->Index);
    out[6] = static_cast<uint8_t>(id->Type);
    out[7] = static_cast<uint8_t>(id->ValueType);
    out[8] = 0;
    out[9] = id->S1 & kS1Flags;
    memcpy(out + 10, id->DeviceID, 6);
}

bool ComID_Unpack(const uint8_t packed[COMID_PACKED_SIZE], ComID* id)
{
    memcpy(id->deviceType, packed, 4);
    id->Index = static_cast<uint16_t>(packed[4] << 8 | packed[5]);
    if (packed[6] > kTypeMax)
        return false;
    id->Type = packed[6];
    if (packed[7] > kValueTypeMax || (id->Type == 0 && packed[7] != 0))
        return false;
    id->ValueType = packed[7];
    if (packed[8] != 0)
        return false;
    id->S1 = packed[9];
    if (id->S1 & ~kS1Flags)
        return false;
    memcpy(id->DeviceID, packed + 10, 6);
    return true;
}

bool ComID_Parse(const char* text, ComID* id)
{
    uint8_t packed[COMID_PACKED_SIZE];
    return text && id && ParseUUIDText(text, packed) && ComID_Unpack(packed, id);
}

const char* ComID_ToString(const ComID* id)
{
    uint8_t packed[COMID_PACKED_SIZE];
    ComID_Pack(id ? id : &kNoID, packed);
    uuid_ToString(packed, g_ComID_StringBuffer);
    return g_ComID_StringBuffer;
}

const char* ComID_ToShortString(const ComID* id)
{
    if (!id)
        id = &kNoID;
    const uint8_t* t = id->deviceType;
    const uint8_t* d = id->DeviceID;
    snprintf(g_ComID_StringBuffer, sizeof g_ComID_StringBuffer, "%02x%02x%02x%02x-%02x%02x%02x%02x%02x%02x", t[0], t[1],
             t[2], t[3], d[0], d[1], d[2], d[3], d[4], d[5]);
    return g_ComID_StringBuffer;
}

void ComID_ToUUID(const ComID* id, uuid* out)
{
    if (!id || !out)
        return;
    uint8_t packed[COMID_PACKED_SIZE];
    ComID_Pack(id, packed);
    uuid_SetData(out, packed, COMID_PACKED_SIZE);
}

void ComID_ToComValue(const ComID* id, ComValue* value)
{
    if (!id || !value)
        return;
    snprintf(g_StringBuffer, STRING_BUFFER_SIZE, "UUID(%s)", ComID_ToString(id));
    ComValue_Parse(g_StringBuffer, value);
}

int ComID_FromComValue(ComID* id, const ComValue* value)
{
    if (!id || !value)
        return -1;
    if (value->type != ComValue_Type_UUID)
        return -2;
    return ComID_Unpack(value->value.bytes, id) ? 0 : -3;
}

int ComID_Compare(const ComID* a, const ComID* b)
{
    if (!a || !b)
        return 0;
    uint8_t pa[COMID_PACKED_SIZE], pb[COMID_PACKED_SIZE];
    ComID_Pack(a, pa);
    ComID_Pack(b, pb);
    return memcmp(pa, pb, COMID_PACKED_SIZE) == 0;
}

void ComID_Printf(const char* title, const ComID* id)
{
    wrintf("-----------ComID(%s)-----------\r\n", title);
    if (!id) {
        wrintf("NULL\r\n");
    } else {
        const uint8_t* t = id->deviceType;
        const uint8_t* d = id->DeviceID;
        wrintf("Full: %s\r\n", ComID_ToString(id));
        wrintf("Short: %s\r\n", ComID_ToShortString(id));
        wrintf("deviceType: %02x%02x%02x%02x\r\n", t[0], t[1], t[2], t[3]);
        wrintf("Index: %u\r\n", id->Index);
        wrintf("Type: %u\r\n", id->Type);
        wrintf("ValueType: %u\r\n", id->ValueType);
        wrintf("S2: %02x\r\n", id->S2);
        wrintf("S1: %02x (writable=%d, readable=%d, eventMode=%d)\r\n", id->S1, id->S1 & COMID_S1_WRITABLE ? 1 : 0,
               id->S1 & COMID_S1_READABLE ? 1 : 0, id->S1 & COMID_S1_EVENTMODE ? 1 : 0);
        wrintf("DeviceID: %02x%02x%02x%02x%02x%02x\r\n", d[0], d[1], d[2], d[3], d[4], d[5]);
    }
    wrintf("-------------------------------\r\n");
}
