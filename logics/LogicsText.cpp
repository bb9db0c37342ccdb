// SecondsToString, Converter, TimeToString, Memory and StringConcat: values to
// text, conversion between the three kinds, and a number kept across
// restarts under the storage key "value". The text blocks work on pulse passes.
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Libs/SystemTime.h"
#include "Libs/wString.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"

// Turns values into text, converts between a boolean, a number and a string, and holds one number
// in storage, as five independent blocks. Each block is a struct whose input members are pointers,
// null while unconnected, and whose output members are plain values that keep their last content
// when a pass returns early. The port and constant tables give the runtime the offset of each
// member, and the work function then reads inputs and constants and rewrites the outputs. SameText
// lets Converter and TimeToString leave an unchanged text alone. TimeToString and Memory also
// prepare their state in an init function before work relies on it.
static bool SameText(const wString* s, const char* text, size_t n)
{
    return s->length == n && memcmp(s->text, text, n) == 0;
}

// ---- SecondsToString ---------------------------------------------------------

struct SecondsToStringBlock {
    LogicsBlock* block;
    double* inputIn;
    wString output;
};

static void SecondsToStringWork(void* instance, double, int32_t)
{
    auto* b = (SecondsToStringBlock*)instance;
    int64_t whole = 0;
    if (!b->inputIn || !Logics_ToInt64(*b->inputIn, &whole))
        return;                    // unconnected, not a number or out of range: the text stays
    // Only the low 32 bits are kept, so -1 becomes 4294967295 and shows as "49710d 6h 28m 15s".
    uint32_t s = uint32_t(whole);  // negative seconds wrap, as the display always did
    // Days are not limited and the smaller units are remainders: 90061 gives d 1, h 1, m 1 and s
    // 1, shown as "1d 1h 1m 1s". This must come before s is cut down to its own remainder.
    uint32_t d = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60;
    s %= 60;
    wString_Clear(&b->output);  // the formatter appends
    // The largest nonzero unit picks the format and smaller units stay even when zero, so 3600
    // reads "1h 0m 0s" and 0 reads "0s".
    if (d > 0)
        wString_sprintf(&b->output, "%ud %uh %um %us", d, h, m, s);
    else if (h > 0)
        wString_sprintf(&b->output, "%uh %um %us", h, m, s);
    else if (m > 0)
        wString_sprintf(&b->output, "%um %us", m, s);
    else
        wString_sprintf(&b->output, "%us", s);
}

// Each row ties a port to a member by offset, so the member's type has to agree with the kind: a
// pointer for an input, the value itself for an output.
static constexpr LogicsPortRow s_SecondsToStringPorts[] = {
    {"DEC", "Input", LogicsPort_In, offsetof(SecondsToStringBlock, inputIn)},
    {"STRING", "Output", LogicsPort_Out, offsetof(SecondsToStringBlock, output)},
};
static constexpr LogicsTypeDesc s_SecondsToString{
    501, "SecondsToString", sizeof(SecondsToStringBlock), s_SecondsToStringPorts, {}, {}, 1, SecondsToStringWork};
LOGICS_BLOCK_TYPE(SecondsToString, s_SecondsToString)

// ---- Converter ---------------------------------------------------------------

struct ConverterBlock {
    LogicsBlock* block;
    uint8_t* booleanIn;
    double* decimalIn;
    wString* stringIn;
    uint8_t boolean;
    double decimal;
    wString string;
    // Without this flag a first input of false or 0 would match outputs still at zero, and the
    // string would never be written.
    uint8_t hasValue;  // an input has been converted at least once
};

static bool IsTrueText(const char* t)
{
    return strcmp(t, "True") == 0 || strcmp(t, "true") == 0 || strcmp(t, "TRUE") == 0;
}

static void ConverterWork(void* instance, double, int32_t)
{
    auto* c = (ConverterBlock*)instance;
    // The first connected input wins in the order Boolean, Decimal, String; the others are then
    // ignored, even when they change.
    if (c->booleanIn) {
        uint8_t b = *c->booleanIn;
        if (c->hasValue && b == c->boolean)
            return;
        c->boolean = b;
        // Exactly 1 counts as true for the number and the text, while boolean takes over the input
        // byte as it is.
        c->decimal = b == 1 ? 1.0 : 0.0;
        wString_Set(&c->string, b == 1 ? "true" : "false");
    } else if (c->decimalIn) {
        double x = *c->decimalIn;
        if (c->hasValue && x == c->decimal)
            return;  // a NaN never equals: converted again every pass
        // The threshold is 1, not "nonzero": 0.5 gives boolean 0, decimal 0.5 and string "0.5000".
        c->boolean = x >= 1;
        c->decimal = x;
        wString_Clear(&c->string);
        wString_sprintf(&c->string, "%2.4lf", x);
    } else if (c->stringIn) {
        const wString* t = c->stringIn;
        // The string output is a copy of the last converted input, so it doubles as the change
        // check.
        if (c->hasValue && SameText(&c->string, t->text, t->length))
            return;
        c->boolean = IsTrueText(t->text);
        // A leading number is enough: "12.5 kW" gives 12.5. Text without one, including an empty
        // string, makes the scan fail and the number then follows the boolean, so "true" gives 1.0
        // and "off" gives 0.0.
        if (sscanf(t->text, "%lf", &c->decimal) != 1)
            c->decimal = c->boolean ? 1.0 : 0.0;
        Logics_SetText(&c->string, t->text, t->length);
    } else
        return;
    // Reached only after a conversion; with nothing connected the function has already returned.
    c->hasValue = 1;
}

