#include "devices/SmartserverPoint.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "devices/Smartserver.h"
#include "devices/WKDatapoint.h"
#include "devices/WKDatapoints.h"

// Indexed by format, beside the name and type tables.
const SmartserverPoint_Rule SMARTSERVERPOINT_SNVT_RULE[SMARTSERVERPOINT_SNVT_COUNT] = {
    {SSP_UNCHANGED, SSV_NONE},     {SSP_REAL2, SSV_RANGE},    {SSP_UNCHANGED, SSV_SETPOINTS}, {SSP_UNSIGNED, SSV_TIME},
    {SSP_UNSIGNED, SSV_TIME},      {SSP_UNSIGNED, SSV_TIME},  {SSP_REAL2, SSV_RANGE},         {SSP_UNCHANGED, SSV_NONE},
    {SSP_UNCHANGED, SSV_NONE},     {SSP_LEVEL, SSV_NONE},     {SSP_UNCHANGED, SSV_NONE},      {SSP_UNSIGNED, SSV_NONE},
    {SSP_SWITCH, SSV_NONE},        {SSP_REGISTER, SSV_NONE},  {SSP_REGISTER, SSV_NONE},       {SSP_REAL2, SSV_NONE},
    {SSP_REAL2, SSV_NONE},         {SSP_REAL2, SSV_NONE},     {SSP_REAL2, SSV_NONE},          {SSP_UNCHANGED, SSV_NONE},
    {SSP_UNCHANGED, SSV_NONE},     {SSP_UNCHANGED, SSV_NONE}, {SSP_REAL2, SSV_CURRENT},       {SSP_UNCHANGED, SSV_NONE},
    {SSP_REAL2, SSV_NONE},         {SSP_REAL2, SSV_NONE},     {SSP_REAL1, SSV_CURRENT},       {SSP_REAL2, SSV_NONE},
    {SSP_DOUBLE, SSV_NONE},        {SSP_UNSIGNED, SSV_NONE},                              // 27 .. 29
    {SSP_REAL2, SSV_NONE},         {SSP_REAL2, SSV_NONE},     {SSP_REAL2, SSV_NONE},      // 30 .. 32
    {SSP_SIGNED, SSV_NONE},        {SSP_REAL2, SSV_NONE},     {SSP_REAL2, SSV_NONE},      // 33 .. 35
    {SSP_REAL2, SSV_NONE},         {SSP_UNSIGNED, SSV_NONE},  {SSP_REAL2, SSV_NONE},      // 36 .. 38
    {SSP_REAL2, SSV_NONE},         {SSP_REAL2, SSV_NONE},     {SSP_SIGNED, SSV_NONE},     // 39 .. 41
    {SSP_REAL2, SSV_NONE},         {SSP_REAL2, SSV_NONE},     {SSP_REAL2, SSV_NONE},      // 42 .. 44
    {SSP_UNSIGNED, SSV_NONE},      {SSP_REAL2, SSV_NONE},     {SSP_SIGNED, SSV_NONE},     // 45 .. 47
    {SSP_REAL2, SSV_NONE},         {SSP_BOOLEAN, SSV_NONE},   {SSP_SIGNED, SSV_NONE},     // 48 .. 50
    {SSP_UNCHANGED, SSV_NONE},     {SSP_UNCHANGED, SSV_NONE}, {SSP_UNCHANGED, SSV_NONE},  // 51 .. 53
    {SSP_UNCHANGED, SSV_NONE},     {SSP_UNCHANGED, SSV_NONE}, {SSP_UNCHANGED, SSV_NONE},  // 54 .. 56
    {SSP_UNCHANGED, SSV_POSITIVE},                                                        // 57
};

