#pragma once
// ComID names a device, or one data point of a device, on the message
// network. It travels and prints as a 16-byte packed form shaped like a UUID,
// so it can stand wherever a UUID value, UUID text or 16-byte key is expected.
// Plain value record, copied by value; the text results share one buffer.
#include <cstdint>

struct ComValue;
struct uuid;

constexpr int COMID_PACKED_SIZE = 16;
constexpr uint8_t COMID_S1_WRITABLE = 0x01;
constexpr uint8_t COMID_S1_READABLE = 0x02;
constexpr uint8_t COMID_S1_EVENTMODE = 0x04;

struct ComID {
    uint8_t deviceType[4];  // first four bytes of the device type's UUID, raw
    uint16_t Index;         // point index within the device
    uint32_t Type;          // point kind 0..9; 0 with ValueType 0 is the device itself
    uint32_t ValueType;     // the point's ComValue_Type code; 0 when Type is 0
    uint8_t S2;             // reserved status byte, never packed
    uint8_t S1;             // COMID_S1_* flags; bits 3..7 reserved
    uint8_t DeviceID[6];    // hardware identity (the MAC address for the controller)
};

// The 36-character full text or the 21-character short text; valid until the
// next ToString or ToShortString.
extern char g_ComID_StringBuffer[37];

void ComID_Clear(ComID* id);
void ComID_Set(ComID* dst, const ComID* src);                      // nothing when either is NULL
void ComID_Copy(const ComID* src, ComID* dst);                     // source first; nothing when either is NULL
void ComID_Pack(const ComID* id, uint8_t out[COMID_PACKED_SIZE]);  // nothing when id is NULL
// false when the bytes break a rule; fields before the broken rule are
// already overwritten, so unpack into a scratch record to keep the old value.
bool ComID_Unpack(const uint8_t packed[COMID_PACKED_SIZE], ComID* id);
bool ComID_Parse(const char* text, ComID* id);             // exactly 36 characters, either case
const char* ComID_ToString(const ComID* id);               // "50469327-0000-0000-0000-001122334455"
const char* ComID_ToShortString(const ComID* id);          // "50469327-001122334455"
void ComID_ToUUID(const ComID* id, uuid* out);             // nothing when either is NULL
void ComID_ToComValue(const ComID* id, ComValue* value);   // UUID(text); overwrites g_StringBuffer
int ComID_FromComValue(ComID* id, const ComValue* value);  // 0, -1 NULL, -2 not a UUID, -3 does not unpack
int ComID_Compare(const ComID* a, const ComID* b);         // 1 when the packed forms are equal, else 0
void ComID_Printf(const char* title, const ComID* id);
