#include "devices/SmartserverPoint.h"

#include <cstring>
#include <string_view>

namespace {

struct Rewrite {
    std::string_view from, to;
};

// Any word not listed becomes empty.
constexpr Rewrite kRegUnits[] = {
    {"RVU_KWH", "kWh"}, {"RVU_KVARH", "kVh"}, {"RVU_NONE", ""},  {"RVU_KW", "kW"},     {"RVU_VAR", "Var"},
    {"RVU_V", "V"},     {"RVU_A", "A"},       {"RVU_KVAR", "kVar"}, {"RVU_COSF", "CF"}, {"RVU_KVA", "kVa"},
};

// Exact texts; "% of ..." and "year..." are handled before. Any other text becomes empty.
constexpr Rewrite kUnits[] = {
    {"degrees C", "\xC2\xB0" "C"}, {"seconds", "s"}, {"minutes", "m"}, {"hours", "h"}, {"units", ""},
    {"level names", ""}, {"Watt-hours", "Wh"}, {"kiloWatt-hours", "kWh"}, {"Volts", "V"}, {"Amperes", "A"},
    {"Hertz", "Hz"}, {"multiplier", ""}, {"Pascals", "Pa"},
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