static constexpr LogicsPortRow s_ConverterPorts[] = {
    {"BOOL", "Boolean", LogicsPort_In, offsetof(ConverterBlock, booleanIn)},
    {"DEC", "Decimal", LogicsPort_In, offsetof(ConverterBlock, decimalIn)},
    {"STRING", "String", LogicsPort_In, offsetof(ConverterBlock, stringIn)},
    {"BOOL", "Boolean", LogicsPort_Out, offsetof(ConverterBlock, boolean)},
    {"DEC", "Decimal", LogicsPort_Out, offsetof(ConverterBlock, decimal)},
    {"STRING", "String", LogicsPort_Out, offsetof(ConverterBlock, string)},
};
static constexpr LogicsTypeDesc s_Converter{503, "Converter", sizeof(ConverterBlock), s_ConverterPorts, {},
                                            {},  0,           ConverterWork};
LOGICS_BLOCK_TYPE(Converter, s_Converter)

// ---- TimeToString ------------------------------------------------------------

struct TimeToStringBlock {
    LogicsBlock* block;
    double* timeIn;
    wString* formatIn;
    uint8_t* utcIn;
    wString string;
    // The block's own copy of the format in use, filled first from the constant and later replaced
    // by the Format input.
    wString format;
    uint8_t utc;
    const char* formatConstant;  // the document's text, copied into format
};

// Reads formatConstant, so the constants must be in place before it runs. The copy is tried only
// once the buffer exists, and a failure of either step is returned as -1.
static int TimeToStringInit(void* instance)
{
    auto* b = (TimeToStringBlock*)instance;
    return wString_Initialize(&b->format, 8) == 0 && wString_Set(&b->format, b->formatConstant) >= 0 ? 0 : -1;
}

// Counterpart of TimeToStringInit: releases the format buffer that was created there.
static void TimeToStringDispose(void* instance) { wString_Dispose(&((TimeToStringBlock*)instance)->format); }

static void TimeToStringWork(void* instance, double, int32_t)
{
    auto* b = (TimeToStringBlock*)instance;
    // The current time is the default and is used only while the Time input is unconnected.
    uint32_t t = SystemTime();
    if (b->timeIn) {
        int64_t whole = 0;
        if (!Logics_ToInt64(*b->timeIn, &whole))
            return;  // not a time: the text stays
        // The time is held in 32 unsigned bits, so values from 0 to 4294967295 pass unchanged and
        // others wrap.
        t = uint32_t(whole);
    }
    if (b->formatIn && !SameText(&b->format, b->formatIn->text, b->formatIn->length))
        Logics_SetText(&b->format, b->formatIn->text, b->formatIn->length);
    // Overwrites the constant, so the last input value remains in utc.
    if (b->utcIn)
        b->utc = *b->utcIn;
    time_t when = t;
    struct tm fields;
    // The _r variants fill the local struct instead of a shared static one. Anything but 1 in utc
    // selects local time, and a failed conversion leaves the previous text.
    if (!(b->utc == 1 ? gmtime_r(&when, &fields) : localtime_r(&when, &fields)))
        return;
    char text[1024];
    // With n at 0 the buffer's content must not be read; the steps below go by n alone, so an
    // empty result empties the output.
    size_t n =
        b->format.length ? strftime(text, sizeof text, b->format.text, &fields) : 0;  // 0 also when it would not fit
    // Written only on a difference: with the format "%H:%M" the output is touched once a minute,
    // however often the block runs.
    if (!SameText(&b->string, text, n))
        Logics_SetText(&b->string, text, n);
}

