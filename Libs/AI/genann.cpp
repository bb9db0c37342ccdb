/*
 * Builds, runs, trains, stores and loads a fully connected network kept in one malloc block. Count
 * turns the four sizes into checked totals, on which both genann_size and genann_init rest.
 * genann_run copies the inputs into the output array and pushes them through Layer and Dot;
 * genann_train runs the network first, then works from the outputs left in the block. Both write
 * through the pointers inside a const record, so calls on one network must not overlap. A stored
 * file carries sizes and weights but no activations, so a network that is read back has the
 * sigmoid ones set by genann_init.
 */
#include "Libs/AI/genann.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/File.h"

double genann_act_sigmoid(const genann*, double a)
{
    // At 45 the exponential is about 3e-20, too small to change 1 + exp(-a) in a double, so the
    // upper cut loses nothing and the lower one turns a tiny value into exactly 0. NaN fails both
    // tests and comes out as NaN.
    if (a < -45.0)
        return 0;
    if (a > 45.0)
        return 1;
    return 1.0 / (1 + std::exp(-a));
}
double genann_act_linear(const genann*, double a) { return a; }
double genann_act_threshold(const genann*, double a) { return a > 0; }
// Looks the function up at each call, so a later change of act_hidden takes effect at once. It
// must not be stored in act_hidden itself, or it would call itself without end.
double genann_act_hidden_indirect(const genann* ann, double a) { return ann->act_hidden(ann, a); }
double genann_act_output_indirect(const genann* ann, double a) { return ann->act_output(ann, a); }

// Weight and neuron counts in 64 bits; false for impossible sizes.
struct Counts {
    int64_t weights, neurons;
};
static bool Count(int64_t inputs, int64_t layers, int64_t hidden, int64_t outputs, Counts* c)
{
    // Without hidden layers the hidden count is ignored here and may be 0 or negative.
    if (layers < 0 || inputs < 1 || outputs < 1 || (layers > 0 && hidden < 1))
        return false;
    if (inputs > INT32_MAX || layers > INT32_MAX || hidden > INT32_MAX || outputs > INT32_MAX)
        return false;
    int64_t width = layers ? hidden : 0;  // hidden counts only with hidden layers
    // Every factor is below 2^31 + 1, so each two-factor product fits; the
    // deeper layers' product and the sums are checked.
    int64_t weights = layers ? (inputs + 1) * width : 0, deep = 0;
    // For 2 inputs, 2 hidden layers of 3 and 1 output: (2+1)*3 = 9 weights for the first layer,
    // (3+1)*3*1 = 12 for the second, (3+1)*1 = 4 for the output, 25 in all.
    if (layers > 1 && (__builtin_mul_overflow((width + 1) * width, layers - 1, &deep) ||
                       __builtin_add_overflow(weights, deep, &weights)))
        return false;
    if (__builtin_add_overflow(weights, (layers ? width + 1 : inputs + 1) * outputs, &weights))
        return false;
    c->weights = weights;
    c->neurons = inputs + width * layers + outputs;
    // The record keeps both totals in int32_t fields, so anything larger is refused here.
    return c->weights <= INT32_MAX && c->neurons <= INT32_MAX;
}

uint64_t genann_size(int64_t inputs, int64_t layers, int64_t hidden, int64_t outputs)
{
    Counts c;
    if (!Count(inputs, layers, hidden, outputs, &c))
        return 0;
    // Inputs have an output slot but no delta. The 2-2-3-1 network above has 25 weights, 9 outputs
    // and 7 deltas, so 41 doubles follow the record.
    return sizeof(genann) + sizeof(double) * uint64_t(c.weights + c.neurons + c.neurons - inputs);
}

// Points the three arrays into the block behind the record.
static void Place(genann* ann)
{
    // Needs total_weights and total_neurons to be set already, since each array starts where the
    // one before it ends.
    ann->weight = (double*)(ann + 1);
    ann->output = ann->weight + ann->total_weights;
    ann->delta = ann->output + ann->total_neurons;
}

