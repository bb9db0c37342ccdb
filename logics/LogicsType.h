#pragma once
// One way to define a block type: a constexpr descriptor (instance size, port
// rows, constant rows, storage keys, work divisor, Work and optional hooks)
// turned by one template into the type's Initialize, port lookups and Dispose.
// The instance is zeroed memory owned by the block, or carved from its
// application's arena while the application reads its blocks (the application
// frees that); its first field is the LogicsBlock pointer. STRING outputs are
// wStrings the template makes and frees.
#include <cstddef>
#include <cstdint>

#include "logics/LogicsBlock.h"

enum LogicsPortDir : uint8_t { LogicsPort_In, LogicsPort_Out };

// A port: its type text and name (compared exactly) and the member at offset:
// an input slot (a pointer) or an output value. An indexed family ("Bit%i",
// first to last) is one row whose members follow each other at stride bytes;
// its number is read leniently ("Bit01" and "Bit16x" are Bit1 and Bit16).
struct LogicsPortRow {
    const char* type;
    const char* name;
    LogicsPortDir dir;
    uint16_t offset;
    uint8_t first = 0, last = 0;  // 0, 0: a single port
    uint16_t stride = 0;
};

enum LogicsConstKind : uint8_t { LogicsConst_BOOL, LogicsConst_WLDEC, LogicsConst_ENUM, LogicsConst_STRING };

// A constant: the getter kind, the default put in the member before the
// lookup, and an optional fix-up of the read value (such as "above 21 becomes 0").
struct LogicsConstRow {
    const char* key;
    LogicsConstKind kind;
    uint16_t offset;
    double def = 0;
    void (*fix)(void* member) = nullptr;
};

template <typename T>
struct LogicsRows {
    const T* rows = nullptr;
    size_t count = 0;
    constexpr LogicsRows() = default;
    template <size_t N>
    constexpr LogicsRows(const T (&a)[N]) : rows(a), count(N)
    {}
    constexpr const T* begin() const { return rows; }
    constexpr const T* end() const { return rows + count; }
};

struct LogicsTypeDesc {
    uint32_t type;
    const char* name;
    size_t size;  // of the instance
    LogicsRows<LogicsPortRow> ports;
    LogicsRows<LogicsConstRow> constants;
    LogicsRows<const char*> storage;  // the keys of its storage object
    int32_t workDivisor;
    LogicsBlock_WorkFunc work;              // NULL: no Work installed
    int (*init)(void* instance) = nullptr;  // after the constants; 0, negative fails the load
    void (*dispose)(void* instance) = nullptr;
};

// The shared operations, driven by a descriptor.
int LogicsType_Initialize(const LogicsTypeDesc& d, LogicsBlock* block,
                          void** instance);  // 0, -1 no memory, negative from init
int LogicsType_GetPort(const LogicsTypeDesc& d, LogicsPortDir dir, void* instance, const char* type, const char* name,
                       void** address);  // 1 found, 0
void LogicsType_Dispose(const LogicsTypeDesc& d, void* instance);

template <const LogicsTypeDesc& D>
int LogicsType_GetOutput(void* i, const char* t, const char* n, void** v)
{
    return LogicsType_GetPort(D, LogicsPort_Out, i, t, n, v);
}
template <const LogicsTypeDesc& D>
int LogicsType_GetInput(void* i, const char* t, const char* n, void*** s)
{
    return LogicsType_GetPort(D, LogicsPort_In, i, t, n, (void**)s);
}
template <const LogicsTypeDesc& D>
void LogicsType_DisposeOf(void* i)
{
    LogicsType_Dispose(D, i);
}
// The work of a run of instances of one type, with the type's Work inlined into the loop.
template <const LogicsTypeDesc& D>
void LogicsType_WorkRun(char* first, size_t stride, int32_t count, double now, int32_t tick)
{
    for (int32_t k = 0; k < count; k++, first += stride) {  // a run of one has no stride
        if constexpr (D.size >= 128)
            for (size_t line = 0; line < D.size; line += 64)
                __builtin_prefetch(first + 4 * stride +
                                   line);  // a large instance: its lines ahead, past the run harmless
        D.work(first, now, tick);
    }
}
template <const LogicsTypeDesc& D>
int LogicsType_InitializeOf(LogicsBlock* b, void** i)
{
    b->GetOutputPtr = LogicsType_GetOutput<D>;
    b->GetInputPtr = LogicsType_GetInput<D>;
    b->Dispose = LogicsType_DisposeOf<D>;
    b->Work = D.work;
    if constexpr (D.work != nullptr)
        b->WorkRun = LogicsType_WorkRun<D>;
    return LogicsType_Initialize(D, b, i);
}

// The five functions of a type, named Logics_<Name>_*, over its descriptor.
#define LOGICS_BLOCK_TYPE(Name, D)                                                                        \
    int Logics_##Name##_Initialize(LogicsBlock* b, void** i) { return LogicsType_InitializeOf<D>(b, i); } \
    void Logics_##Name##_Work(void* i, double now, int32_t tick)                                          \
    {                                                                                                     \
        if (D.work)                                                                                       \
            D.work(i, now, tick);                                                                         \
    }                                                                                                     \
    int Logics_##Name##_GetOutputPtr(void* i, const char* t, const char* n, void** v)                     \
    {                                                                                                     \
        return LogicsType_GetOutput<D>(i, t, n, v);                                                       \
    }                                                                                                     \
    int Logics_##Name##_GetInputPtr(void* i, const char* t, const char* n, void*** s)                     \
    {                                                                                                     \
        return LogicsType_GetInput<D>(i, t, n, s);                                                        \
    }                                                                                                     \
    void Logics_##Name##_Dispose(void* i) { LogicsType_Dispose(D, i); }

// Helpers for block code: a slot's value or a fallback.
inline bool Logics_IsTrue(const uint8_t* slot) { return slot && *slot == 1; }
inline double Logics_Dec(const double* slot, double fallback) { return slot ? *slot : fallback; }
// A connected input that replaces a kept value: one that is not a number
// (a failed sensor, 0 / 0 upstream) is no value and leaves the kept one.
inline double Logics_Number(const double* slot, double kept) { return slot && *slot == *slot ? *slot : kept; }
struct wString;
// Sets s to the n bytes of text (n 0 empties it): 0, -1 no memory.
int Logics_SetText(wString* s, const char* text, size_t n);
// The double-to-integer conversion of every block: true with the value
// truncated toward zero when v is finite and within the 64-bit range, else
// false with *out untouched.
bool Logics_ToInt64(double v, int64_t* out);
