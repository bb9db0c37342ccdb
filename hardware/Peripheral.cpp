/*
 * Loads and saves a peripheral's record, a small file per id, together with a heap object holding
 * the settings of its type, and tracks its current and received values and its owner. The type
 * number indexes five parallel tables of template instances, null where a type has no object.
 * Peripheral_Load parses the common fields and passes the same buffer on to Peripheral_SetupType,
 * which makes the object and reads the settings that follow; Peripheral_Save writes the same order
 * back through Peripheral_BuildBuffer.
 */
#include "hardware/Peripheral.h"

#include <cstdio>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/WAllocator.h"

namespace {

// The settings after the back-pointer, in block order: the single setting,
// then the array. RGB has neither; its byte is never written.
template <class T, class F>
void EachField(T& o, F f)
{
    // Both tests are settled at compile time for each type. Read and Write share this walk, so its
    // order is the stored layout, and changing it would misread saved files.
    if constexpr (requires { o.setting; })
        f(o.setting);
    if constexpr (requires { o.settings; })
        for (auto& s : o.settings)
            f(s);
}

// The member's size alone picks the stored width, so changing a setting's type changes the layout
// of saved files; AddOne must keep the same widths.
template <class V>
int ReadOne(Buffer* b, V& v)
{
    if constexpr (sizeof(V) == 1)
        return Buffer_ReadUInt8(b, reinterpret_cast<uint8_t*>(&v));
    else if constexpr (sizeof(V) == 2)
        return Buffer_ReadUInt16(b, reinterpret_cast<uint16_t*>(&v));
    else if constexpr (sizeof(V) == 4)
        return Buffer_ReadUInt32(b, reinterpret_cast<uint32_t*>(&v));
    else
        return Buffer_ReadUInt64(b, reinterpret_cast<uint64_t*>(&v));
}

template <class V>
int AddOne(Buffer* b, V v)
{
    if constexpr (sizeof(V) == 1)
        return Buffer_AddUInt8(b, v);
    else if constexpr (sizeof(V) == 2)
        return Buffer_AddUInt16(b, v);
    else if constexpr (sizeof(V) == 4)
        return Buffer_AddUInt32(b, v);
    else
        return Buffer_AddUInt64(b, v);
}

template <class T, const char* Name>
int Init(Peripheral* p, void** out)
{
    auto* o = static_cast<T*>(WAllocator_Alloc(sizeof(T)));
    if (!o) {
        wrintf("Hardware: Peripheral_%s_InitializePtr: %i\r\n", Name, -1);
        return -1;
    }
    memset(o, 0, sizeof *o);
    o->peripheral = p;
    *out = o;
    return 0;
}

template <class T, int WrongVersion>
int Read(void* object, Buffer* b)
{
    uint8_t version = 0;
    if (Buffer_ReadUInt8(b, &version) != 0)
        return -1;
    if (version != 1)
        return WrongVersion;
    bool more = true;  // a block that ends early keeps the settings after it
    // The first failed read clears more, and the && then skips the reads after it; the result
    // stays 0.
    EachField(*static_cast<T*>(object), [&](auto& v) { more = more && ReadOne(b, v) == 0; });
    return 0;
}

template <class T>
int Write(void* object, Buffer* b)
{
    int r = Buffer_AddUInt8(b, 1);
    EachField(*static_cast<T*>(object), [&](auto& v) { r |= AddOne(b, v); });
    return r == 0 ? 0 : -1;
}

int Work(void*, uint64_t) { return 0; }

void Dispose(void** object)
{
    WAllocator_Free(*object);
    *object = nullptr;
}

// Named arrays, because a string literal can't be a template argument.
constexpr char kDI[] = "DigitalInput", kDO[] = "DigitalOutput", kAI[] = "AnalogInput", kAO[] = "AnalogOutput",
               kRGB[] = "RGB", kRTC[] = "RTC";

// The range test must come first, as it guards the index. The Init table decides which types have
// an object, so the other four must have an entry wherever it has one.
bool HasObject(uint8_t type) { return type <= PERIPHERAL_TYPE_MAX && Peripheral_Functions_Init[type]; }

}  // namespace