genann* genann_init(int inputs, int hidden_layers, int hidden, int outputs)
{
    Counts c;
    if (!Count(inputs, hidden_layers, hidden, outputs, &c))
        return nullptr;
    uint64_t size = genann_size(inputs, hidden_layers, hidden, outputs);
    // Matters only where size_t is narrower than 64 bits; the cast below would otherwise cut the
    // size.
    if (size > SIZE_MAX)
        return nullptr;
    auto* ann = (genann*)malloc(size_t(size));  // the standard allocator: one free releases it
    if (!ann)
        return nullptr;
    ann->inputs = inputs, ann->hidden_layers = hidden_layers, ann->hidden = hidden, ann->outputs = outputs;
    ann->total_weights = int32_t(c.weights), ann->total_neurons = int32_t(c.neurons);
    Place(ann);
    // Must follow Place, because it writes through ann->weight. The output and delta arrays stay
    // unset until a run or a training step fills them.
    genann_randomize(ann);
    ann->act_hidden = genann_act_sigmoid;
    ann->act_output = genann_act_sigmoid;
    return ann;
}

genann* genann_copy(const genann* ann)
{
    size_t size = size_t(genann_size(ann->inputs, ann->hidden_layers, ann->hidden, ann->outputs));
    auto* copy = (genann*)malloc(size);
    if (!copy)
        return nullptr;
    memcpy(copy, ann, size);
    // The copied record still points into the source's block; without this the two networks would
    // share their arrays and the copy would dangle once the source is freed.
    Place(copy);
    return copy;
}

void genann_randomize(genann* ann)
{
    // Draws from the shared rand() sequence, so the weights repeat from run to run unless the
    // program seeds it.
    for (int i = 0; i < ann->total_weights; i++)
        ann->weight[i] = double(rand()) / 2147483647.0 - 0.5;
}

void genann_free(genann* ann) { free(ann); }

// Sum of w[k] x x[k] in four running sums, so the adds do not wait on each other.
static double Dot(const double* w, const double* x, int n)
{
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        s0 += w[k] * x[k];
        s1 += w[k + 1] * x[k + 1];
        s2 += w[k + 2] * x[k + 2];
        s3 += w[k + 3] * x[k + 3];
    }
    for (; k < n; k++)
        s0 += w[k] * x[k];
    // The grouping fixes the rounding: adding in another order can change the last bits of every
    // output. With n = 6 the first loop covers 0 to 3 and the second adds 4 and 5 to s0.
    return (s0 + s1) + (s2 + s3);
}

// One layer: count neurons over the n values at in, each its bias weight then n weights.
static const double* Layer(const genann* ann, genann_actfun act, const double* w, const double* in, int n, int count,
                           double* out)
{
    // A neuron uses n + 1 weights, so w ends on the first weight of the next layer, which the
    // caller passes straight back in.
    for (int j = 0; j < count; j++, w += n + 1)
        out[j] = act(ann, -w[0] + Dot(w + 1, in, n));
    return w;
}

const double* genann_run(const genann* ann, const double* inputs)
{
    memcpy(ann->output, inputs, sizeof(double) * size_t(ann->inputs));
    const double* w = ann->weight;
    const double* in = ann->output;
    double* o = ann->output + ann->inputs;
    int n = ann->inputs;
    // Each layer's output becomes the next one's input in place. With no hidden layers the loop is
    // skipped and the output layer reads the inputs directly.
    for (int h = 0; h < ann->hidden_layers; h++) {
        w = Layer(ann, ann->act_hidden, w, in, n, ann->hidden, o);
        in = o, o += ann->hidden, n = ann->hidden;
    }
    Layer(ann, ann->act_output, w, in, n, ann->outputs, o);
    return o;
}

