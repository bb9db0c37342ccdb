// DigitalInput, AnalogInput, DigitalOutput, AnalogOutput, RGB and
// InternalDigtalOutput: the I/O board's channels in a logic application. A
// block finds its peripheral of the board node on its first pass, owns it
// until disposed and works on every pass; failures show as Error and are
// retried on the next pass.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "Libs/ByteOrder.h"
#include "Libs/ComValue.h"
#include "Libs/HexBase64.h"
#include "Libs/SystemTime.h"
#include "Libs/wString.h"
#include "hardware/Hardware.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"

// ---- The held peripheral -------------------------------------------------------

namespace {

// A peripheral a block owns. The node can be stopped and started again, and
// its peripheral list rebuilt, while the application runs: the block trusts
// its pointer only while the running node still lists it under its id with
// this block as owner, and otherwise searches again.
struct Held {
    Peripheral* peripheral;
    void* settings;  // the type object Peripheral_TakeOwnership handed out
    // Copied when the peripheral is taken, so that the list can be asked for it later without
    // reading through a pointer that may be stale.
    uint16_t id;
};

// Passes call this before they touch the peripheral. A failed check also empties the handle, so
// the caller can go straight on to a new search; ownership is not given back here, because the old
// pointer can no longer be used.
bool Holds(Held* h, void* owner)
{
    if (!h->peripheral)
        return false;
    // The order matters: owner is read through the pointer only after the running node has
    // returned the same address for the id. The owner test then catches a peripheral that is still
    // listed but has passed to another block.
    if (g_Hardware && Hardware_GetPeripheral(g_Hardware, h->id) == h->peripheral && h->peripheral->owner == owner)
        return true;
    *h = {};
    return false;
}

// Takes p for owner: 1 held, 0 none found, -1 another block owns it.
int Take(Held* h, Peripheral* p, void* owner)
{
    // A failed search can be passed straight in, so callers need no null test of their own. The
    // handle is left as it was on both failure results.
    if (!p)
        return 0;
    void* settings = nullptr;
    // The two failures stay apart because several callers clear their outputs when nothing was
    // found but keep them when another block is the owner.
    if (Peripheral_TakeOwnership(p, &settings, owner) < 0)
        return -1;
    *h = {p, settings ? settings : p->typeObject, p->id};
    return 1;
}

// Ownership is returned only if Holds still confirms it, so a pointer from a rebuilt list is not
// handed on. The handle ends up empty either way, which makes this fit for a block that never
// found its peripheral.
void Release(Held* h, void* owner)
{
    if (Holds(h, owner))
        Peripheral_ReleaseOwnership(h->peripheral, &h->settings, owner);
    *h = {};
}

// The type object while the peripheral still is of the type it was taken as.
void* Settings(const Held* h, uint8_t type)
{
    // Reads through the peripheral, so Holds or Take must have succeeded in the same pass. The
    // type is compared each time because the object behind typeObject has another layout once the
    // type changes.
    return h->peripheral->objectType == type ? h->peripheral->typeObject : nullptr;
}

// Only the low byte of the channel constant takes part in the search: 257 searches for channel 1.
uint8_t Low8(uint32_t channel) { return uint8_t(channel & 0xFF); }

}  // namespace

// ---- DigitalInput ----------------------------------------------------------------

