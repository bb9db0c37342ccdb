// Constant, Math, If, Span, Min, Max and Dewpoint: stateless numbers and
// comparisons on every pass. Math, If and Span copy a connected input over
// its constant each pass; Min and Max read a connected input in place.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Libs/wString.h"
#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"

// ---- Constant ----------------------------------------------------------------

struct ConstantBlock {
    LogicsBlock* block;
    // Becomes 1 only for the three spellings ConstantInit compares with; other text, "1" included,
    // gives 0.
    uint8_t boolean;
    double decimal;
    wString string;
    // ConstantInit hands this to strcmp without a check, so it must point to NUL-terminated text
    // by then.
    const char* value;  // the document's text
};

// The longest prefix of text that forms a decimal number (white space, a sign,
// digits with a point, an exponent), 0 without one: "nan", "inf" and "0x1A"
// are no decimal numbers, so no text makes a Decimal that is not a number.
static double DecimalPrefix(const char* text)
{
    // The casts to unsigned char matter because isspace and isdigit are undefined for negative
    // char values, which bytes above 127 can be.
    const char* p = text;
    while (isspace((unsigned char)*p))
        p++;
    // Looks past one sign for the checks only; p stays on the sign so that strtod still applies
    // it.
    const char* digits = p + (*p == '+' || *p == '-');
    // ".5" and "-3" pass, "." and "inf" do not. The second character is read only after the first
    // proved to be a point, so empty text is not overrun.
    bool starts = isdigit((unsigned char)digits[0]) || (digits[0] == '.' && isdigit((unsigned char)digits[1]));
    if (!starts)
        return 0;
    // Without this test strtod would read "0x1A" as hexadecimal and return 26.
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        return 0;  // the decimal prefix is the 0 alone
    // strtod stops at the first character that doesn't fit, so "12.5 C" gives 12.5. An exponent
    // too large, as in "1e999", gives infinity, which is still not NaN.
    return strtod(p, nullptr);
}

// Computes all three outputs from the one text, once: the type has no work function, so no pass
// refreshes them. "12.5 C" gives Boolean 0, Decimal 12.5 and the whole text as String.
static int ConstantInit(void* instance)
{
    auto* c = (ConstantBlock*)instance;
    const char* v = c->value;
    c->boolean = strcmp(v, "true") == 0 || strcmp(v, "True") == 0 || strcmp(v, "TRUE") == 0;
    c->decimal = DecimalPrefix(v);
    return wString_Set(&c->string, v) < 0 ? -1 : 0;
}

// The type text and the field behind each offset must agree: BOOL is a uint8_t, DEC a double,
// STRING a wString. The compiler does not check the pair.
static constexpr LogicsPortRow s_ConstantPorts[] = {
    {"BOOL", "Boolean", LogicsPort_Out, offsetof(ConstantBlock, boolean)},
    {"DEC", "Decimal", LogicsPort_Out, offsetof(ConstantBlock, decimal)},
    {"STRING", "String", LogicsPort_Out, offsetof(ConstantBlock, string)},
};
static constexpr LogicsConstRow s_ConstantConstants[] = {{"Value", LogicsConst_STRING, offsetof(ConstantBlock, value)}};
// The nullptr stands where the other types give their work function; ConstantInit follows it.
static constexpr LogicsTypeDesc s_Constant{
    708, "Constant", sizeof(ConstantBlock), s_ConstantPorts, s_ConstantConstants, {}, 0, nullptr, ConstantInit};
LOGICS_BLOCK_TYPE(Constant, s_Constant)

// ---- Math and If -------------------------------------------------------------

// Math and If share their record up to the output.
template <typename Out>
struct TwoOperand {
    LogicsBlock* block;
    // NULL while unconnected; the operand then keeps the value in input1 or input2.
    double* input1In;
    double* input2In;
    // Its size differs between the two records and shifts the fields after it, so offsets must be
    // taken from the right instantiation.
    Out output;
    uint8_t error;  // Math only
    uint32_t type;
    // Holds the constant at first, but CopyOperands overwrites it when the input is connected, so
    // the constant does not survive the first pass.
    double input1;
    double input2;
};
using MathBlock = TwoOperand<double>;
using IfBlock = TwoOperand<uint8_t>;

