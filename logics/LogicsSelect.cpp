// DecimalSelector, StringSelector, ToggleSwitch, OnOff, Hand0Auto, Inverter and
// 16Bitstate. ToggleSwitch and OnOff keep their Output under the storage key
// "output" and take it back at creation.
#include <cstddef>
#include <cstring>

#include "Libs/wString.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"

// ---- DecimalSelector and StringSelector --------------------------------------

struct DecimalSelectorBlock {
    // Set by code outside the Work function. ToggleSwitch and OnOff use the same member to reach
    // their storage.
    LogicsBlock* block;
    // A port pointer is null while the port is unwired, so each Work function tests it before
    // reading.
    uint8_t* selectIn;
    double* input1In;
    double* input2In;
    double output;
    // Each holds the document's constant until its port is wired. Work then copies the wired value
    // over it, so the output line reads one place in both cases.
    double input1, input2;
};

// Without a Select the function returns before touching anything, so Output keeps its last value.
// With Input1 at 5, Input2 at 9 and Select at 1, Output becomes 9.
static void DecimalSelectorWork(void* instance, double, int32_t)
{
    auto* s = (DecimalSelectorBlock*)instance;
    if (!s->selectIn)
        return;
    // Both inputs are copied on every pass, the unselected one too, so the two fields stay current
    // when Select changes.
    if (s->input1In)
        s->input1 = *s->input1In;
    if (s->input2In)
        s->input2 = *s->input2In;
    s->output = *s->selectIn != 0 ? s->input2 : s->input1;  // any non-zero byte picks Input2
}

// An In row gives the offset of a pointer member, an Out row the offset of the value itself. A
// member whose kind changes must change its row too.
static constexpr LogicsPortRow s_DecimalSelectorPorts[] = {
    {"BOOL", "Select", LogicsPort_In, offsetof(DecimalSelectorBlock, selectIn)},
    {"DEC", "Input1", LogicsPort_In, offsetof(DecimalSelectorBlock, input1In)},
    {"DEC", "Input2", LogicsPort_In, offsetof(DecimalSelectorBlock, input2In)},
    {"DEC", "Output", LogicsPort_Out, offsetof(DecimalSelectorBlock, output)},
};
// These rows target the fields that Work overwrites from the ports, which makes a constant the
// fallback for an unwired input.
static constexpr LogicsConstRow s_DecimalSelectorConstants[] = {
    {"Input1", LogicsConst_WLDEC, offsetof(DecimalSelectorBlock, input1)},
    {"Input2", LogicsConst_WLDEC, offsetof(DecimalSelectorBlock, input2)},
};
// The order is positional: number, name, block size, ports, constants, storage keys, a 0, then the
// Work function. Types with an Init append it after Work.
static constexpr LogicsTypeDesc s_DecimalSelector{
    302, "DecimalSelector",  sizeof(DecimalSelectorBlock), s_DecimalSelectorPorts, s_DecimalSelectorConstants, {},
    0,   DecimalSelectorWork};
LOGICS_BLOCK_TYPE(DecimalSelector, s_DecimalSelector)

struct StringSelectorBlock {
    LogicsBlock* block;
    uint8_t* selectIn;
    wString* input1In;
    wString* input2In;
    // Has its own copy of the chosen text, made by Logics_SetText, so it does not follow the
    // source until Work compares them again.
    wString output;
    const char* input1;  // the document's texts
    const char* input2;
};

// Picks a source, finds its text and length, and copies only on a difference. Comparing first
// makes an unchanged choice cost a memcmp instead of a copy on every pass.
static void StringSelectorWork(void* instance, double, int32_t)
{
    auto* s = (StringSelectorBlock*)instance;
    if (!s->selectIn)
        return;
    // Only the byte 1 picks Input2 here. A Select of 2 gives Input1, whereas DecimalSelector would
    // take Input2 for it.
    bool second = *s->selectIn == 1;
    const wString* in = second ? s->input2In : s->input1In;
    // A wired input wins over the constant of the same number. The constant is read only when the
    // chosen port is unwired, and it must then be a real string because strlen runs on it.
    const char* text = in ? in->text : second ? s->input2 : s->input1;
    uint32_t n = in ? in->length : uint32_t(strlen(text));
    // The length is compared first, so memcmp runs only when both texts have n bytes and cannot
    // read past the shorter one.
    if (n != s->output.length || memcmp(text, s->output.text, n) != 0)
        Logics_SetText(&s->output, text, n);  // copies only a changed choice
}