namespace {

struct DigitalInputBlock {
    LogicsBlock* block;
    // The pass function writes 0 to overriden each time; output and error carry the result.
    uint8_t output, overriden, error;
    const char* description;
    uint32_t channel;
    Held held;
};

// Error is raised first and lowered only at the end, so each early return reports a failure
// without setting it again.
void DigitalInputWork(void* instance, double, int32_t)
{
    auto* b = (DigitalInputBlock*)instance;
    b->overriden = 0;
    b->error = 1;
    if (!g_Hardware) {
        b->output = 0;
        return;
    }
    if (!Holds(&b->held, b)) {
        int taken =
            Take(&b->held, Hardware_SearchPeripheral(g_Hardware, Peripheral_Type_DigitalInput, Low8(b->channel), 1), b);
        // With no such channel the output drops to 0. If another block owns the channel, the
        // output keeps its last value; Error is 1 in both cases.
        if (taken == 0)
            b->output = 0;
        if (taken <= 0)
            return;
    }
    // This is the last value received from the board, read in place. Anything but a BOOL, such as
    // a channel that has not reported yet, gives output 0 with Error 1.
    const ComValue& v = b->held.peripheral->received;
    b->output = v.type == ComValue_Type_BOOL ? v.value.b : 0;
    b->error = v.type != ComValue_Type_BOOL;
}

// The instance address is the owner token that the pass function gave to Take, so the same address
// must be used to release.
void DigitalInputDispose(void* instance) { Release(&((DigitalInputBlock*)instance)->held, instance); }

constexpr LogicsPortRow s_DigitalInputPorts[] = {
    {"BOOL", "Output", LogicsPort_Out, offsetof(DigitalInputBlock, output)},
    {"BOOL", "Overriden", LogicsPort_Out, offsetof(DigitalInputBlock, overriden)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(DigitalInputBlock, error)},
};
constexpr LogicsConstRow s_DigitalInputConstants[] = {
    {"Description", LogicsConst_STRING, offsetof(DigitalInputBlock, description)},
    {"Channel", LogicsConst_ENUM, offsetof(DigitalInputBlock, channel)},
};

}  // namespace

// The null entry is the init function: this block has nothing to prepare, as the search is done in
// the pass.
static constexpr LogicsTypeDesc s_DigitalInput{101,
                                               "DigitalInput",
                                               sizeof(DigitalInputBlock),
                                               s_DigitalInputPorts,
                                               s_DigitalInputConstants,
                                               {},
                                               0,
                                               DigitalInputWork,
                                               nullptr,
                                               DigitalInputDispose};
LOGICS_BLOCK_TYPE(DigitalInput, s_DigitalInput)

// ---- AnalogInput -------------------------------------------------------------------

// Resistances in ohms of a Pt1000 element, one per whole degree from -50 to 119 °C.
const float Logics_AnalogInput_PT1000_LookupTable[170] = {
    803.1f,  807.0f,  811.0f,  815.0f,  818.9f,  822.9f,  826.9f,  830.8f,  834.8f,  838.7f,   // -50
    842.9f,  846.7f,  850.6f,  854.6f,  858.5f,  862.5f,  866.4f,  870.4f,  874.3f,  878.3f,   // -40
    882.2f,  886.2f,  890.1f,  894.0f,  898.0f,  901.9f,  905.9f,  909.8f,  913.7f,  917.7f,   // -30
    921.6f,  925.5f,  929.5f,  933.4f,  937.3f,  941.2f,  945.2f,  949.1f,  953.0f,  956.9f,   // -20
    960.9f,  964.8f,  968.7f,  972.6f,  976.5f,  980.4f,  984.4f,  988.3f,  992.2f,  996.1f,   // -10
    1000.0f, 1003.9f, 1007.8f, 1011.7f, 1015.6f, 1019.5f, 1023.4f, 1027.3f, 1031.2f, 1035.1f,  // 0
    1039.0f, 1042.9f, 1046.8f, 1050.7f, 1054.6f, 1058.5f, 1062.4f, 1066.3f, 1070.2f, 1074.0f,  // 10
    1077.9f, 1081.8f, 1085.7f, 1089.6f, 1093.5f, 1097.3f, 1101.2f, 1105.1f, 1109.0f, 1112.9f,  // 20
    1116.7f, 1120.6f, 1124.5f, 1128.3f, 1132.2f, 1136.1f, 1140.0f, 1143.8f, 1147.7f, 1151.5f,  // 30
    1155.4f, 1159.3f, 1163.1f, 1167.0f, 1170.8f, 1174.7f, 1178.6f, 1182.4f, 1186.3f, 1190.1f,  // 40
    1194.0f, 1197.8f, 1201.7f, 1205.5f, 1209.4f, 1213.2f, 1217.1f, 1220.9f, 1224.7f, 1228.6f,  // 50
    1232.4f, 1236.3f, 1240.1f, 1243.9f, 1247.8f, 1251.6f, 1255.4f, 1259.3f, 1263.1f, 1266.9f,  // 60
    1270.7f, 1274.6f, 1278.4f, 1282.2f, 1286.1f, 1289.9f, 1293.7f, 1297.5f, 1301.3f, 1305.2f,  // 70
    1308.9f, 1312.8f, 1316.6f, 1320.4f, 1324.2f, 1328.0f, 1331.8f, 1335.7f, 1339.5f, 1343.3f,  // 80
    1347.0f, 1350.9f, 1354.7f, 1358.5f, 1362.3f, 1366.1f, 1369.9f, 1373.7f, 1377.5f, 1381.3f,  // 90
    1385.0f, 1388.8f, 1392.6f, 1396.4f, 1400.2f, 1404.0f, 1407.8f, 1411.6f, 1415.4f, 1419.1f,  // 100
    1422.9f, 1426.7f, 1430.5f, 1434.3f, 1438.0f, 1441.8f, 1445.6f, 1449.4f, 1453.1f, 1456.8f,  // 110
};

