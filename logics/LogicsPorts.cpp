/*
 * Implements the Input and Output blocks once as templates and fills them in for bool, double and
 * string through three family structs, which hold the value type and its conversions to and from a
 * ComValue. The Initialize functions allocate an instance, hook its callbacks into the LogicsBlock
 * and, for a scope above 2, ask the device for a point. When it works, an Output block copies its
 * wired input to its own value and on to the point; an Input block reads the page or a linked
 * Output block first and the point second. Ports are handed out as addresses, so an instance must
 * stay where it is until Dispose.
 */
#include "logics/LogicsPorts.h"

#include <cmath>
#include <cstring>

#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator.h"
#include "Libs/wString.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualPoint.h"
#include "logics/LogicsApp.h"
#include "logics/LogicsBlock.h"
#include "logics/LogicsBlocks.h"

// A text that fits is returned whole. Otherwise the cut moves back while the first byte left out
// is a continuation byte (10xxxxxx). With the bytes 61 C3 A9 and max 2, text[2] is A9, so max
// drops to 1 and the two-byte character is left out entirely.
size_t Logics_Utf8Cut(const char* text, size_t max)
{
    size_t n = strlen(text);
    if (n <= max)
        return n;
    while (max > 0 && (uint8_t(text[max]) & 0xC0) == 0x80)
        max--;  // never inside a character
    return max;
}

// ---- The three families ------------------------------------------------------

struct BoolFamily {
    using Value = uint8_t;
    static constexpr const char* port = "BOOL";
    static constexpr uint8_t pointType = ComValue_Type_BOOL;
    static constexpr uint32_t output = 3;
    static constexpr const char* input = "Logics_BooleanInput";
    static bool Init(Value* v) { return *v = 0, true; }
    static void Free(Value*) {}
    static bool Copy(Value* to, const Value* from) { return *to != *from ? (*to = *from, true) : false; }
    static void ToPoint(const Value* v, ComValue* c)
    {
        // Only the value 1 counts as true; a stored 2 reaches the point as false.
        ComValue_Clear(c), c->type = ComValue_Type_BOOL, c->value.b = *v == 1;
    }
    static bool FromPoint(Value* v, const ComValue* c)
    {
        // Compares truth values, not bytes, so the stored value is rewritten only when its meaning
        // changes.
        return ComValue_ToBool(c) != (*v == 1) ? (*v = ComValue_ToBool(c), true) : false;
    }
    static void Constant(LogicsBlock* b, Value* v) { LogicsBlock_GetConstant_BOOL(b, "Value", v); }
};

struct DecFamily {
    using Value = double;
    static constexpr const char* port = "DEC";
    static constexpr uint8_t pointType = ComValue_Type_DOUBLE;
    static constexpr uint32_t output = 5;
    static constexpr const char* input = "Logics_DecimalInput";
    static bool Init(Value* v) { return *v = 0, true; }
    static void Free(Value*) {}
    // Reports a change even for an equal number. OutputWork feeds a point of this family on every
    // call anyway, so nothing depends on a finer answer.
    static bool Copy(Value* to, const Value* from) { return *to = *from, true; }
    static void ToPoint(const Value* v, ComValue* c)
    {
        ComValue_Clear(c), c->type = ComValue_Type_DOUBLE, c->value.d = *v;
    }
    static bool FromPoint(Value* v, const ComValue* c)
    {
        double d = ComValue_ToDouble(c);
        bool differs = d != *v || std::isnan(d) != std::isnan(*v);  // NaN counts as a difference
        *v = d;
        return differs;
    }
    static void Constant(LogicsBlock* b, Value* v) { LogicsBlock_GetConstant_WLDEC(b, "Value", v); }
};

struct StringFamily {
    using Value = wString;
    static constexpr const char* port = "STRING";
    static constexpr uint8_t pointType = ComValue_Type_STRING;
    static constexpr uint32_t output = 7;
    static constexpr const char* input = "Logics_StringInput";
    // Unlike the other two families this one allocates, so Init can fail and each successful Init
    // needs its Free.
    static bool Init(Value* v) { return wString_Initialize(v, 32) == 0; }
    static void Free(Value* v) { wString_Dispose(v); }
    static bool Copy(Value* to, const Value* from)  // copies only a changed text
    {
        // The lengths are compared first, so memcmp never reads past the shorter text.
        if (to->length == from->length && memcmp(to->text, from->text, from->length) == 0)
            return false;
        wString_SetBuffer(to, from->text, int(from->length));
        return true;
    }
    static void ToPoint(const Value* v, ComValue* c)
    {
        ComValue_Clear(c);
        c->type = ComValue_Type_STRING;
        // A longer text is shortened to what a ComValue holds, without splitting a character at
        // its end.
        size_t n = Logics_Utf8Cut(v->text, ComValue_StringMax);
        memcpy(c->value.text, v->text, n);
        // The size counts one byte beyond the text: "abc" gives 4.
        c->size = uint8_t(n + 1);
    }
    static bool FromPoint(Value* v, const ComValue* c)
    {
        if (strcmp(v->text, c->value.text) == 0)
            return false;
        wString_Set(v, c->value.text);
        return true;
    }
    static void Constant(LogicsBlock* b, Value* v)
    {
        // Starts as null and is used only when the getter reports success, so without the constant
        // the value keeps its former text.
        const char* text = nullptr;
        if (LogicsBlock_GetConstant_STRING(b, "Value", &text))
            wString_Set(v, text);
    }
};