namespace {

struct Rewrite {
    std::string_view from, to;
};

// Any word not listed becomes empty.
constexpr Rewrite kRegUnits[] = {
    {"RVU_KWH", "kWh"}, {"RVU_KVARH", "kVh"}, {"RVU_NONE", ""},     {"RVU_KW", "kW"},   {"RVU_VAR", "Var"},
    {"RVU_V", "V"},     {"RVU_A", "A"},       {"RVU_KVAR", "kVar"}, {"RVU_COSF", "CF"}, {"RVU_KVA", "kVa"},
};

// Exact texts; "% of ..." and "year..." are handled before. Any other text becomes empty.
constexpr Rewrite kUnits[] = {
    {"degrees C", "\xC2\xB0"
                  "C"},
    {"seconds", "s"},
    {"minutes", "m"},
    {"hours", "h"},
    {"units", ""},
    {"level names", ""},
    {"Watt-hours", "Wh"},
    {"kiloWatt-hours", "kWh"},
    {"Volts", "V"},
    {"Amperes", "A"},
    {"Hertz", "Hz"},
    {"multiplier", ""},
    {"Pascals", "Pa"},
};

// Every replacement is shorter than what it replaces, so it fits in place.
template <size_t N>
void RewriteInPlace(char* text, const Rewrite (&table)[N])
{
    const std::string_view have(text);
    for (const auto& r : table)
        if (have == r.from) {
            memcpy(text, r.to.data(), r.to.size());
            text[r.to.size()] = '\0';
            return;
        }
    text[0] = '\0';
}

}  // namespace

int SmartserverDevice_GetLonFormat(const char* attribute)
{
    if (attribute == nullptr)
        return 0;
    const char* dot = strchr(attribute, '.');
    const std::string_view name(dot ? dot + 1 : attribute);
    for (int i = 0; i < SMARTSERVERPOINT_SNVT_COUNT; ++i)
        if (name == SMARTSERVERPOINT_SNVT_NAME[i])
            return i;
    return 0;
}

const char* SmartserverDevice_GetType(int format)
{
    return format >= 0 && format < SMARTSERVERPOINT_SNVT_COUNT ? SMARTSERVERPOINT_SNVT_TYPE[format] : nullptr;
}

bool SmartserverDevice_CheckSkipList(const char* name)
{
    if (name == nullptr)
        return false;
    for (const char* entry : SMARTSERVERDEVICE_SNVT_SKIPLIST)
        if (strstr(name, entry) != nullptr)
            return true;
    return false;
}

void SmartserverPoint_ConvertRegValUnits(char* word)
{
    if (word != nullptr)
        RewriteInPlace(word, kRegUnits);
}

void SmartserverPoint_FormatUnit(char* unit)
{
    if (unit == nullptr)
        return;
    if (strncmp(unit, "% of", 4) == 0) {
        unit[1] = '\0';
        return;
    }
    if (strncmp(unit, "year", 4) == 0) {
        unit[0] = '\0';
        return;
    }
    RewriteInPlace(unit, kUnits);
}

int SmartserverPoint_ValidateSetpValue(float value)
{
    if (value < -150 || value > 300)
        return 1;
    if (value > -0.02f && value < 0.02f)
        return 2;
    return 0;
}

// ---- Point -------------------------------------------------------------------------