// Resistances in ohms of a Ni1000 (LG) element, every 5 °C from -50 to 120 °C.
const uint16_t Logics_AnalogInput_NI_1000_LG_LookupTable[35] = {
    791,  811,  831,  851,  872,  893,  914,  935,  956,  978,  1000, 1022, 1045, 1068, 1091, 1114, 1138, 1162,
    1186, 1210, 1235, 1260, 1285, 1311, 1337, 1364, 1390, 1417, 1444, 1472, 1500, 1528, 1557, 1586, 1615,
};

// Maps one range linearly onto another without clamping: with 0..10 to 0..50, 4 gives 20 and 12
// gives 60. inMin and inMax must differ, or the division has a zero divisor.
float mapf(float x, float inMin, float inMax, float outMin, float outMax)
{
    return (x - inMin) * (outMax - outMin) / (inMax - inMin) + outMin;
}

// The temperature of a resistance by linear interpolation in a table starting at -50 °C.
template <typename R, size_t N>
static float Lookup(const R (&table)[N], float step, float ohms)
{
    // The temperature of the last entry: -50 + 1 * 169 = 119 for the Pt1000 table and -50 + 5 * 34
    // = 120 for the Ni1000 table.
    const float last = -50.0f + step * float(N - 1);
    // Resistances outside the table are held at its ends instead of being extrapolated, so a
    // broken or shorted sensor shows as an end temperature.
    if (ohms <= float(table[0]))
        return -50.0f;
    if (ohms >= float(table[N - 1]))
        return last;
    // Walks neighbouring pairs, so i + 1 must stay inside the table. The entries have to rise from
    // one to the next for a pair to enclose the value.
    for (size_t i = 0; i + 1 < N; i++) {
        float lo = float(table[i]), hi = float(table[i + 1]);
        // For 1011 ohms in the Ni1000 table, i is 10 with lo 1000 and hi 1022, which gives -50 +
        // 50 + 5 * 11 / 22 = 2.5 °C. A value equal to an entry is caught by the lower pair and
        // gives that entry's exact temperature.
        if (lo <= ohms && ohms <= hi)
            return -50.0f + step * float(i) + step * (ohms - lo) / (hi - lo);
    }
    return last;  // not a number
}

// The step passed here must match the spacing of the table, since the table itself holds no
// temperatures.
float Logics_AnalogInput_PT1000_Lookup(float ohms) { return Lookup(Logics_AnalogInput_PT1000_LookupTable, 1.0f, ohms); }
float Logics_AnalogInput_NI_1000_LG_Lookup(float ohms)
{
    return Lookup(Logics_AnalogInput_NI_1000_LG_LookupTable, 5.0f, ohms);
}