// Values above 5 fall back to 0, which means neither a link nor a point: a constant of 7 behaves
// like 0. The callers test for exactly 1 (link) and for above 2 (point).
static uint32_t Scope(LogicsBlock* block)
{
    uint32_t scope = 0;
    LogicsBlock_GetConstant_ENUM(block, "Scope", &scope);
    return scope > 5 ? 0 : scope;
}

// Returns def when the getter leaves the pointer untouched, so a missing constant still yields a
// usable text.
static const char* Text(LogicsBlock* block, const char* key, const char* def)
{
    const char* text = def;
    LogicsBlock_GetConstant_STRING(block, key, &text);
    return text;
}

// The description of a block's point, its members in the order the front end shows them.
template <typename F>
static json_t* Description(LogicsBlock* block, bool input)
{
    json_t* d = jansson_object();
    jansson_object_set_new(d, "name", jansson_string(Text(block, "Name", "NoName")));
    jansson_object_set_new(d, "direction", jansson_integer(input ? 0 : 1));
    jansson_object_set_new(d, "type", jansson_integer(F::pointType));
    if (input) {
        // Only a boolean input has these two members. With "Pulse" set they read "BOOL(True)" and
        // "BOOL(False)", otherwise both read "NONE()".
        if (F::pointType == ComValue_Type_BOOL) {
            uint8_t pulse = 0;
            LogicsBlock_GetConstant_BOOL(block, "Pulse", &pulse);
            jansson_object_set_new(d, "pulse", jansson_string(pulse ? "BOOL(True)" : "NONE()"));
            jansson_object_set_new(d, "default", jansson_string(pulse ? "BOOL(False)" : "NONE()"));
        }
        // The constant goes through a temporary family value and a ComValue to get its text form.
        // If Init fails, the description simply lacks "value"; the temporary is freed only after a
        // successful Init.
        typename F::Value value;
        if (F::Init(&value)) {
            F::Constant(block, &value);
            ComValue v;
            F::ToPoint(&value, &v);
            jansson_object_set_new(d, "value", jansson_string(ComValue_ToString(&v)));
            F::Free(&value);
        }
    }
    if (F::pointType == ComValue_Type_DOUBLE)
        jansson_object_set_new(d, "unit", jansson_string(Text(block, "Unit", "")));
    jansson_object_set_new(d, "description", jansson_string(Text(block, "Description", "")));
    return d;
}

// The point on the application's device, NULL without one or when refused.
static VirtualPoint* MakePoint(LogicsBlock* block, json_t* description)
{
    // The description is taken over in every case: without a device it is released here, otherwise
    // it goes to the device. Callers must not use it afterwards.
    VirtualDevice* device = block->app ? block->app->device : nullptr;
    VirtualPoint* point = nullptr;
    if (!device) {
        jansson_decref(description);
        return nullptr;
    }
    return VirtualDevice_CreatePoint(device, description, &point) == 0 ? point : nullptr;
}

// Without a device the pointer is only dropped. It ends up null either way, so a second call does
// nothing.
static void DestroyPoint(LogicsBlock* block, VirtualPoint** point)
{
    if (*point && block->app && block->app->device)
        VirtualDevice_DestroyPoint(block->app->device, point);
    *point = nullptr;
}

// ---- Output blocks -----------------------------------------------------------

template <typename F>
struct OutputBlock {
    // Kept so that Dispose can still reach the application's device.
    LogicsBlock* block;
    // Points at the source's value, null while nothing is wired.
    typename F::Value* valueIn;  // input "Value"
    uint8_t online;              // always false
    // A copy of the input. Its address is what the "Value" output hands out, so readers do not
    // depend on where the input comes from.
    typename F::Value value;
    uint8_t error;  // always false
    uint32_t scope;
    VirtualPoint* point;
    uint8_t pointFed;  // the point has had a value from this block
};