static constexpr LogicsPortRow s_StringSelectorPorts[] = {
    {"BOOL", "Select", LogicsPort_In, offsetof(StringSelectorBlock, selectIn)},
    {"STRING", "Input1", LogicsPort_In, offsetof(StringSelectorBlock, input1In)},
    {"STRING", "Input2", LogicsPort_In, offsetof(StringSelectorBlock, input2In)},
    {"STRING", "Output", LogicsPort_Out, offsetof(StringSelectorBlock, output)},
};
static constexpr LogicsConstRow s_StringSelectorConstants[] = {
    {"Input1", LogicsConst_STRING, offsetof(StringSelectorBlock, input1)},
    {"Input2", LogicsConst_STRING, offsetof(StringSelectorBlock, input2)},
};
static constexpr LogicsTypeDesc s_StringSelector{
    303, "StringSelector",  sizeof(StringSelectorBlock), s_StringSelectorPorts, s_StringSelectorConstants, {},
    0,   StringSelectorWork};
LOGICS_BLOCK_TYPE(StringSelector, s_StringSelector)

// ---- ToggleSwitch and OnOff --------------------------------------------------

static constexpr const char* s_OutputKey[] = {"output"};

// A push button turned into a switch: Output flips once per press, after Input has stayed 1 for
// MinTime.
struct ToggleSwitchBlock {
    LogicsBlock* block;
    uint8_t* inputIn;
    uint8_t output;
    double minTime;
    // Blocks further toggles until Input returns to 0, so a button held down flips Output once and
    // not at every MinTime.
    uint8_t toggled;  // this press has toggled
    double deadline;  // of the press being timed, 0 none
};

// The result of the read is ignored: creation succeeds whether or not a value was stored before.
static int ToggleSwitchInit(void* instance)
{
    auto* t = (ToggleSwitchBlock*)instance;
    LogicsBlock_GetStorage_Bool(t->block, "output", &t->output);
    return 0;
}

// With MinTime 0.1, a press first seen at 10.0 sets the deadline to 10.1. A pass at 10.05 changes
// nothing, and the first pass at or after 10.1 flips Output. If Input drops in between, the
// deadline is cleared and the next press is timed from its own start.
static void ToggleSwitchWork(void* instance, double now, int32_t)
{
    auto* t = (ToggleSwitchBlock*)instance;
    if (!t->inputIn)
        return;
    // After a toggle only a 0 on Input ends the press. Another byte, such as 2, leaves it as it
    // is.
    if (t->toggled) {
        if (*t->inputIn == 0)
            t->toggled = 0;
    } else if (*t->inputIn == 1) {
        // The first pass of a press only sets the deadline, so a toggle takes at least two passes,
        // even with a MinTime of 0.
        if (t->deadline == 0)
            t->deadline = now + t->minTime;
        else if (now >= t->deadline) {
            t->toggled = 1;
            // Any value but 1 becomes 1, so the result is 0 or 1 whatever was there before.
            t->output = t->output != 1;
            t->deadline = 0;
            // Written only at a toggle, so the storage sees one write per press.
            LogicsBlock_SetStorage_Bool(t->block, "output", t->output, 0);
        }
    } else
        t->deadline = 0;
}