namespace {

// The measurement mode the board needs for each sensor type.
constexpr uint8_t s_SensorMode[22] = {0, 1, 2, 1, 1, 0, 0, 1};

struct AnalogInputBlock {
    LogicsBlock* block;
    // raw is the received number before conversion; output is the same number or the temperature
    // or scaled value made from it.
    double output, raw;
    uint8_t overriden, error;
    const char* description;
    uint32_t channel, sensorType;
    // Derived from sensorType at init and then compared with the peripheral's own setting on the
    // passes that have one.
    int32_t mode;
    Held held;
};

// Keeps the sensor type inside the 22 entries of s_SensorMode; 22 or more becomes 0. It hangs on
// the SensorType constant row and has to run before AnalogInputInit, which uses the value as an
// index without a check.
void SensorTypeFix(void* member)
{
    if (*(uint32_t*)member > 21)
        *(uint32_t*)member = 0;
}

int AnalogInputInit(void* instance)
{
    auto* b = (AnalogInputBlock*)instance;
    // Types 8 to 21 have no listed entry in the table and so get mode 0; type 2 gets mode 2, and
    // types 3 and 7 get mode 1.
    b->mode = s_SensorMode[b->sensorType];
    return 0;
}

// Each pass secures the peripheral, brings its measurement mode in line with the sensor type, then
// converts the received number. Error stays 1 until the conversion is done.
void AnalogInputWork(void* instance, double, int32_t)
{
    auto* b = (AnalogInputBlock*)instance;
    b->overriden = 0;
    b->error = 1;
    if (!g_Hardware) {
        b->output = b->raw = 0;
        return;
    }
    // Remembers that the peripheral was taken in this very pass, because missing settings are
    // treated differently then.
    bool taken = false;
    if (!Holds(&b->held, b)) {
        int found =
            Take(&b->held, Hardware_SearchPeripheral(g_Hardware, Peripheral_Type_AnalogInput, Low8(b->channel), 1), b);
        // As with the digital input, a missing channel clears the values while one owned by
        // another block leaves them as they were.
        if (found == 0)
            b->output = b->raw = 0;
        if (found <= 0)
            return;
        taken = true;
    }
    Peripheral* p = b->held.peripheral;
    auto* settings = (Peripheral_AnalogInput*)Settings(&b->held, Peripheral_Type_AnalogInput);
    // Renewed on each pass because the type may have changed since the peripheral was taken.
    // Release hands this field on, so it must not keep a pointer to a type object that has been
    // replaced.
    b->held.settings = settings;
    if (!settings && taken) {  // held all the same; later passes read the value without the mode
        b->output = b->raw = 0;
        return;
    }
    // The comparison keeps the save and the sync to real changes; without it the settings would be
    // stored and sent again on each pass.
    if (settings && settings->setting != uint8_t(b->mode)) {
        settings->setting = uint8_t(b->mode);
        p->record.saveTime = SystemTimeMS(nullptr);
        Peripheral_Save(p);
        p->syncState = Peripheral_Sync_Needed;  // the board gets the new mode
    }
    // A channel with no numeric value yet is a failure, not a reading of 0, so Error stays 1 here.
    if (!ComValue_IsNumber(&p->received)) {
        b->output = b->raw = 0;
        return;
    }
    b->raw = ComValue_ToDouble(&p->received);
    const float x = float(b->raw);
    // Types 3 and 7 read the value as ohms and look up a temperature. Types 5 and 6 scale 0..10,
    // so a raw 5 becomes 25 or 50. The other types pass the raw number through.
    switch (b->sensorType) {
    case 3: b->output = Logics_AnalogInput_PT1000_Lookup(x); break;
    case 5: b->output = mapf(x, 0, 10, 0, 50); break;
    case 6: b->output = mapf(x, 0, 10, 0, 100); break;
    case 7: b->output = Logics_AnalogInput_NI_1000_LG_Lookup(x); break;
    default: b->output = b->raw; break;
    }
    // A resistance beyond the table does not count as an error: the output then holds the end
    // temperature with Error 0.
    b->error = 0;
}

void AnalogInputDispose(void* instance) { Release(&((AnalogInputBlock*)instance)->held, instance); }

constexpr LogicsPortRow s_AnalogInputPorts[] = {
    {"DEC", "Output", LogicsPort_Out, offsetof(AnalogInputBlock, output)},
    {"DEC", "Raw", LogicsPort_Out, offsetof(AnalogInputBlock, raw)},
    {"BOOL", "Overriden", LogicsPort_Out, offsetof(AnalogInputBlock, overriden)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(AnalogInputBlock, error)},
};
// The last column of the SensorType row is the function that corrects an out-of-range value.
constexpr LogicsConstRow s_AnalogInputConstants[] = {
    {"Description", LogicsConst_STRING, offsetof(AnalogInputBlock, description)},
    {"Channel", LogicsConst_ENUM, offsetof(AnalogInputBlock, channel)},
    {"SensorType", LogicsConst_ENUM, offsetof(AnalogInputBlock, sensorType), 0, SensorTypeFix},
};

}  // namespace

static constexpr LogicsTypeDesc s_AnalogInput{
    102, "AnalogInput",   sizeof(AnalogInputBlock), s_AnalogInputPorts, s_AnalogInputConstants, {},
    0,   AnalogInputWork, AnalogInputInit,          AnalogInputDispose};