static constexpr LogicsPortRow s_TimeToStringPorts[] = {
    {"DEC", "Time", LogicsPort_In, offsetof(TimeToStringBlock, timeIn)},
    {"STRING", "Format", LogicsPort_In, offsetof(TimeToStringBlock, formatIn)},
    {"BOOL", "UTC", LogicsPort_In, offsetof(TimeToStringBlock, utcIn)},
    {"STRING", "String", LogicsPort_Out, offsetof(TimeToStringBlock, string)},
};
// Format lands in formatConstant and reaches the working copy through init, while UTC is written
// straight into the member that the input may later overwrite.
static constexpr LogicsConstRow s_TimeToStringConstants[] = {
    {"Format", LogicsConst_STRING, offsetof(TimeToStringBlock, formatConstant)},
    {"UTC", LogicsConst_BOOL, offsetof(TimeToStringBlock, utc)},
};
static constexpr LogicsTypeDesc s_TimeToString{
    504, "TimeToString",   sizeof(TimeToStringBlock), s_TimeToStringPorts, s_TimeToStringConstants, {},
    1,   TimeToStringWork, TimeToStringInit,          TimeToStringDispose};
LOGICS_BLOCK_TYPE(TimeToString, s_TimeToString)

// ---- Memory ------------------------------------------------------------------

struct MemoryBlock {
    LogicsBlock* block;
    double* valueIn;
    uint8_t* storeIn;
    // Both the output and the last stored number, which is what MemoryWork compares against.
    double value;
};

static int MemoryInit(void* instance)
{
    auto* m = (MemoryBlock*)instance;
    // Reads straight into the output member, so a stored number is there before the first pass.
    // The call's result is not examined and init reports success regardless.
    LogicsBlock_GetStorage_WLDEC(m->block, "value", &m->value);
    return 0;
}

static void MemoryWork(void* instance, double, int32_t)
{
    auto* m = (MemoryBlock*)instance;
    // An unconnected Store means every change is kept; a connected one at 0 freezes the value.
    if (!m->valueIn || (m->storeIn && *m->storeIn == 0))
        return;
    double v = *m->valueIn;
    // Skips the storage write while the number is unchanged, which matters because this runs on
    // every work pass.
    if (v == m->value)
        return;  // a NaN always differs
    m->value = v;
    LogicsBlock_SetStorage_WLDEC(m->block, "value", 0, v);
}

// Must stay the same string as the key used in MemoryInit and MemoryWork.
static constexpr const char* s_ValueKey[] = {"value"};
static constexpr LogicsPortRow s_MemoryPorts[] = {
    {"DEC", "Value", LogicsPort_In, offsetof(MemoryBlock, valueIn)},
    {"BOOL", "Store", LogicsPort_In, offsetof(MemoryBlock, storeIn)},
    {"DEC", "Value", LogicsPort_Out, offsetof(MemoryBlock, value)},
};
static constexpr LogicsTypeDesc s_Memory{505,        "Memory", sizeof(MemoryBlock), s_MemoryPorts, {},
                                         s_ValueKey, 0,        MemoryWork,          MemoryInit};
LOGICS_BLOCK_TYPE(Memory, s_Memory)

// ---- StringConcat ------------------------------------------------------------

struct StringConcatBlock {
    LogicsBlock* block;
    wString* input1In;
    wString* input2In;
    wString output;
    const char* text1;  // the document's texts
    const char* text2;
};

static void StringConcatWork(void* instance, double, int32_t)
{
    auto* c = (StringConcatBlock*)instance;
    // Both halves are appended, so without this the output would grow on every pass.
    wString_Clear(&c->output);
    // Each half chooses on its own between input and constant: "21" on Input1 and a second
    // constant of " C" give "21 C". A connected but empty input adds nothing and does not fall
    // back to the constant.
    if (c->input1In)
        wString_Concat(&c->output, c->input1In);
    else
        wString_Put(&c->output, c->text1);
    if (c->input2In)
        wString_Concat(&c->output, c->input2In);
    else
        wString_Put(&c->output, c->text2);
}

static constexpr LogicsPortRow s_StringConcatPorts[] = {
    {"STRING", "Input1", LogicsPort_In, offsetof(StringConcatBlock, input1In)},
    {"STRING", "Input2", LogicsPort_In, offsetof(StringConcatBlock, input2In)},
    {"STRING", "Output", LogicsPort_Out, offsetof(StringConcatBlock, output)},
};
// The constants share their names with the inputs because they stand in for them while
// unconnected.
static constexpr LogicsConstRow s_StringConcatConstants[] = {
    {"Input1", LogicsConst_STRING, offsetof(StringConcatBlock, text1)},
    {"Input2", LogicsConst_STRING, offsetof(StringConcatBlock, text2)},
};
static constexpr LogicsTypeDesc s_StringConcat{
    506, "StringConcat",  sizeof(StringConcatBlock), s_StringConcatPorts, s_StringConcatConstants, {},
    1,   StringConcatWork};
LOGICS_BLOCK_TYPE(StringConcat, s_StringConcat)