template <typename B>
static void CopyOperands(B* b)
{
    if (b->input1In)
        b->input1 = *b->input1In;
    if (b->input2In)
        b->input2 = *b->input2In;
}

static void MathWork(void* instance, double, int32_t)
{
    auto* m = (MathBlock*)instance;
    CopyOperands(m);
    double a = m->input1, b = m->input2;
    // Covers a zero on either side, so 5 / 0 gives 0 instead of infinity, and 0 / NaN gives 0 with
    // Error clear.
    bool zero = a == 0 || b == 0;  // NaN is not 0
    switch (m->type) {
    case 0: m->output = a + b; break;
    case 1: m->output = a - b; break;
    case 2: m->output = a * b; break;
    case 3: m->output = zero ? 0 : a / b; break;
    // The result takes the sign of the first operand: -7 and 3 give -1.
    case 4: m->output = zero ? 0 : fmod(a, b); break;
    // From here to case 9 only the first operand counts; the second is ignored.
    case 5: m->output = fabs(a); break;
    case 6: m->output = floor(a); break;
    case 7: m->output = ceil(a); break;
    // sin and cos take radians.
    case 8: m->output = sin(a); break;
    case 9: m->output = cos(a); break;
    default: break;  // keeps its last value
    }
    // Only NaN differs from itself, so Error marks NaN but not infinity. Compiler options that
    // assume no NaN would let this test be dropped.
    m->error = m->output != m->output;
}

static void IfWork(void* instance, double, int32_t)
{
    auto* f = (IfBlock*)instance;
    CopyOperands(f);
    double a = f->input1, b = f->input2;
    switch (f->type) {
    // Exact comparison with no tolerance: 0.1 + 0.2 against 0.3 gives 0. A NaN operand makes all
    // five comparisons 0.
    case 0: f->output = a == b; break;
    case 1: f->output = a > b; break;
    case 2: f->output = a < b; break;
    case 3: f->output = a >= b; break;
    case 4: f->output = a <= b; break;
    default: break;
    }
}

static constexpr LogicsPortRow s_MathPorts[] = {
    {"DEC", "Input1", LogicsPort_In, offsetof(MathBlock, input1In)},
    {"DEC", "Input2", LogicsPort_In, offsetof(MathBlock, input2In)},
    {"DEC", "Output", LogicsPort_Out, offsetof(MathBlock, output)},
    {"BOOL", "Error", LogicsPort_Out, offsetof(MathBlock, error)},
};
static constexpr LogicsPortRow s_IfPorts[] = {
    {"DEC", "Input1", LogicsPort_In, offsetof(IfBlock, input1In)},
    {"DEC", "Input2", LogicsPort_In, offsetof(IfBlock, input2In)},
    {"BOOL", "Output", LogicsPort_Out, offsetof(IfBlock, output)},
};
// One table per record type, because the offsets differ: with 8-byte pointers and doubles, input1
// lies at byte 40 in MathBlock and at 32 in IfBlock.
template <typename B>
static constexpr LogicsConstRow s_OperandConstants[] = {
    {"Type", LogicsConst_ENUM, offsetof(B, type)},
    {"Input1", LogicsConst_WLDEC, offsetof(B, input1)},
    {"Input2", LogicsConst_WLDEC, offsetof(B, input2)},
};
static constexpr LogicsTypeDesc s_Math{701, "Math", sizeof(MathBlock), s_MathPorts, s_OperandConstants<MathBlock>,
                                       {},  0,      MathWork};
static constexpr LogicsTypeDesc s_If{702, "If", sizeof(IfBlock), s_IfPorts, s_OperandConstants<IfBlock>, {}, 0, IfWork};
LOGICS_BLOCK_TYPE(Math, s_Math)
LOGICS_BLOCK_TYPE(If, s_If)