LOGICS_BLOCK_TYPE(AnalogInput, s_AnalogInput)

// ---- DigitalOutput, AnalogOutput, InternalDigtalOutput ---------------------------

namespace {

// One layout for the three: Input and Feedback are bytes (BOOL) or doubles (DEC).
template <typename V>
struct OutputBlock {
    LogicsBlock* block;
    V* input;
    // What the board reports back, not the value that was commanded.
    V feedback;
    uint8_t overriden, error;
    const char* description;
    uint32_t channel;
    Held held;
};
using BoolOutputBlock = OutputBlock<uint8_t>;
using DecOutputBlock = OutputBlock<double>;

// Steps 3 and 4: the value out (the peripheral sends only a change), the board's reply back.
void Drive(BoolOutputBlock* b)
{
    ComValue v{};
    v.type = ComValue_Type_BOOL;
    v.value.b = Logics_IsTrue(b->input);
    // The value goes out before the reply is read. Feedback is whatever the peripheral has
    // received so far, so it can trail a command given in this pass.
    Peripheral_SetValue(b->held.peripheral, &v);
    const ComValue& r = b->held.peripheral->received;
    b->feedback = r.type == ComValue_Type_BOOL ? r.value.b : 0;
    b->error = r.type != ComValue_Type_BOOL;
}

void Drive(DecOutputBlock* b)
{
    ComValue v{};
    // The input is narrowed from double to float, so digits beyond float precision are lost on the
    // way to the board. An input without a value falls back to 0.
    ComValue_SetFloat(&v, 1, float(Logics_Dec(b->input, 0)));
    Peripheral_SetValue(b->held.peripheral, &v);
    const ComValue& r = b->held.peripheral->received;
    // Stricter than the analog input: only a FLOAT reply counts. A reply of another numeric type
    // gives feedback 0 and Error 1.
    b->feedback = r.type == ComValue_Type_FLOAT ? double(r.value.f) : 0;
    b->error = r.type != ComValue_Type_FLOAT;
}

// B picks the layout and, by overload, the Drive to call; Type limits the search to that kind of
// channel. The two must fit together, since the compiler does not check the pairing.
template <typename B, uint8_t Type>
void ChannelOutputWork(void* instance, double, int32_t)
{
    auto* b = (B*)instance;
    b->overriden = 0;
    b->error = 1;
    if (!g_Hardware)
        return;  // Feedback keeps its value
    // The search runs only when the held peripheral is gone. Not found and owned elsewhere are
    // treated alike here: feedback is cleared in both cases and Error stays 1.
    if (!Holds(&b->held, b) &&
        Take(&b->held, Hardware_SearchPeripheral(g_Hardware, Type, Low8(b->channel), 2), b) <= 0) {
        b->feedback = 0;
        return;
    }
    Drive(b);
}

// Differs from ChannelOutputWork in that the peripheral is found by name and Error is not raised
// in advance, because one of the exits must leave the outputs untouched.
void InternalOutputWork(void* instance, double, int32_t)
{
    auto* b = (BoolOutputBlock*)instance;
    b->overriden = 0;
    if (!g_Hardware) {
        b->feedback = 0;
        b->error = 1;
        return;
    }
    if (!Holds(&b->held, b)) {
        // Channel 1 is the one channel with a name. Another number, such as 2, gives a null
        // pointer, which Take reports as not found, so feedback becomes 0 and Error 1.
        Peripheral* p = b->channel == 1 ? Hardware_SearchPeripheralByName(g_Hardware, "INT/A5V_OUT_ENABLE") : nullptr;
        int taken = Take(&b->held, p, b);
        if (taken == 0)
            b->feedback = 0, b->error = 1;
        if (taken <= 0)
            return;  // owned by another block: the outputs keep their values
    }
    // Sets both feedback and Error, so an Error left from an earlier pass is cleared once a BOOL
    // reply is there.
    Drive(b);
}

// Needs the exact block type, because the offset of held depends on the size of V. With 8-byte
// pointers and doubles it is 40 for the BOOL layout and 48 for the DEC layout.
template <typename B>
void OutputDispose(void* instance)
{
    Release(&((B*)instance)->held, instance);
}

// One table serves both layouts: the type name of Input and Feedback follows B, and offsetof is
// worked out for each B.
template <typename B>
constexpr LogicsPortRow s_OutputPorts[] = {
    {std::is_same_v<B, DecOutputBlock> ? "DEC" : "BOOL", "Input", LogicsPort_In, offsetof(B, input)},
    {std::is_same_v<B, DecOutputBlock> ? "DEC" : "BOOL", "Feedback", LogicsPort_Out, offsetof(B, feedback)},
    {"BOOL", "Overriden", LogicsPort_Out, offsetof(B, overriden)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(B, error)},
};
// The default channel is a parameter because InternalOutputWork knows only channel 1, while the
// other two outputs start at 0.
template <typename B, int DefaultChannel>
constexpr LogicsConstRow s_OutputConstants[] = {
    {"Description", LogicsConst_STRING, offsetof(B, description)},
    {"Channel", LogicsConst_ENUM, offsetof(B, channel), DefaultChannel},
};

}  // namespace

