// AND, OR, XOR (two inputs, each and the result optionally inverted) and NOT.
// Only the byte 1 is true; an unconnected input reads 0 before inversion.
#include <cstddef>

#include "logics/LogicsBlocks.h"
#include "logics/LogicsType.h"

// Computes boolean gates over bytes that other blocks own and this block reads through pointers.
// The three two-input gates share one layout, one port table and one constant table, and differ
// only in the combining function compiled into Gate2Work. On a pass, the inputs are read, inverted
// where asked and combined, and the result is inverted last. NOT has its own smaller layout and
// pass function. The offsets in the tables tie ports and constants to the structs, so a moved
// field needs no other change.
struct Gate2 {
    LogicsBlock* block;
    uint8_t* input1;
    uint8_t* input2;
    uint8_t output;
    uint8_t invertInput1;
    uint8_t invertInput2;
    uint8_t invertOutput;
};

struct NotGate {
    LogicsBlock* block;
    uint8_t* input;
    uint8_t output;
};

static constexpr LogicsPortRow s_Gate2Ports[] = {
    {"BOOL", "Input1", LogicsPort_In, offsetof(Gate2, input1)},
    {"BOOL", "Input2", LogicsPort_In, offsetof(Gate2, input2)},
    {"BOOL", "Output", LogicsPort_Out, offsetof(Gate2, output)},
};
static constexpr LogicsConstRow s_Gate2Constants[] = {
    {"InvertInput1", LogicsConst_BOOL, offsetof(Gate2, invertInput1)},
    {"InvertInput2", LogicsConst_BOOL, offsetof(Gate2, invertInput2)},
    {"InvertOutput", LogicsConst_BOOL, offsetof(Gate2, invertOutput)},
};

// One pass of a two-input gate with its combination.
template <bool (*Combine)(uint8_t, uint8_t)>
static void Gate2Work(void* instance, double, int32_t)
{
    auto* g = (Gate2*)instance;
    uint8_t a = g->input1 ? *g->input1 : 0;
    uint8_t b = g->input2 ? *g->input2 : 0;
    // Inversion tests for 0, so a byte of 2 becomes 0, not 1. With inputs 1 and 0 and InvertInput2
    // set, b becomes 1 and AND gives 1; InvertOutput then turns that into 0.
    if (g->invertInput1)
        a = a == 0;
    if (g->invertInput2)
        b = b == 0;
    uint8_t out = Combine(a, b);
    g->output = g->invertOutput ? out == 0 : out;
}

static bool And(uint8_t a, uint8_t b) { return a == 1 && b == 1; }
static bool Or(uint8_t a, uint8_t b) { return a == 1 || b == 1; }
static bool Xor(uint8_t a, uint8_t b) { return a != b; }

static void NotWork(void* instance, double, int32_t)
{
    auto* n = (NotGate*)instance;
    // An unconnected input gives 0 here, not 1, because the pointer test comes first.
    n->output = n->input && *n->input != 1;
}

static constexpr LogicsPortRow s_NotPorts[] = {
    {"BOOL", "Input", LogicsPort_In, offsetof(NotGate, input)},
    {"BOOL", "Output", LogicsPort_Out, offsetof(NotGate, output)},
};

static constexpr LogicsTypeDesc s_AND{201, "AND", sizeof(Gate2), s_Gate2Ports, s_Gate2Constants, {}, 0, Gate2Work<And>};
static constexpr LogicsTypeDesc s_OR{202, "OR", sizeof(Gate2), s_Gate2Ports, s_Gate2Constants, {}, 0, Gate2Work<Or>};
static constexpr LogicsTypeDesc s_XOR{203, "XOR", sizeof(Gate2), s_Gate2Ports, s_Gate2Constants, {}, 0, Gate2Work<Xor>};
static constexpr LogicsTypeDesc s_NOT{204, "NOT", sizeof(NotGate), s_NotPorts, {}, {}, 0, NotWork};

LOGICS_BLOCK_TYPE(AND, s_AND)
LOGICS_BLOCK_TYPE(OR, s_OR)
LOGICS_BLOCK_TYPE(XOR, s_XOR)
LOGICS_BLOCK_TYPE(NOT, s_NOT)