// ---- Span --------------------------------------------------------------------

struct SpanBlock {
    LogicsBlock* block;
    double* inputIn;
    double* x1In;
    double* x2In;
    double* y1In;
    double* y2In;
    double output;
    double x1, x2, y1, y2;
    // y1Clamp also decides the output when X1 equals X2 and the input lies on them.
    uint8_t y1Clamp, y2Clamp;
};

// Maps Input linearly from X1..X2 to Y1..Y2. With X 0..10 and Y 20..40, an input of 2.5 gives 20 +
// 20 * 2.5 / 10 = 25.
static void SpanWork(void* instance, double, int32_t)
{
    auto* s = (SpanBlock*)instance;
    // Without an input the output keeps its last value.
    if (!s->inputIn)
        return;
    // Runs parallel to the next array; both must keep the same order.
    double* const ins[] = {s->x1In, s->x2In, s->y1In, s->y2In};
    double* const values[] = {&s->x1, &s->x2, &s->y1, &s->y2};
    for (int k = 0; k < 4; k++)
        if (ins[k])
            *values[k] = *ins[k];
    double v = *s->inputIn;
    // Outside the range the output is the end value if clamped, else the input itself: -5 below X
    // 0..10 with Y1 20 gives 20 or -5. The zero-width test must precede the interpolation, which
    // would otherwise compute 0 / 0.
    if (s->x1 > v)
        s->output = s->y1Clamp ? s->y1 : v;
    else if (v > s->x2)
        s->output = s->y2Clamp ? s->y2 : v;
    else if (s->x2 - s->x1 == 0)
        s->output = s->y1Clamp ? s->y1 : v;
    else
        s->output = s->y1 + (s->y2 - s->y1) * (v - s->x1) / (s->x2 - s->x1);
}

static constexpr LogicsPortRow s_SpanPorts[] = {
    {"DEC", "Input", LogicsPort_In, offsetof(SpanBlock, inputIn)},
    {"DEC", "X1", LogicsPort_In, offsetof(SpanBlock, x1In)},
    {"DEC", "X2", LogicsPort_In, offsetof(SpanBlock, x2In)},
    {"DEC", "Y1", LogicsPort_In, offsetof(SpanBlock, y1In)},
    {"DEC", "Y2", LogicsPort_In, offsetof(SpanBlock, y2In)},
    {"DEC", "Output", LogicsPort_Out, offsetof(SpanBlock, output)},
};
static constexpr LogicsConstRow s_SpanConstants[] = {
    {"X1", LogicsConst_WLDEC, offsetof(SpanBlock, x1)},
    {"X2", LogicsConst_WLDEC, offsetof(SpanBlock, x2)},
    {"Y1", LogicsConst_WLDEC, offsetof(SpanBlock, y1)},
    {"Y2", LogicsConst_WLDEC, offsetof(SpanBlock, y2)},
    {"Y1Clamp", LogicsConst_BOOL, offsetof(SpanBlock, y1Clamp), 1},
    {"Y2Clamp", LogicsConst_BOOL, offsetof(SpanBlock, y2Clamp), 1},
};
static constexpr LogicsTypeDesc s_Span{703, "Span", sizeof(SpanBlock), s_SpanPorts, s_SpanConstants, {}, 0, SpanWork};
LOGICS_BLOCK_TYPE(Span, s_Span)

// ---- Min and Max -------------------------------------------------------------

struct MinMaxBlock {
    LogicsBlock* block;
    double* input1In;
    double* input2In;
    double output;
    uint8_t selected;  // the second weighted input was taken
    // Constants, left untouched by the pass.
    double input1, input2;
    double factor1, factor2;
};