static constexpr LogicsPortRow s_ToggleSwitchPorts[] = {
    {"BOOL", "Input", LogicsPort_In, offsetof(ToggleSwitchBlock, inputIn)},
    {"BOOL", "Output", LogicsPort_Out, offsetof(ToggleSwitchBlock, output)},
};
// The last number is the default, in the same time unit as the now that Work receives.
static constexpr LogicsConstRow s_ToggleSwitchConstants[] = {
    {"MinTime", LogicsConst_WLDEC, offsetof(ToggleSwitchBlock, minTime), 0.1}};
static constexpr LogicsTypeDesc s_ToggleSwitch{
    301, "ToggleSwitch",   sizeof(ToggleSwitchBlock), s_ToggleSwitchPorts, s_ToggleSwitchConstants, s_OutputKey,
    0,   ToggleSwitchWork, ToggleSwitchInit};
LOGICS_BLOCK_TYPE(ToggleSwitch, s_ToggleSwitch)

struct OnOffBlock {
    LogicsBlock* block;
    uint8_t* onIn;
    uint8_t* offIn;
    // Flips Output on its change to 1, and counts only while neither On nor Off is true.
    uint8_t* triggerIn;
    uint8_t output;
    uint8_t latch;   // of the trigger's edge
    // The offset of one keeps "nothing stored" apart from a stored Off: 1 stands for a stored 0
    // and 2 for a stored 1.
    uint8_t stored;  // what the storage holds: 0 nothing, else 1 + the value
};

// The storage call returns 0 on success. Only then is stored set, so without a stored value the
// first On or Off is written even if Output already equals it.
static int OnOffInit(void* instance)
{
    auto* o = (OnOffBlock*)instance;
    if (LogicsBlock_GetStorage_Bool(o->block, "output", &o->output) == 0)
        o->stored = uint8_t(1 + o->output);
    return 0;
}

// Stores an On or Off only when it differs from the storage, sparing a write every interval.
static void OnOffSet(OnOffBlock* o, uint8_t value)
{
    // Output changes even when the write below fails. In that case stored keeps its old value, so
    // the write is tried again on the next pass with the same input true.
    o->output = value;
    if (o->stored != 1 + value && LogicsBlock_SetStorage_Bool(o->block, "output", value, 0) == 0)
        o->stored = uint8_t(1 + value);
}

// On wins over Off, and both win over Trigger. While either is true Output is set again on each
// pass, so an earlier flip by Trigger is overridden at once.
static void OnOffWork(void* instance, double, int32_t)
{
    auto* o = (OnOffBlock*)instance;
    if (Logics_IsTrue(o->onIn))
        OnOffSet(o, 1);
    else if (Logics_IsTrue(o->offIn))
        OnOffSet(o, 0);
    else if (o->triggerIn) {
        // The latch lets one change to 1 flip Output once. It opens again when Trigger is seen at
        // any value other than 1.
        if (*o->triggerIn == 1 && !o->latch) {
            o->latch = 1;
            o->output = o->output != 1;  // not stored: a restart returns to On's or Off's value
        } else if (*o->triggerIn != 1)
            o->latch = 0;
    }
}

static constexpr LogicsPortRow s_OnOffPorts[] = {
    {"BOOL", "On", LogicsPort_In, offsetof(OnOffBlock, onIn)},
    {"BOOL", "Off", LogicsPort_In, offsetof(OnOffBlock, offIn)},
    {"BOOL", "Trigger", LogicsPort_In, offsetof(OnOffBlock, triggerIn)},
    {"BOOL", "Output", LogicsPort_Out, offsetof(OnOffBlock, output)},
};
// The empty braces stand where other types list their constants; this type has none.
static constexpr LogicsTypeDesc s_OnOff{308,         "OnOff", sizeof(OnOffBlock), s_OnOffPorts, {},
                                        s_OutputKey, 0,       OnOffWork,          OnOffInit};
LOGICS_BLOCK_TYPE(OnOff, s_OnOff)

// ---- Hand0Auto ---------------------------------------------------------------