// Position is the type number stored in the record: 2 and 3 digital, 5 and 6 analog, 9 RGB, 10
// RTC. The five tables must keep the same positions, or saved records would get another type's
// object.
const Peripheral_Function_Init Peripheral_Functions_Init[] = {
    nullptr,
    nullptr,
    Init<Peripheral_DigitalInput, kDI>,
    Init<Peripheral_DigitalOutput, kDO>,
    nullptr,
    Init<Peripheral_AnalogInput, kAI>,
    Init<Peripheral_AnalogOutput, kAO>,
    nullptr,
    nullptr,
    Init<Peripheral_RGB, kRGB>,
    Init<Peripheral_RTC, kRTC>,
};
const Peripheral_Function_Read Peripheral_Functions_Read[] = {
    nullptr,
    nullptr,
    Read<Peripheral_DigitalInput, -2>,
    Read<Peripheral_DigitalOutput, -2>,
    nullptr,
    Read<Peripheral_AnalogInput, -2>,
    Read<Peripheral_AnalogOutput, -2>,
    nullptr,
    nullptr,
    Read<Peripheral_RGB, -1>,
    Read<Peripheral_RTC, -1>,
};
const Peripheral_Function_Write Peripheral_Functions_Write[] = {
    nullptr,
    nullptr,
    Write<Peripheral_DigitalInput>,
    Write<Peripheral_DigitalOutput>,
    nullptr,
    Write<Peripheral_AnalogInput>,
    Write<Peripheral_AnalogOutput>,
    nullptr,
    nullptr,
    Write<Peripheral_RGB>,
    Write<Peripheral_RTC>,
};
const Peripheral_Function_Work Peripheral_Functions_Work[] = {
    nullptr, nullptr, Work, Work, nullptr, Work, Work, nullptr, nullptr, Work, Work,
};
const Peripheral_Function_Dispose Peripheral_Functions_Dispose[] = {
    nullptr, nullptr, Dispose, Dispose, nullptr, Dispose, Dispose, nullptr, nullptr, Dispose, Dispose,
};

int Peripheral_ReadBuffer(Peripheral*, Buffer* b, Peripheral_Record* record)
{
    // Filled locally and copied out at the end, so a failed parse leaves the caller's record as it
    // was.
    Peripheral_Record r{};
    uint8_t version = 0;
    if (Buffer_ReadUInt8(b, &version) != 0)
        return -1;
    if (version != PERIPHERAL_RECORD_VERSION)
        return -2;
    if (Buffer_ReadUInt64(b, &r.saveTime) != 0)
        return -3;
    if (Buffer_ReadUInt8(b, &r.type) != 0)
        return -4;
    if (Buffer_ReadUInt8(b, &r.channel) != 0)
        return -5;
    if (Buffer_ReadUInt8(b, &r.direction) != 0)
        return -6;
    if (Buffer_ReadUInt8(b, &r.extra) != 0)
        return -7;
    char* name = nullptr;
    if (Buffer_ReadString(b, &name) != 0)
        return -8;
    snprintf(r.name, sizeof r.name, "%s", name);  // cut to 32
    // The type indexes the function tables: a board record may not go past them.
    if (r.type > PERIPHERAL_TYPE_MAX)
        return -9;
    *record = r;
    return 0;
}

int Peripheral_BuildBuffer(Peripheral* p, Buffer* b)
{
    const Peripheral_Record& r = p->record;
    if (Buffer_AddUInt8(b, PERIPHERAL_RECORD_VERSION) != 0 || Buffer_AddUInt64(b, r.saveTime) != 0 ||
        Buffer_AddUInt8(b, r.type) != 0 || Buffer_AddUInt8(b, r.channel) != 0 || Buffer_AddUInt8(b, r.direction) != 0 ||
        Buffer_AddUInt8(b, r.extra) != 0 || Buffer_AddString(b, r.name) != 0)
        return -1;
    // The settings are written by objectType but read back by the record's type, so the two must
    // agree when saving.
    if (p->typeObject && HasObject(p->objectType)) {
        int w = Peripheral_Functions_Write[p->objectType](p->typeObject, b);
        if (w != 0) {
            wrintf("Hardware: Peripheral_Functions_Write: %i\r\n", w);
            return -1;
        }
    }
    return 0;
}

// A type change frees the old object first; type 0 or one without an object leaves none. With the
// same type the object is kept and, given a buffer, reread in place.
int Peripheral_SetupType(Peripheral* p, uint8_t type, Buffer* buffer)
{
    if (type > PERIPHERAL_TYPE_MAX)
        return -3;
    if (type != p->objectType && p->typeObject)
        Peripheral_Dispose(p);
    if (type != 0 && !p->typeObject && HasObject(type)) {
        int r = Peripheral_Functions_Init[type](p, &p->typeObject);
        if (r != 0) {
            wrintf("Hardware: Peripheral_Functions_Init: %i\r\n", r);
            return -1;
        }
        p->objectType = type;
    }
    if (p->typeObject && buffer && Peripheral_Functions_Read[type](p->typeObject, buffer) != 0)
        return -2;
    return 0;
}

// A ten-digit id makes 19 characters and the terminator, which fits the 24 bytes.
const char* Peripheral_GetPath(const Peripheral* p, char out[24])
{
    snprintf(out, 24, "/PIO/%u.pio", p->id);
    return out;
}