// Without a wired input neither the value nor the point is touched. Booleans and decimals go to
// the point on every call, a string only after a change.
template <typename F>
static void OutputWork(void* instance, double, int32_t)
{
    auto* o = (OutputBlock<F>*)instance;
    if (!o->valueIn)
        return;
    bool changed = F::Copy(&o->value, o->valueIn);
    // pointFed covers the first call: an input equal to the fresh value counts as unchanged, and
    // without the flag the point would not receive it.
    if (o->point && (changed || !o->pointFed || F::pointType != ComValue_Type_STRING)) {
        ComValue v;
        F::ToPoint(&o->value, &v);
        VirtualPoint_SetValue(o->point, &v);
        o->pointFed = 1;
    }
}

// Type and name must both match. Returns 1 with the address of the field inside the instance, or 0
// with value left alone.
template <typename F>
static int OutputGetOutput(void* instance, const char* type, const char* name, void** value)
{
    auto* o = (OutputBlock<F>*)instance;
    if (strcmp(type, "BOOL") == 0 && strcmp(name, "Online") == 0)
        return *value = &o->online, 1;
    if (strcmp(type, "BOOL") == 0 && strcmp(name, "Error") == 0)
        return *value = &o->error, 1;
    if (strcmp(type, F::port) == 0 && strcmp(name, "Value") == 0)
        return *value = &o->value, 1;
    return 0;
}

// Hands out the address of the pointer itself, so whoever wires the block can store the source's
// address in valueIn.
template <typename F>
static int OutputGetInput(void* instance, const char* type, const char* name, void*** slot)
{
    auto* o = (OutputBlock<F>*)instance;
    if (strcmp(type, F::port) == 0 && strcmp(name, "Value") == 0)
        return *slot = (void**)&o->valueIn, 1;
    return 0;
}

// The point goes first, because destroying it still needs o->block; the instance memory goes last.
template <typename F>
static void OutputDispose(void* instance)
{
    auto* o = (OutputBlock<F>*)instance;
    DestroyPoint(o->block, &o->point);
    F::Free(&o->value);
    WAllocator_Free(o);
}

// Returns -1 on failed allocation, with instance unwritten and no callbacks set. A refused point
// is no failure: o->point stays null and the block works without it.
template <typename F>
static int OutputInitialize(LogicsBlock* block, void** instance)
{
    auto* o = (OutputBlock<F>*)WAllocator_Calloc(sizeof(OutputBlock<F>));
    if (!o)
        return -1;
    if (!F::Init(&o->value)) {
        WAllocator_Free(o);
        return -1;
    }
    o->block = block;
    block->Work = OutputWork<F>;
    block->GetOutputPtr = OutputGetOutput<F>;
    block->GetInputPtr = OutputGetInput<F>;
    block->Dispose = OutputDispose<F>;
    o->scope = Scope(block);
    if (o->scope > 2)
        o->point = MakePoint(block, Description<F>(block, false));
    *instance = o;
    return 0;
}

// ---- Input blocks ------------------------------------------------------------

template <typename F>
struct InputBlock {
    LogicsBlock* block;
    // Null until a page stores an address here or a link is resolved. Its offset must be the same
    // in all families, see Logics_InputBlock_PagePort.
    typename F::Value* pagePort;  // written by the page or the link
    typename F::Value value;
    uint8_t error;  // set: the block works no more
    uint32_t scope;
    LogicsBlock* linked;  // found once
    uuid link;
    VirtualPoint* point;
    // linkTried marks the lookup as done even if it found nothing, so it is not repeated.
    uint8_t hasLink, linkTried;
};

// The page or link value is copied first and the point read second, so a point that delivers
// overrides the page. When neither delivers, the value stays as it was.
template <typename F>
static void InputWork(void* instance, double, int32_t)
{
    auto* in = (InputBlock<F>*)instance;
    if (in->error)
        return;
    if (in->pagePort)
        F::Copy(&in->value, in->pagePort);
    if (!in->point)
        return;
    ComValue v;
    F::ToPoint(&in->value, &v);
    int result = VirtualPoint_GetValue(in->point, &v);
    // A result of 1 is accepted only from a connected point whose value has this family's type;
    // other results leave the value alone.
    if (result == 0 || (result == 1 && in->point->connected && v.type == F::pointType))
        F::FromPoint(&in->value, &v);
}

