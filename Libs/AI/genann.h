#pragma once
// genann: a small feed-forward neural network (inputs, hidden layers of equal
// width, outputs; sigmoid by default) with one-step back-propagation and a
// big-endian file format of its own. A network is one block from the standard
// allocator (the record, then its weights, outputs and deltas) that its owner
// releases with genann_free.
#include <cstdint>

struct genann;
using genann_actfun = double (*)(const genann* ann, double a);

struct genann {
    int32_t inputs;         // at least 1
    int32_t hidden_layers;  // 0 or more
    int32_t hidden;         // neurons per hidden layer, at least 1 with hidden layers
    int32_t outputs;        // at least 1
    genann_actfun act_hidden;
    genann_actfun act_output;
    int32_t total_weights;
    int32_t total_neurons;  // inputs + hidden x hidden_layers + outputs
    double* weight;         // layer by layer, neuron by neuron: the bias weight (times -1), then one per value below
    double* output;         // the inputs, every hidden neuron's output, then the outputs
    double* delta;          // total_neurons - inputs back-propagated error terms
};

constexpr uint8_t genann_version = 1;
constexpr uint8_t genann_type_s = 2;
constexpr uint64_t genann_READ_MAX_BYTES = 64ull << 20;  // a stored network larger than this is refused

double genann_act_sigmoid(const genann* ann, double a);  // 0 below -45, 1 above 45
double genann_act_linear(const genann* ann, double a);
double genann_act_threshold(const genann* ann, double a);  // 1 above 0, else 0
double genann_act_hidden_indirect(const genann* ann, double a);
double genann_act_output_indirect(const genann* ann, double a);

// A network with random weights and sigmoid activations; NULL for impossible
// sizes, counts that overflow their 32-bit fields, or no memory.
genann* genann_init(int inputs, int hidden_layers, int hidden, int outputs);
genann* genann_copy(const genann* ann);  // NULL: no memory
void genann_randomize(genann* ann);      // each weight rand() / 2147483647 - 0.5
void genann_free(genann* ann);
const double* genann_run(const genann* ann, const double* inputs);  // the outputs, valid until the next run
void genann_train(const genann* ann, const double* inputs, const double* desired, double rate);
int genann_write(const genann* ann, const char* path);  // 0, -99 (the failed step logged)
// 0 with *out; -1 version not 1, -2 type not 2, -3 no network from the stored
// sizes (also beyond genann_READ_MAX_BYTES), -99 a file error (logged).
int genann_read(genann** out, const char* path);
void genann_print(const genann* ann);
// The block size genann_init allocates for these sizes, 0 when they are impossible or overflow.
uint64_t genann_size(int64_t inputs, int64_t hidden_layers, int64_t hidden, int64_t outputs);