int Peripheral_Load(Peripheral* p)
{
    char path[24];
    int h = HWFS_Open(p->hwfs, Peripheral_GetPath(p, path), "r");
    if (h < 0) {
        wrintf("Hardware.Peripheral: PIO: %s > %s\r\n", path, HWFS_Error_String(p->hwfs->error));
        return -1;
    }
    uint8_t bytes[PERIPHERAL_RECORD_MAX];
    int n = HWFS_Read(p->hwfs, h, bytes, sizeof bytes);  // zeros past the file's chain
    HWFS_Close(p->hwfs, h);
    if (n != static_cast<int>(sizeof bytes)) {
        if (n < 0)
            wrintf("Hardware: PIO-READ: %s\r\n", HWFS_Error_String(p->hwfs->error));
        else
            wrintf("Hardware: PIO-READ: %i\r\n", n);
        return -2;
    }
    Buffer b{};
    Buffer_Set(&b, bytes, sizeof bytes);
    Buffer_ForwardWrite(&b, sizeof bytes);
    Peripheral_Record record{};
    int r = Peripheral_ReadBuffer(p, &b, &record);
    if (r == -9) {
        // Offset 9 is the type byte, after one byte of version and eight of save time; record was
        // not filled.
        wrintf("Hardware.Peripheral: PIO: %s > Invalid type: %u\r\n", path, bytes[9]);
        return -4;
    }
    if (r != 0) {
        wrintf("PHardware: IO-Peripheral_Read_Buffer: %i\r\n", r);
        return -3;
    }
    // Where zeros follow the common fields, the settings version reads 0 and the object keeps what
    // it had; the record is taken all the same.
    Peripheral_SetupType(p, record.type, &b);
    p->record = record;
    return 0;
}

int Peripheral_Save(Peripheral* p)
{
    char path[24];
    int h = HWFS_Open(p->hwfs, Peripheral_GetPath(p, path), "w");
    if (h < 0) {
        wrintf("Hardware.Peripheral: PIO: %s > %s\r\n", path, HWFS_Error_String(p->hwfs->error));
        return -1;
    }
    uint8_t bytes[PERIPHERAL_RECORD_MAX];
    Buffer b{};
    Buffer_Set(&b, bytes, sizeof bytes);
    if (Peripheral_BuildBuffer(p, &b) != 0) {
        HWFS_Abort(p->hwfs, h);
        wrintf("PHardware: IO-BuildBuffer: %i\r\n", -1);
        return -2;
    }
    // Only the built part goes out; the rest of the array is uninitialised.
    if (HWFS_Write(p->hwfs, h, bytes, b.m_DataSize) != 0) {
        wrintf("PIO-WRITE: %s\r\n", HWFS_Error_String(p->hwfs->error));
        HWFS_Abort(p->hwfs, h);  // the old record stays
        return -1;
    }
    if (HWFS_Close(p->hwfs, h) != 0) {
        wrintf("PIO-WRITE: %s\r\n", HWFS_Error_String(p->hwfs->error));
        return -1;
    }
    wrintf("Hardware.Peripheral: PIO-SAVE: %s\r\n", p->record.name);
    return 0;
}

int Peripheral_SetValue(Peripheral* p, const ComValue* value)
{
    if (ComValue_Compare(&p->current, value) == 0)
        return 1;
    ComValue_Set(&p->current, value);
    p->resendTime = 0;
    return 0;
}

// No conversion is made between types. value may be null to test for or just clear a received
// value, and clear acts only when exactly 1.
int Peripheral_GetValue(Peripheral* p, uint8_t type, ComValue* value, int clear)
{
    if (p->received.type != type)
        return -1;
    if (value)
        ComValue_Set(value, &p->received);
    if (clear == 1)
        ComValue_Clear(&p->received);
    return 0;
}

// 1 means nothing to do: no owner given, or it already holds the peripheral; typeObject isn't
// written then. The object handed out still belongs to the peripheral and goes when its type
// changes.
int Peripheral_TakeOwnership(Peripheral* p, void** typeObject, void* owner)
{
    if (!owner || p->owner == owner)
        return 1;
    if (p->owner)
        return -1;
    p->owner = owner;
    if (typeObject)
        *typeObject = p->typeObject;
    return 0;
}

int Peripheral_ReleaseOwnership(Peripheral* p, void** typeObject, void* owner)
{
    if (!owner || p->owner != owner)
        return -1;
    p->owner = nullptr;
    if (typeObject)
        *typeObject = nullptr;
    return 0;
}

// Drops only the type object; the record, values and owner stay, as Peripheral_SetupType calls
// this in mid-use. A second call finds no object to free.
void Peripheral_Dispose(Peripheral* p)
{
    if (p->typeObject && HasObject(p->objectType))
        Peripheral_Functions_Dispose[p->objectType](&p->typeObject);
    p->typeObject = nullptr;
    p->objectType = 0;
}