static constexpr LogicsTypeDesc s_DigitalOutput{103,
                                                "DigitalOutput",
                                                sizeof(BoolOutputBlock),
                                                s_OutputPorts<BoolOutputBlock>,
                                                s_OutputConstants<BoolOutputBlock, 0>,
                                                {},
                                                0,
                                                ChannelOutputWork<BoolOutputBlock, Peripheral_Type_DigitalOutput>,
                                                nullptr,
                                                OutputDispose<BoolOutputBlock>};
LOGICS_BLOCK_TYPE(DigitalOutput, s_DigitalOutput)
static constexpr LogicsTypeDesc s_AnalogOutput{104,
                                               "AnalogOutput",
                                               sizeof(DecOutputBlock),
                                               s_OutputPorts<DecOutputBlock>,
                                               s_OutputConstants<DecOutputBlock, 0>,
                                               {},
                                               0,
                                               ChannelOutputWork<DecOutputBlock, Peripheral_Type_AnalogOutput>,
                                               nullptr,
                                               OutputDispose<DecOutputBlock>};
LOGICS_BLOCK_TYPE(AnalogOutput, s_AnalogOutput)
static constexpr LogicsTypeDesc s_InternalDigtalOutput{106,
                                                       "InternalDigtalOutput",
                                                       sizeof(BoolOutputBlock),
                                                       s_OutputPorts<BoolOutputBlock>,
                                                       s_OutputConstants<BoolOutputBlock, 1>,
                                                       {},
                                                       0,
                                                       InternalOutputWork,
                                                       nullptr,
                                                       OutputDispose<BoolOutputBlock>};
LOGICS_BLOCK_TYPE(InternalDigtalOutput, s_InternalDigtalOutput)

// ---- RGB ---------------------------------------------------------------------------

int Logics_RGB_SetColor(uint8_t* destination, const wString* input, const char* constant)
{
    // A connected input takes precedence even when it holds no usable text; the constant is not
    // used as a fallback then.
    const char* text = input ? input->text : constant;
    // Cleared first, so that a missing or malformed text leaves black. The text needs '#' and at
    // least six more characters: "#FF8000" gives 255, 128, 0, while "#F80" is too short and stays
    // black.
    memset(destination, 0, 3);
    if (text && strlen(text) > 6 && text[0] == '#')
        hex_parse_string(text + 1, destination, 3, nullptr);  // a bad pair ends the reading; the rest stays 0
    return 3;
}