void genann_train(const genann* ann, const double* inputs, const double* desired, double rate)
{
    genann_run(ann, inputs);
    const int H = ann->hidden, L = ann->hidden_layers, I = ann->inputs;
    // Offset of the output layer's first weight; 9 + 12 = 21 in the 2-2-3-1 network, whose last 4
    // weights are 21 to 24.
    const int64_t hiddenWeights = L ? int64_t(I + 1) * H + int64_t(L - 1) * (H + 1) * H : 0;
    // Output deltas.
    {
        const double* o = ann->output + I + H * L;
        double* d = ann->delta + H * L;
        // Compares the pointer itself: every function other than genann_act_linear gets the
        // sigmoid slope o(1 - o). An output of 0.5 with 1 desired gives 0.5 * 0.25 = 0.125.
        bool linear = ann->act_output == genann_act_linear;
        for (int j = 0; j < ann->outputs; j++)
            d[j] = linear ? desired[j] - o[j] : (desired[j] - o[j]) * o[j] * (1.0 - o[j]);
    }
    // Hidden deltas from the last layer down, through the old weights of the layer above.
    for (int h = L - 1; h >= 0; h--) {
        const double* o = ann->output + I + h * H;
        double* d = ann->delta + h * H;
        const double* above = ann->delta + (h + 1) * H;
        // First weight of the layer above h; for the last hidden layer this equals hiddenWeights.
        const double* ww = ann->weight + int64_t(I + 1) * H + int64_t(h) * (H + 1) * H;
        int count = h == L - 1 ? ann->outputs : H;
        for (int j = 0; j < H; j++) {
            double sum = 0;
            // Row k belongs to neuron k above and the + 1 skips its bias weight. With H = 3, k = 1
            // and j = 2 the index is 1*4 + 2 + 1 = 7.
            for (int k = 0; k < count; k++)
                sum += above[k] * ww[k * (H + 1) + j + 1];
            d[j] = o[j] * (1.0 - o[j]) * sum;
        }
    }
    // Weights: the bias weight multiplies -1, every other the value below.
    auto update = [rate](double* w, const double* d, int count, const double* in, int n) {
        // Walks the weights in the order Layer reads them. With a delta of 0.125, rate 2 and input
        // 0.5, the bias weight falls by 0.25 and the other rises by 0.125.
        for (int j = 0; j < count; j++) {
            *w++ += d[j] * rate * -1.0;
            for (int k = 0; k < n; k++)
                *w++ += d[j] * rate * in[k];
        }
    };
    update(ann->weight + hiddenWeights, ann->delta + H * L, ann->outputs, ann->output + (L ? I + H * (L - 1) : 0),
           L ? H : I);
    // All deltas are final by now and updates touch only weights, so the order of the layers no
    // longer matters. Layer 0 reads the inputs, later ones the hidden outputs before them.
    for (int h = L - 1; h >= 0; h--)
        update(ann->weight + (h ? int64_t(I + 1) * H + int64_t(h - 1) * (H + 1) * H : 0), ann->delta + h * H, H,
               ann->output + (h ? I + H * (h - 1) : 0), h ? H : I);
}

static constexpr const char* s_Source = "Libs/AI/genann.cpp";

static void OpenError(const char* call, int line, const char* function)
{
    wrintf("ASSERT_FILE_OPEN_ERROR: %s failed at %s:%d (%s)\n", call, s_Source, line, function);
}
static void IOError(const char* step, int line, const char* function)
{
    wrintf("ASSERT_FILE_IO_ERROR: %s failed at %s:%d (%s)\n", step, s_Source, line, function);
}

int genann_write(const genann* ann, const char* path)
{
    File_AtomicWriter writer;  // a crash while writing keeps the previous network
    if (File_AtomicWriter_Open(&writer, path) != 0) {
        OpenError("File_Open(&file, path, \"w\")", __LINE__, "genann_write");
        return -99;
    }
    FILE* file = writer.file;
    const char* failed = nullptr;
    int line = 0;
// Once a step has failed, the later ones are skipped, so the log names the first failure and the
// line of its use.
#define GENANN_PUT(call, text) \
    if (!failed && (call) < 0) \
        failed = text, line = __LINE__;
    GENANN_PUT(File_WriteUInt8(file, genann_version), "File_WriteUInt8(file, 1)")
    GENANN_PUT(File_WriteUInt8(file, genann_type_s), "File_WriteUInt8(file, genann_type_s)")
    GENANN_PUT(File_WriteUInt32(file, uint32_t(ann->inputs)), "File_WriteUInt32(file, ann->inputs)")
    GENANN_PUT(File_WriteUInt32(file, uint32_t(ann->hidden_layers)), "File_WriteUInt32(file, ann->hidden_layers)")
    GENANN_PUT(File_WriteUInt32(file, uint32_t(ann->hidden)), "File_WriteUInt32(file, ann->hidden)")
    GENANN_PUT(File_WriteUInt32(file, uint32_t(ann->outputs)), "File_WriteUInt32(file, ann->outputs)")
    for (int i = 0; i < ann->total_weights && !failed; i++)
        GENANN_PUT(File_WriteDouble(file, ann->weight[i]), "genann_write_value(file, ann->weight[i])")
#undef GENANN_PUT
    if (!failed && File_AtomicWriter_Commit(&writer) != 0)
        failed = "File_Close(file)", line = __LINE__;  // the commit aborts itself on failure
    else if (failed)
        File_AtomicWriter_Abort(&writer);
    if (failed) {
        IOError(failed, line, "genann_write");
        return -99;
    }
    return 0;
}