namespace {

uint32_t Now() { return (uint32_t)SystemMonotonic(); }

SmartserverPoint_Rule RuleOf(const SmartserverPoint* point)
{
    int f = point->format;
    return f >= 0 && f < SMARTSERVERPOINT_SNVT_COUNT ? SMARTSERVERPOINT_SNVT_RULE[f] : SmartserverPoint_Rule{};
}

bool EndsWith(const char* text, const char* suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

// Validates a value text by rule; true when invalid.
bool Invalid(const SmartserverPoint* point, const char* text)
{
    float v = 0;
    bool number = sscanf(text, "%f", &v) == 1;
    switch (RuleOf(point).validation) {
    case SSV_RANGE: return !number || v < -150 || v > 300;
    case SSV_SETPOINTS: {
        float s[6];
        if (sscanf(text, "%f,%f,%f,%f,%f,%f", &s[0], &s[1], &s[2], &s[3], &s[4], &s[5]) != 6)
            return true;
        int zeros = 0;
        for (float x : s) {
            int r = SmartserverPoint_ValidateSetpValue(x);
            if (r == 1)
                return true;
            zeros += r == 2;
        }
        return zeros == 6;
    }
    case SSV_TIME: {
        if (!number)
            return true;
        if (v < 0)
            v = 0;
        const char* name = point->name.text;
        for (const char* end : {"TK1_T", "MaxStartUpTime", "_FD", "_IT", "_LT"})
            if (EndsWith(name, end) && v < 1)
                return true;
        return false;
    }
    case SSV_CURRENT: return !number || (v <= 0 && !EndsWith(point->name.text, "_X"));
    case SSV_POSITIVE: return !number || v <= 0;
    case SSV_NONE: break;
    }
    return false;
}

}  // namespace

int SmartserverPoint_Initialize(SmartserverDevice* device, const char* name, const char* unit, int format,
                                const char* annotation, SmartserverPoint** out)
{
    if (!name) {
        wrintf("SmartserverPoint_Initialize: NULL\r\n");
        return 1;
    }
    auto* point = (SmartserverPoint*)WAllocator_Calloc(sizeof(SmartserverPoint));
    if (!point)
        return -1;
    if (wString_Initialize(&point->name, 16) != 0 || wString_Initialize(&point->unit, 8) != 0 ||
        wString_Set(&point->name, name) != 0 || (unit && wString_Set(&point->unit, unit) != 0)) {
        wString_Dispose(&point->name);
        wString_Dispose(&point->unit);
        WAllocator_Free(point);
        return -1;
    }
    point->device = device;
    point->format = format;
    const char* a = annotation ? annotation : "";
    point->listen = strncmp(a, "Dp_Out", 6) != 0;
    point->direction = !point->listen ? 0 : strncmp(a, "Dp_In", 5) == 0 ? 1 : 2;
    point->nextChangeCheck = Now() + 15;
    point->nextValidation = Now() + 300;
    if (out)
        *out = point;
    return 0;
}

void SmartserverPoint_Dispose(SmartserverPoint* point)
{
    if (!point)
        return;
    if (point->datapoint && point->listener)
        WKDatapoint_Unlisten(point->datapoint, point->listener);
    wString_Dispose(&point->unit);
    wString_Dispose(&point->name);
    WAllocator_Free(point);
}

void SmartserverPoint_SetValue(SmartserverPoint* point, const char* text)
{
    // One line: the console ends every print with a line end of its own.
    wrintf("SmartserverPoint_SetValue(%s): %s%s\r\n", point->name.text, text ? text : "",
           point->datapoint ? "" : " CANCEL!");
    if (!point->datapoint)
        return;
    wString out;
    if (wString_Initialize(&out, 16) != 0)
        return;
    SmartserverPoint_FormatValue(point, text ? text : "", &out);
    WKDatapoint_SetValue(point->datapoint, 0, out.text, 0);
    wString_Dispose(&out);
}

int SmartserverPoint_FormatRegVal(SmartserverPoint* point, const char* text, wString* out)
{
    if (!point->datapoint)
        return 1;
    float value = 0;
    char word[SMARTSERVERPOINT_REGUNIT_MAX + 1] = "";
    int exponent = 0;
    if (sscanf(text, "%f %23s %i", &value, word, &exponent) != 3)
        return -1;
    if (value != 0)
        value = (float)(value / pow(10.0, exponent));
    SmartserverPoint_ConvertRegValUnits(word);
    WKDatapoint_SetUnit(point->datapoint, word);
    wString_sprintf(out, "%2.2f", value);
    return 0;
}

void SmartserverPoint_FormatValue(SmartserverPoint* point, const char* text, wString* out)
{
    float f = 0;
    double d = 0;
    unsigned u = 0;
    int i = 0;
    switch (RuleOf(point).formatting) {
    case SSP_UNCHANGED: wString_Append(out, text, 0); break;
    case SSP_REAL2:
    case SSP_REAL1:
        if (sscanf(text, "%f", &f) == 1)
            wString_sprintf(out, RuleOf(point).formatting == SSP_REAL2 ? "%2.2f" : "%2.1f", f);
        break;
    case SSP_DOUBLE:
        if (sscanf(text, "%lf", &d) == 1)
            wString_sprintf(out, "%2.2f", d);
        break;
    case SSP_UNSIGNED:
        if (sscanf(text, "%u", &u) == 1)  // "-3" wraps around, as the conversion reads it
            wString_sprintf(out, "%u", u);
        break;
    case SSP_SIGNED:
        if (sscanf(text, "%i", &i) == 1)
            wString_sprintf(out, "%i", i);
        break;
    case SSP_LEVEL: {
        bool on = strcmp(text, "ST_LOW") == 0 || strcmp(text, "ST_MID") == 0 || strcmp(text, "ST_HIGH") == 0;
        wString_Append(out, on ? "True" : "False", 0);
        break;
    }
    case SSP_SWITCH: {
        // The SmartServer writes a switch as its level, a blank and its state.
        const char* blank = strlen(text) < 8 ? strchr(text, ' ') : nullptr;
        bool on = blank && sscanf(blank + 1, "%i", &i) == 1 && i > 0;
        wString_Append(out, on ? "True" : "False", 0);
        break;
    }
    case SSP_BOOLEAN:
        wString_Append(out, strcmp(text, "True") == 0 || strcmp(text, "TRUE") == 0 ? "True" : "False", 0);
        break;
    case SSP_REGISTER: SmartserverPoint_FormatRegVal(point, text, out); break;
    }
}

void SmartserverPoint_WriteValue(SmartserverPoint* point)
{
    if (!point->datapoint)
        return;
    const char* value = point->datapoint->value.text;
    wrintf("SmartserverPoint_WriteValue: %s > %s\r\n", point->datapoint->name.text, value);
    point->written = 1;
    point->invalid = Invalid(point, value) ? 1 : 0;
}

void SmartserverPoint_ReadValue(SmartserverPoint*) {}

void SmartserverPoint_WKDatapointEvent(WKDatapoint* datapoint, WKDatapoint_Listener* listener, int event)
{
    auto* point = (SmartserverPoint*)listener->user;
    if (event == WKDatapoint_Event_DISPOSE) {
        // The registry let the datapoint go: the point opens it again on its next turn.
        point->datapoint = nullptr;
        point->listener = nullptr;
    } else if ((event == WKDatapoint_Event_UPDATE || event == WKDatapoint_Event_WRITE) && point->listen) {
        SmartserverPoint_WriteValue(point);
    }
}

void SmartserverPoint_Work(SmartserverPoint* point)
{
    uint32_t now = Now();
    if (!point->datapoint) {
        WKDatapoint* dp = nullptr;
        int result =
            WKDatapoints_OpenCreate(SmartserverDevice_Registry(point->device), point->name.text, point->unit.text,
                                    SmartserverDevice_GetType(point->format), point->listen, point, &dp);
        wrintf("WKDatapoints_OpenCreate(%i): %s\r\n", result, point->name.text);
        if (result != 0 && result != 1)
            return;
        // From the SmartServer's text: a datapoint found open may hold the rewritten one already.
        char unit[64];
        snprintf(unit, sizeof unit, "%s", point->unit.text);
        SmartserverPoint_FormatUnit(unit);
        WKDatapoint_SetUnit(dp, unit);
        point->datapoint = dp;
        WKDatapoint_Listen(dp, SmartserverPoint_WKDatapointEvent, point, &point->listener);
        return;
    }
    if (now >= point->nextChangeCheck) {
        point->nextChangeCheck = now + 15;
        SmartserverPoint_ReadValue(point);
        // Against the copy of the previous check: values that came with Read responses count.
        char current[sizeof point->checked];
        snprintf(current, sizeof current, "%s", point->datapoint->value.text);
        if (strcmp(current, point->checked) != 0)
            SmartserverDevice_PointChanged(point->device, point);
        memcpy(point->checked, current, sizeof current);
    }
    if (point->direction != 0 && now >= point->nextValidation) {
        point->nextValidation = now + 300;
        SmartserverPoint_WriteValue(point);
    }
}