// For scope 1 the link is resolved here, when "Value" is asked for, not in Initialize. On success
// the caller receives the linked block's own address, so it reads that output directly; in other
// cases it receives this block's value.
template <typename F>
static int InputGetOutput(void* instance, const char* type, const char* name, void** value)
{
    auto* in = (InputBlock<F>*)instance;
    if (strcmp(type, "BOOL") == 0 && strcmp(name, "Error") == 0)
        return *value = &in->error, 1;
    if (strcmp(type, F::port) != 0 || strcmp(name, "Value") != 0)
        return 0;
    if (in->scope != 1)
        return *value = &in->value, 1;
    if (!in->linkTried) {
        in->linkTried = 1;
        in->linked = in->hasLink ? LogicsApp_GetBlockByUUID(in->block->app, in->link.string) : nullptr;
    }
    const char* failure = nullptr;
    void* address = nullptr;
    if (!in->linked)
        failure = "Failed to find linked block!";
    else if (in->linked->type != F::output)
        failure = F::pointType == ComValue_Type_BOOL     ? "Linked block is not a BOOL!"
                  : F::pointType == ComValue_Type_DOUBLE ? "Linked block is not a DEC!"
                                                         : "Linked block is not a STRING!";
    else if (!LogicsBlock_GetOutput(in->linked, F::port, "Value", &address))
        failure = "Failed to get output from linked block!";
    if (failure) {
        wrintf("%s: %s", F::input, failure);
        // Stops InputWork for good, yet the caller still gets a valid address, that of this
        // block's unchanging value.
        in->error = 1;
        return *value = &in->value, 1;
    }
    wrintf("%s: Connected to linked block!", F::input);
    // InputWork now copies from the linked block, which keeps in->value in step with it.
    in->pagePort = (typename F::Value*)address;
    return *value = address, 1;
}

template <typename F>
static void InputDispose(void* instance)
{
    auto* in = (InputBlock<F>*)instance;
    DestroyPoint(in->block, &in->point);
    F::Free(&in->value);
    WAllocator_Free(in);
}

// Sets no GetInputPtr: an Input block gets its source through pagePort. As with outputs, -1 comes
// back only for failed allocation, while a bad link or refused point still gives a working
// instance.
template <typename F>
static int InputInitialize(LogicsBlock* block, void** instance)
{
    auto* in = (InputBlock<F>*)WAllocator_Calloc(sizeof(InputBlock<F>));
    if (!in)
        return -1;
    if (!F::Init(&in->value)) {
        WAllocator_Free(in);
        return -1;
    }
    in->block = block;
    block->Work = InputWork<F>;
    block->GetOutputPtr = InputGetOutput<F>;
    block->Dispose = InputDispose<F>;
    in->scope = Scope(block);
    const char* link = js_getString(block->json, "link");
    // A missing or unreadable uuid only clears hasLink; with scope 1 this turns into an error once
    // "Value" is asked for.
    in->hasLink = link && uuid_Parse(&in->link, link) == 0;
    if (in->hasLink)
        uuid_Update(&in->link);
    if (in->scope > 2) {
        // The "Value" constant is the starting value for blocks with a point only; with other
        // scopes the value stays as Init left it.
        F::Constant(block, &in->value);
        if (F::pointType == ComValue_Type_BOOL && (!block->app || !block->app->device))
            wrintf("VirtualDevice not initialized!");
        in->point = MakePoint(block, Description<F>(block, true));
    }
    *instance = in;
    return 0;
}

// Even types are inputs and odd ones outputs. The scope is not looked at, so a block without a
// point gets a description too.
json_t* Logics_PointDescription(LogicsBlock* block)
{
    switch (block->type) {
    case 2: return Description<BoolFamily>(block, true);
    case 3: return Description<BoolFamily>(block, false);
    case 4: return Description<DecFamily>(block, true);
    case 5: return Description<DecFamily>(block, false);
    case 6: return Description<StringFamily>(block, true);
    case 7: return Description<StringFamily>(block, false);
    default: return nullptr;
    }
}

void** Logics_InputBlock_PagePort(void* instance)
{
    // The three families share the layout up to pagePort.
    static_assert(offsetof(InputBlock<BoolFamily>, pagePort) == offsetof(InputBlock<StringFamily>, pagePort));
    static_assert(offsetof(InputBlock<DecFamily>, pagePort) == offsetof(InputBlock<StringFamily>, pagePort));
    // The cast to one family is valid for all three because of the asserts above; a field of
    // differing size placed before pagePort would stop the build.
    return (void**)&((InputBlock<BoolFamily>*)instance)->pagePort;
}

int Logics_BooleanInput_Initialize(LogicsBlock* b, void** i) { return InputInitialize<BoolFamily>(b, i); }
int Logics_DecimalInput_Initialize(LogicsBlock* b, void** i) { return InputInitialize<DecFamily>(b, i); }
int Logics_StringInput_Initialize(LogicsBlock* b, void** i) { return InputInitialize<StringFamily>(b, i); }
int Logics_BooleanOutput_Initialize(LogicsBlock* b, void** i) { return OutputInitialize<BoolFamily>(b, i); }
int Logics_DecimalOutput_Initialize(LogicsBlock* b, void** i) { return OutputInitialize<DecFamily>(b, i); }
int Logics_StringOutput_Initialize(LogicsBlock* b, void** i) { return OutputInitialize<StringFamily>(b, i); }