int genann_read(genann** out, const char* path)
{
    FILE* file = nullptr;
    if (File_Open(&file, path, "r") != 0) {
        OpenError("File_Open(&file, path, \"r\")", __LINE__, "genann_read");
        return -99;
    }
    uint8_t version = 0, type = 0;
    uint32_t inputs = 0, layers = 0, hidden = 0, outputs = 0;
    const char* failed = nullptr;
    int line = 0, result = 0;
    genann* ann = nullptr;
#define GENANN_GET(call, text) \
    if (!failed && (call) < 0) \
        failed = text, line = __LINE__;
    GENANN_GET(File_ReadUInt8(file, &version), "File_ReadUInt8(file, &version)")
    if (!failed && version != genann_version)
        result = -1;
    if (!failed && !result)
        GENANN_GET(File_ReadUInt8(file, &type), "File_ReadUInt8(file, &type)")
    if (!failed && !result && type != genann_type_s)
        result = -2;
    if (!failed && !result) {
        GENANN_GET(File_ReadUInt32(file, &inputs), "File_ReadUInt32(file, &inputs)")
        GENANN_GET(File_ReadUInt32(file, &layers), "File_ReadUInt32(file, &hidden_layers)")
        GENANN_GET(File_ReadUInt32(file, &hidden), "File_ReadUInt32(file, &hidden)")
        GENANN_GET(File_ReadUInt32(file, &outputs), "File_ReadUInt32(file, &outputs)")
    }
    // Passing the unsigned values on as 64-bit keeps 4294967295 a huge count, which Count refuses,
    // instead of -1. A nonzero size also proves that the int casts below keep their values.
    if (!failed && !result) {
        // The stored sizes are checked in 64 bits before anything is allocated.
        uint64_t size = genann_size(inputs, layers, hidden, outputs);
        ann = size && size <= genann_READ_MAX_BYTES ? genann_init(int(inputs), int(layers), int(hidden), int(outputs))
                                                    : nullptr;
        if (!ann)
            result = -3;
    }
    // Replaces the random weights from genann_init. A file that ends early fails here with -99,
    // and bytes after the last weight are not looked at.
    for (int i = 0; ann && !failed && !result && i < ann->total_weights; i++)
        GENANN_GET(File_ReadDouble(file, &ann->weight[i]), "genann_read_value(file, &weight)")
#undef GENANN_GET
    File_Close(file);
    // On each error path *out stays untouched, and ann may still be null, which free accepts.
    if (failed) {
        IOError(failed, line, "genann_read");
        genann_free(ann);
        return -99;
    }
    if (result) {
        genann_free(ann);
        return result;
    }
    *out = ann;
    return 0;
}

void genann_print(const genann* ann)
{
    static constexpr char dashes[] = "\r\n------------------------------------------------\r\n";
    // Bias weights are included, and with two decimals printed, small changes to the weights may
    // not show.
    double sum = 0;
    for (int i = 0; i < ann->total_weights; i++)
        sum += ann->weight[i];
    wrintf_block("%s", dashes);
    wrintf("Inputs: %i, Hidden layers: %i, Hidden: %i, Outputs: %i\r\n", ann->inputs, ann->hidden_layers, ann->hidden,
           ann->outputs);
    wrintf("ADDED: %2.2lf\r\n", sum);
    wrintf_block("%s", dashes);
}