struct Hand0AutoBlock {
    LogicsBlock* block;
    // The index has one meaning in position, override and mode, and in Value too: 0 Hand, 1 Off, 2
    // Auto. Reordering one array means reordering all of them and the port rows.
    uint8_t* position[3];  // HandInput, OffInput, AutoInput
    uint8_t* override[3];  // HandOverride, OffOverride, AutoOverride
    double* overrideValueIn;
    uint8_t mode[3];  // Hand, Off, Auto
    uint8_t overriden;
    // The chosen number, which may exceed 2 when it comes from OverrideValue.
    double value;
};

// Turns on one mode without clearing the others, so Work must clear them first. Numbers above 2
// light Auto but keep their value: 5 gives Auto on and Value 5. n must not be negative, as it
// indexes the array.
static void Hand0AutoSet(Hand0AutoBlock* h, int32_t n, bool overriden)
{
    h->mode[n > 2 ? 2 : n] = 1;
    h->overriden = overriden;
    h->value = n;
}

// The sources are tried in order of rank: the override inputs, OverrideValue, the position inputs,
// then a rule for when no position is true. The first hit returns, so Hand wins over Off and Off
// over Auto within a group.
static void Hand0AutoWork(void* instance, double, int32_t)
{
    auto* h = (Hand0AutoBlock*)instance;
    memset(h->mode, 0, sizeof h->mode);
    h->overriden = 0;
    h->value = 0;
    // Overrides come before the switch positions, so a true override decides whatever the switch
    // says.
    for (int k = 0; k < 3; k++)
        if (Logics_IsTrue(h->override[k]))
            return Hand0AutoSet(h, k, true);
    int64_t n = -1;
    // A value that does not convert, is negative or exceeds INT32_MAX is treated as no override,
    // and the position inputs decide. The upper bound keeps the cast to int32_t exact.
    if (h->overrideValueIn && Logics_ToInt64(*h->overrideValueIn, &n) && n >= 0 && n <= INT32_MAX)
        return Hand0AutoSet(h, int32_t(n), true);
    for (int k = 0; k < 3; k++)
        if (Logics_IsTrue(h->position[k]))
            return Hand0AutoSet(h, k, false);
    // No position is true here, so an unwired one is taken as the active one. With HandInput and
    // AutoInput wired and both 0, the unwired OffInput gives Off and Value 1. The loop does not
    // stop at the first, so Value comes from the last unwired position.
    bool any = false;
    for (int k = 0; k < 3; k++)
        if (!h->position[k])
            Hand0AutoSet(h, k, false), any = true;
    // All three positions are wired and none is true: Auto is the fallback.
    if (!any)
        Hand0AutoSet(h, 2, false);
}

static constexpr LogicsPortRow s_Hand0AutoPorts[] = {
    {"BOOL", "HandInput", LogicsPort_In, offsetof(Hand0AutoBlock, position[0])},
    {"BOOL", "OffInput", LogicsPort_In, offsetof(Hand0AutoBlock, position[1])},
    {"BOOL", "AutoInput", LogicsPort_In, offsetof(Hand0AutoBlock, position[2])},
    {"BOOL", "HandOverride", LogicsPort_In, offsetof(Hand0AutoBlock, override[0])},
    {"BOOL", "OffOverride", LogicsPort_In, offsetof(Hand0AutoBlock, override[1])},
    {"BOOL", "AutoOverride", LogicsPort_In, offsetof(Hand0AutoBlock, override[2])},
    {"DEC", "OverrideValue", LogicsPort_In, offsetof(Hand0AutoBlock, overrideValueIn)},
    {"BOOL", "Hand", LogicsPort_Out, offsetof(Hand0AutoBlock, mode[0])},
    {"BOOL", "Off", LogicsPort_Out, offsetof(Hand0AutoBlock, mode[1])},
    {"BOOL", "Auto", LogicsPort_Out, offsetof(Hand0AutoBlock, mode[2])},
    {"BOOL", "Overriden", LogicsPort_Out, offsetof(Hand0AutoBlock, overriden)},
    {"DEC", "Value", LogicsPort_Out, offsetof(Hand0AutoBlock, value)},
};
static constexpr LogicsTypeDesc s_Hand0Auto{311, "Hand0Auto", sizeof(Hand0AutoBlock), s_Hand0AutoPorts, {},
                                            {},  0,           Hand0AutoWork};