// Compares the weighted inputs. With 3 at factor 2 and 5 at factor 1, the candidates are 6 and 5:
// Max gives 6 with Selected 0, Min gives 5 with Selected 1.
template <bool Max>
static void MinMaxWork(void* instance, double, int32_t)
{
    auto* m = (MinMaxBlock*)instance;
    double a = m->factor1 * Logics_Dec(m->input1In, m->input1);
    double b = m->factor2 * Logics_Dec(m->input2In, m->input2);
    // So a NaN in the first is passed over for the second, while a NaN in the second reaches the
    // output.
    bool first = Max ? a > b : b > a;  // a tie or NaN takes the second
    m->output = first ? a : b;
    m->selected = !first;
}

static constexpr LogicsPortRow s_MinMaxPorts[] = {
    {"DEC", "Input1", LogicsPort_In, offsetof(MinMaxBlock, input1In)},
    {"DEC", "Input2", LogicsPort_In, offsetof(MinMaxBlock, input2In)},
    {"DEC", "Output", LogicsPort_Out, offsetof(MinMaxBlock, output)},
    {"BOOL", "Selected", LogicsPort_Out, offsetof(MinMaxBlock, selected)},
};
static constexpr LogicsConstRow s_MinMaxConstants[] = {
    {"Input1", LogicsConst_WLDEC, offsetof(MinMaxBlock, input1), 1.0},
    {"Input2", LogicsConst_WLDEC, offsetof(MinMaxBlock, input2), 1.0},
    {"Factor1", LogicsConst_WLDEC, offsetof(MinMaxBlock, factor1), 1.0},
    {"Factor2", LogicsConst_WLDEC, offsetof(MinMaxBlock, factor2), 1.0},
};
// Min and Max share their record and both tables; only the number, the name and the template
// argument differ.
static constexpr LogicsTypeDesc s_Min{704, "Min", sizeof(MinMaxBlock), s_MinMaxPorts, s_MinMaxConstants,
                                      {},  0,     MinMaxWork<false>};
static constexpr LogicsTypeDesc s_Max{705, "Max", sizeof(MinMaxBlock), s_MinMaxPorts, s_MinMaxConstants,
                                      {},  0,     MinMaxWork<true>};
LOGICS_BLOCK_TYPE(Min, s_Min)
LOGICS_BLOCK_TYPE(Max, s_Max)

// ---- Dewpoint ----------------------------------------------------------------

struct DewpointBlock {
    LogicsBlock* block;
    double* temperatureIn;
    double* humidityIn;
    double output;
};

// Magnus formula, temperature in degrees Celsius and humidity in percent: 20 and 50 give gamma of
// about 0.647 and a dew point of about 9.26.
static void DewpointWork(void* instance, double, int32_t)
{
    auto* d = (DewpointBlock*)instance;
    if (!d->temperatureIn || !d->humidityIn)
        return;
    constexpr double a = 17.625;
    constexpr double b = double(243.04f);  // the Magnus b held in single precision, as peers compute it
    double t = *d->temperatureIn, rh = *d->humidityIn;
    // The logarithm below has no finite value for zero or negative humidity, so the output is set
    // to 0 here.
    if (rh <= 0) {
        d->output = 0;
        return;
    }
    // At 100 percent the logarithm is 0 and the next line gives back the temperature itself, up to
    // rounding.
    double gamma = log(rh / 100) + a * t / (t + b);
    d->output = b * gamma / (a - gamma);
}

static constexpr LogicsPortRow s_DewpointPorts[] = {
    {"DEC", "Temperature", LogicsPort_In, offsetof(DewpointBlock, temperatureIn)},
    {"DEC", "Humidity", LogicsPort_In, offsetof(DewpointBlock, humidityIn)},
    {"DEC", "Output", LogicsPort_Out, offsetof(DewpointBlock, output)},
};
static constexpr LogicsTypeDesc s_Dewpoint{707, "Dewpoint", sizeof(DewpointBlock), s_DewpointPorts, {},
                                           {},  0,          DewpointWork};
LOGICS_BLOCK_TYPE(Dewpoint, s_Dewpoint)