namespace {

struct RGBBlock {
    LogicsBlock* block;
    uint8_t* activateIn;
    double *effectIn, *speedIn, *brightnessIn;
    wString* colorIn[4];
    // effect is both the constant and the working value: a connected input overwrites it, and so
    // it does with speed and brightness. An input that stops giving usable numbers leaves the last
    // value in force.
    uint32_t channel, effect;
    double speed, brightness;
    const char* color[4];
    Held held;
};

// NaN fails both comparisons and would be returned unchanged, which is why the caller keeps NaN
// inputs away from the stored values.
double Clamp(double v, double hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// This block has no Error output, so a missing node, an unknown channel or a peripheral owned
// elsewhere just ends the pass, and the next one tries again.
void RGBWork(void* instance, double, int32_t)
{
    auto* b = (RGBBlock*)instance;
    if (!g_Hardware)
        return;
    if (!Holds(&b->held, b)) {
        const char* name = b->channel == 0 ? "INT/Logo" : b->channel == 1 ? "INT/Knob" : nullptr;
        if (!name || Take(&b->held, Hardware_SearchPeripheralByName(g_Hardware, name), b) <= 0)
            return;
    }
    // Without a connection the block counts as active. Here each non-zero byte activates, unlike
    // the gates, which look for 1.
    const bool active = b->activateIn ? *b->activateIn != 0 : true;
    int64_t whole = 0;
    if (b->effectIn && Logics_ToInt64(*b->effectIn, &whole))
        b->effect = uint32_t(whole);
    // A NaN input leaves the working value, so every byte below is defined.
    if (b->speedIn && !std::isnan(*b->speedIn))
        b->speed = *b->speedIn;
    if (b->brightnessIn && !std::isnan(*b->brightnessIn))
        b->brightness = *b->brightnessIn;
    // The upper limit of 60 keeps the speed field in range: 1000 * 60 = 60000 still fits the 16
    // bits written below. The clamped value is stored back, so an input of 75 leaves 60 as the
    // working value.
    b->speed = Clamp(b->speed, 60);
    b->brightness = Clamp(b->brightness, 100);

    ComValue v{};
    v.type = ComValue_Type_BUFFER;
    // One byte of effect, two of speed, one of brightness and four colours of three bytes make 16.
    v.size = 16;
    // An inactive block still sends the buffer, with none of these fields filled in, instead of
    // leaving the last effect running.
    if (active) {
        uint8_t* r = v.value.bytes;
        r[0] = uint8_t(b->effect);
        // Speed goes out in thousandths: 1.5 is written as 1500. The field starts at an odd
        // offset, so it is written through a helper and not as a uint16_t.
        Memory_WriteUInt16(r + 1, uint16_t(1000 * b->speed));
        // Scales 0..100 to 0..255 and drops the fraction: 50 gives 127.5 and is sent as 127.
        r[3] = uint8_t(b->brightness / 100 * 255);
        for (int k = 0; k < 4; k++)
            Logics_RGB_SetColor(r + 4 + 3 * k, b->colorIn[k], b->color[k]);
    }
    Peripheral_SetValue(b->held.peripheral, &v);
}

void RGBDispose(void* instance) { Release(&((RGBBlock*)instance)->held, instance); }

// The colour row stands for four ports numbered from 1, one pointer apart, so colorIn must stay an
// array of adjacent pointers.
constexpr LogicsPortRow s_RGBPorts[] = {
    {"BOOL", "Activate", LogicsPort_In, offsetof(RGBBlock, activateIn)},
    {"DEC", "Effect", LogicsPort_In, offsetof(RGBBlock, effectIn)},
    {"DEC", "Speed", LogicsPort_In, offsetof(RGBBlock, speedIn)},
    {"DEC", "Brightness", LogicsPort_In, offsetof(RGBBlock, brightnessIn)},
    {"STRING", "Color_LED%i", LogicsPort_In, offsetof(RGBBlock, colorIn), 1, 4, sizeof(wString*)},
};
// With these defaults and no inputs connected, effect 1 goes out with speed 1000 and brightness
// byte 255.
constexpr LogicsConstRow s_RGBConstants[] = {
    {"Channel", LogicsConst_ENUM, offsetof(RGBBlock, channel)},
    {"Effect", LogicsConst_ENUM, offsetof(RGBBlock, effect), 1},
    {"Speed", LogicsConst_WLDEC, offsetof(RGBBlock, speed), 1.0},
    {"Brightness", LogicsConst_WLDEC, offsetof(RGBBlock, brightness), 100.0},
    {"Color_LED1", LogicsConst_STRING, offsetof(RGBBlock, color[0])},
    {"Color_LED2", LogicsConst_STRING, offsetof(RGBBlock, color[1])},
    {"Color_LED3", LogicsConst_STRING, offsetof(RGBBlock, color[2])},
    {"Color_LED4", LogicsConst_STRING, offsetof(RGBBlock, color[3])},
};

}  // namespace

static constexpr LogicsTypeDesc s_RGB{105, "RGB", sizeof(RGBBlock), s_RGBPorts, s_RGBConstants,
                                      {},  0,     RGBWork,          nullptr,    RGBDispose};
LOGICS_BLOCK_TYPE(RGB, s_RGB)