LOGICS_BLOCK_TYPE(Hand0Auto, s_Hand0Auto)

// ---- Inverter and 16Bitstate -------------------------------------------------

struct InverterBlock {
    LogicsBlock* block;
    uint8_t* inputIn;
    uint8_t output;
};

// Output is 1 for any Input but 1, so a byte of 2 also gives 1. Unwired, Output keeps its value.
static void InverterWork(void* instance, double, int32_t)
{
    auto* i = (InverterBlock*)instance;
    if (i->inputIn)
        i->output = *i->inputIn != 1;
}

static constexpr LogicsPortRow s_InverterPorts[] = {
    {"BOOL", "Input", LogicsPort_In, offsetof(InverterBlock, inputIn)},
    {"BOOL", "Output", LogicsPort_Out, offsetof(InverterBlock, output)},
};
static constexpr LogicsTypeDesc s_Inverter{304, "Inverter", sizeof(InverterBlock), s_InverterPorts, {},
                                           {},  0,          InverterWork};
LOGICS_BLOCK_TYPE(Inverter, s_Inverter)

struct BitstateBlock {
    LogicsBlock* block;
    uint8_t* bit[16];
    wString output;
    // The word that Output currently shows. Work rebuilds the text only when the new word differs.
    uint16_t last;
};

// Writes the sixteen bits of word as "b1,b2,...,b16".
static void BitstateText(BitstateBlock* b, uint16_t word)
{
    // Sixteen digits and sixteen commas fill the buffer exactly. There is no terminator, so the
    // length must be passed along.
    char text[32];
    for (int k = 0; k < 16; k++) {
        // The lowest bit comes first, so Bit1 is the leftmost digit. Bit1 and Bit3 on make the
        // word 5 and the text "1,0,1,0,0," and so on.
        text[2 * k] = char('0' + ((word >> k) & 1));
        text[2 * k + 1] = ',';
    }
    // A length of 31 leaves out the comma after the last digit.
    wString_SetBuffer(&b->output, text, 31);
}

// Writes the text for a word of 0, because Work skips the text while the word equals last and
// would leave Output empty until a bit came on. A length other than 31 means the text was not set,
// and creation reports failure.
static int BitstateInit(void* instance)
{
    auto* b = (BitstateBlock*)instance;
    BitstateText(b, 0);
    return b->output.length == 31 ? 0 : -1;
}

// Gathers the bits into one word, so a single comparison tells whether any of the sixteen changed.
// An input that Logics_IsTrue does not accept leaves its bit 0.
static void BitstateWork(void* instance, double, int32_t)
{
    auto* b = (BitstateBlock*)instance;
    uint16_t word = 0;
    for (int k = 0; k < 16; k++)
        if (Logics_IsTrue(b->bit[k]))
            word |= uint16_t(1u << k);
    if (word != b->last) {
        b->last = word;
        BitstateText(b, word);
    }
}

// One row stands for sixteen ports: numbering starts at 1, there are 16, and each lies one pointer
// further on. Bit1 is therefore bit[0] and Bit16 is bit[15].
static constexpr LogicsPortRow s_BitstatePorts[] = {
    {"BOOL", "Bit%i", LogicsPort_In, offsetof(BitstateBlock, bit), 1, 16, sizeof(uint8_t*)},
    {"STRING", "Output", LogicsPort_Out, offsetof(BitstateBlock, output)},
};
static constexpr LogicsTypeDesc s_Bitstate{309, "16Bitstate", sizeof(BitstateBlock), s_BitstatePorts, {}, {},
                                           0,   BitstateWork, BitstateInit};
// 16Bitstate begins with a digit, so it is a preprocessing number and not an identifier. The macro
// can only paste it onto another token or make a string of it.
LOGICS_BLOCK_TYPE(16Bitstate, s_Bitstate)
