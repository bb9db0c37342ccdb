/*
 * Builds, looks up and tears down block instances from a constant descriptor, so that a block type
 * needs no such code of its own. LogicsType_Initialize makes the instance, stores the block
 * pointer in its first field, then sets up the string outputs, the constants and the init hook, in
 * that order. LogicsType_GetPort turns a type and a name into a member's address by offset and
 * stride. LogicsType_Dispose goes back through that first field to learn who owns the memory, so
 * the field must stay intact for the instance's whole life.
 */
#include "logics/LogicsType.h"

#include <cmath>
#include <cstring>

#include "Libs/WAllocator.h"
#include "Libs/wString.h"
#include "logics/LogicsApp.h"

static void* At(void* instance, size_t offset) { return (char*)instance + offset; }

static bool IsStringOutput(const LogicsPortRow& p) { return p.dir == LogicsPort_Out && strcmp(p.type, "STRING") == 0; }

// Calls f on every wString output of the instance.
template <typename F>
static bool EachString(const LogicsTypeDesc& d, void* instance, F f)
{
    // A single port has first and last 0 and is visited once. A family from 1 to 16 gives k 0 to
    // 15, so its last member lies at offset + 15 * stride.
    for (const LogicsPortRow& p : d.ports)
        if (IsStringOutput(p))
            for (int k = 0; k <= p.last - p.first; k++)
                if (!f((wString*)At(instance, p.offset + size_t(k) * p.stride)))
                    return false;
    return true;
}

static void ReadConstant(LogicsBlock* block, const LogicsConstRow& c, void* member)
{
    switch (c.kind) {
    case LogicsConst_BOOL:
        *(uint8_t*)member = c.def != 0;
        LogicsBlock_GetConstant_BOOL(block, c.key, (uint8_t*)member);
        break;
    case LogicsConst_WLDEC:
        *(double*)member = c.def;
        LogicsBlock_GetConstant_WLDEC(block, c.key, (double*)member);
        break;
    case LogicsConst_ENUM:
        *(uint32_t*)member = uint32_t(c.def);
        LogicsBlock_GetConstant_ENUM(block, c.key, (uint32_t*)member);
        break;
    case LogicsConst_STRING:
        *(const char**)member = "";
        LogicsBlock_GetConstant_STRING(block, c.key, (const char**)member);
        break;
    }
    // Runs on the default too, so a default has to pass through its own fix-up unharmed.
    if (c.fix)
        c.fix(member);
}

int LogicsType_Initialize(const LogicsTypeDesc& d, LogicsBlock* block, void** out)
{
    void* instance = LogicsApp_TakeInstance(block->app, d.size);
    block->instanceInArena = instance != nullptr;
    if (!instance && !(instance = WAllocator_Calloc(uint32_t(d.size))))
        return -1;
    *(LogicsBlock**)instance = block;
    bool made = EachString(d, instance, [](wString* s) { return wString_Initialize(s, 8) == 0; });
    if (!made) {
        // Runs the dispose hook although no constants were read and init never ran, so that hook
        // must cope with such an instance.
        LogicsType_Dispose(d, instance);
        return -1;
    }
    for (const LogicsConstRow& c : d.constants)
        ReadConstant(block, c, At(instance, c.offset));
    block->workDivisor = d.workDivisor;
    if (d.init)
        if (int result = d.init(instance); result != 0) {
            *out = instance;  // the block's Dispose releases it
            return result;
        }
    *out = instance;
    return 0;
}

// The index of name in an indexed family, read leniently after the prefix, or -1.
static int FamilyIndex(const LogicsPortRow& p, const char* name)
{
    const char* mark = strstr(p.name, "%i");
    size_t prefix = size_t(mark - p.name);
    if (strncmp(name, p.name, prefix) != 0)
        return -1;
    const char* digits = name + prefix;
    if (*digits < '0' || *digits > '9')
        return -1;
    long n = 0;
    // Stops growing above 1000, so a long run of digits cannot overflow; last is at most 255, so
    // such a number is refused below.
    while (*digits >= '0' && *digits <= '9' && n <= 1000)
        n = n * 10 + (*digits++ - '0');
    if (strcmp(digits, mark + 2) != 0 && mark[2] != '\0')
        return -1;  // a family with a suffix ("Stage%iTime") needs it exactly
    return n >= p.first && n <= p.last ? int(n - p.first) : -1;
}

int LogicsType_GetPort(const LogicsTypeDesc& d, LogicsPortDir dir, void* instance, const char* type, const char* name,
                       void** address)
{
    for (const LogicsPortRow& p : d.ports) {
        if (p.dir != dir || strcmp(p.type, type) != 0)
            continue;
        int k = p.last ? FamilyIndex(p, name) : strcmp(p.name, name) == 0 ? 0 : -1;
        if (k >= 0)
            return *address = At(instance, p.offset + size_t(k) * p.stride), 1;
    }
    return 0;
}

void LogicsType_Dispose(const LogicsTypeDesc& d, void* instance)
{
    if (!instance)
        return;
    // The hook comes before the strings go, so it can still read them.
    if (d.dispose)
        d.dispose(instance);
    EachString(d, instance, [](wString* s) { return wString_Dispose(s), true; });
    auto* block = *(LogicsBlock**)instance;
    if (!block || !block->instanceInArena)
        WAllocator_Free(instance);  // an arena instance goes with its application
}

// NaN fails both comparisons and is refused by the negated test. -2^63 itself passes, 2^63 does
// not, and -0.9 gives 0.
bool Logics_ToInt64(double v, int64_t* out)
{
    // 2^63 is exact as a double; everything below it in magnitude truncates into range.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0))
        return false;
    *out = int64_t(v);
    return true;
}

int Logics_SetText(wString* s, const char* text, size_t n)
{
    if (n == 0)
        return wString_Clear(s), 0;
    return wString_SetBuffer(s, text, int(n));  // a length of 0 would mean "up to the NUL"
}
