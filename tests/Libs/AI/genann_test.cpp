#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Libs/AI/genann.h"
#include "Libs/JSON/JSON.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

struct Net {
    genann* ann;
    explicit Net(genann* a) : ann(a) {}
    ~Net() { genann_free(ann); }
    genann* operator->() const { return ann; }
};

TEST(genann, SizesAndRefusals)
{
    struct Case {
        int inputs, layers, hidden, outputs;
        int weights, neurons;  // 0: no network
    } cases[] = {
        {2, 0, 0, 1, 3, 3},
        {2, 1, 2, 1, 9, 5},
        {3, 2, 4, 2, 16 + 20 + 10, 3 + 8 + 2},
        {2, 1, 0, 1, 0, 0},
        {0, 1, 2, 1, 0, 0},
        {2, -1, 2, 1, 0, 0},
        {2, 1, 2, 0, 0, 0},
        {65536, 1, 65536, 1, 0, 0},               // 2^32 weights
        {2, 2147483647, 2147483647, 1, 0, 0},     // counts far beyond 64 bits of int32 products
        {4096, 90, 318767200, 1610612737, 0, 0},  // the deep layers fit 64 bits, their sum with the outputs does not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.inputs) + " " + std::to_string(c.layers) + " " + std::to_string(c.hidden) + " " +
                     std::to_string(c.outputs));
        Net n(genann_init(c.inputs, c.layers, c.hidden, c.outputs));
        if (c.weights == 0) {
            EXPECT_EQ(n.ann, nullptr);
            continue;
        }
        ASSERT_NE(n.ann, nullptr);
        EXPECT_EQ(n->total_weights, c.weights);
        EXPECT_EQ(n->total_neurons, c.neurons);
        EXPECT_EQ((char*)n->weight, (char*)n.ann + sizeof(genann));
        EXPECT_EQ(n->output, n->weight + c.weights);
        EXPECT_EQ(n->delta, n->output + c.neurons);
        for (int i = 0; i < c.weights; i++)
            ASSERT_TRUE(n->weight[i] >= -0.5 && n->weight[i] <= 0.5);
    }
}

TEST(genann, SigmoidEdgesAndAHandCheckedRun)
{
    EXPECT_NEAR(genann_act_sigmoid(nullptr, -45), 2.8625185805493937e-20, 1e-30);
    EXPECT_EQ(genann_act_sigmoid(nullptr, -45.0001), 0.0);
    EXPECT_EQ(genann_act_sigmoid(nullptr, 45.0001), 1.0);
    EXPECT_EQ(genann_act_sigmoid(nullptr, 0), 0.5);
    EXPECT_EQ(genann_act_threshold(nullptr, 0), 0);
    EXPECT_EQ(genann_act_threshold(nullptr, 0.1), 1);

    // 2-1(2)-1: h0 = s(-0.1 + 0.2 a + 0.3 b), h1 = s(-(-0.4) - 0.5 a + 0.6 b), o = linear(-0.7 + 0.8 h0 - 0.9 h1)
    Net n(genann_init(2, 1, 2, 1));
    const double w[] = {0.1, 0.2, 0.3, -0.4, -0.5, 0.6, 0.7, 0.8, -0.9};
    memcpy(n->weight, w, sizeof w);
    n->act_output = genann_act_linear;
    const double in[] = {1.5, -2};
    auto s = [](double a) { return 1 / (1 + std::exp(-a)); };
    double h0 = s(-0.1 + 0.2 * 1.5 + 0.3 * -2), h1 = s(0.4 - 0.5 * 1.5 + 0.6 * -2);
    EXPECT_NEAR(*genann_run(n.ann, in), -0.7 + 0.8 * h0 - 0.9 * h1, 1e-15);
    EXPECT_NEAR(n->output[2], h0, 1e-15);
    EXPECT_NEAR(n->output[3], h1, 1e-15);

    EXPECT_EQ(genann_act_output_indirect(n.ann, 3.5), 3.5);
    EXPECT_EQ(genann_act_hidden_indirect(n.ann, 0), 0.5);
    Net copy(genann_copy(n.ann));
    EXPECT_EQ(*genann_run(copy.ann, in), *genann_run(n.ann, in));
    EXPECT_NE(copy->weight, n->weight);
}

TEST(genann, LinearOutputTrainingMovesTheBiasByRateTimesError)
{
    Net n(genann_init(2, 0, 0, 1));
    n->act_output = genann_act_linear;
    const double in[] = {0.5, -1}, target[] = {2};
    double before[3];
    memcpy(before, n->weight, sizeof before);
    genann_train(n.ann, in, target, 0);
    EXPECT_EQ(memcmp(before, n->weight, sizeof before), 0);
    double o = *genann_run(n.ann, in);
    genann_train(n.ann, in, target, 0.25);
    EXPECT_NEAR(n->weight[0] - before[0], -0.25 * (2 - o), 1e-15);
    EXPECT_NEAR(n->weight[1] - before[1], 0.25 * (2 - o) * 0.5, 1e-15);
}

TEST(genann, LearnsXorFromAFixedSeed)
{
    srand(42);
    Net n(genann_init(2, 1, 3, 1));
    const double in[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, out[4] = {0, 1, 1, 0};
    for (int i = 0; i < 20000; i++)
        for (int k = 0; k < 4; k++)
            genann_train(n.ann, in[k], &out[k], 3);
    for (int k = 0; k < 4; k++)
        EXPECT_LT(std::fabs(*genann_run(n.ann, in[k]) - out[k]), 0.1) << k;
}

TEST(genann, FileBytesAndRoundTrip)
{
    vt::TempDir dir;
    Net n(genann_init(2, 1, 2, 1));
    for (int i = 0; i < 9; i++)
        n->weight[i] = i == 4 ? -1.5 : 0.125 * i;
    n->act_output = genann_act_linear;
    ASSERT_EQ(genann_write(n.ann, "net.ann"), 0);
    std::string bytes = vt::ReadFile("net.ann");
    ASSERT_EQ(bytes.size(), 18u + 8 * 9);
    std::string expected = "0102"
                           "00000002"
                           "00000001"
                           "00000002"
                           "00000001";
    for (int i = 0; i < 9; i++) {
        uint64_t bits;
        memcpy(&bits, &n->weight[i], 8);
        char hex[17];
        snprintf(hex, sizeof hex, "%016llx", (unsigned long long)bits);
        expected += hex;
    }
    EXPECT_EQ(vt::ToHex(bytes.data(), bytes.size()), expected);
    EXPECT_EQ(vt::ToHex(bytes.data() + 18 + 8 * 4, 8), "bff8000000000000");  // -1.5 big-endian

    genann* back = nullptr;
    ASSERT_EQ(genann_read(&back, "net.ann"), 0);
    Net b(back);
    EXPECT_EQ(memcmp(b->weight, n->weight, 9 * sizeof(double)), 0);
    EXPECT_EQ(b->act_output, genann_act_sigmoid);
    EXPECT_EQ(b->act_hidden, genann_act_sigmoid);
}

TEST(genann, ReadRefusesAndReportsEachCause)
{
    vt::TempDir dir;
    auto header = [](uint8_t v, uint8_t t, uint32_t i, uint32_t l, uint32_t h, uint32_t o) {
        std::string s = {char(v), char(t)};
        for (uint32_t x : {i, l, h, o})
            for (int k = 3; k >= 0; k--)
                s += char((x >> (8 * k)) & 0xff);
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
        int code;
    } cases[] = {
        {"version 2", header(2, 2, 2, 0, 0, 1) + std::string(24, 0), -1},
        {"type 1", header(1, 1, 2, 0, 0, 1) + std::string(24, 0), -2},
        {"no network from these sizes", header(1, 2, 0, 0, 0, 1), -3},
        {"over the size cap", header(1, 2, 4096, 1, 4096, 1), -3},
        {"sizes beyond 32 bits", header(1, 2, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), -3},
        {"truncated weights", header(1, 2, 2, 0, 0, 1) + std::string(20, 0), -99},
        {"truncated header", header(1, 2, 2, 0, 0, 1).substr(0, 9), -99},
        {"empty", "", -99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::WriteFile("bad.ann", c.bytes);
        genann* ann = (genann*)0x1;
        vt::CaptureStdout quiet;
        EXPECT_EQ(genann_read(&ann, "bad.ann"), c.code);
        EXPECT_EQ(ann, (genann*)0x1);
    }
    genann* none = nullptr;
    std::string log;
    {
        vt::CaptureStdout out;
        EXPECT_EQ(genann_read(&none, "missing.ann"), -99);
        log = out.Take();
    }
    EXPECT_NE(log.find("ASSERT_FILE_OPEN_ERROR: File_Open(&file, path, \"r\") failed at Libs/AI/genann.cpp:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("(genann_read)\n"), std::string::npos);

    Net n(genann_init(1, 0, 0, 1));
    {
        vt::CaptureStdout out;
        EXPECT_EQ(genann_write(n.ann, "no/such/folder/x.ann"), -99);
        log = out.Take();
    }
    EXPECT_NE(log.find("ASSERT_FILE_OPEN_ERROR: File_Open(&file, path, \"w\") failed at"), std::string::npos) << log;
}

TEST(genann, PrintsSizesAndTheWeightSum)
{
    Net n(genann_init(2, 0, 0, 1));
    n->weight[0] = 1.25, n->weight[1] = 2, n->weight[2] = -0.5;
    std::string log;
    {
        vt::CaptureStdout out;
        genann_print(n.ann);
        log = out.Take();
    }
    // The console stamps each line; the texts follow in order.
    size_t at = 0;
    for (std::string part :
         {"\r\n" + std::string(48, '-') + "\r\n", std::string("Inputs: 2, Hidden layers: 0, Hidden: 0, Outputs: 1\r\n"),
          std::string("ADDED: 2.75\r\n"), std::string(48, '-') + "\r\n"}) {
        at = log.find(part, at);
        ASSERT_NE(at, std::string::npos) << part << log;
    }
}

// The numpy reading of the same file: one run and one training step agree to 1e-12.
TEST(genann, MatchesTheNumpyReference)
{
    vt::TempDir dir;
    srand(7);
    struct Case {
        int inputs, layers, hidden, outputs;
    } cases[] = {{2, 0, 0, 1}, {2, 1, 4, 1}, {5, 3, 6, 3}, {16, 2, 32, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layers);
        Net n(genann_init(c.inputs, c.layers, c.hidden, c.outputs));
        for (int i = 0; i < n->total_weights; i++)
            n->weight[i] *= 6;  // reach the flat parts of the sigmoid too
        ASSERT_EQ(genann_write(n.ann, "ref.ann"), 0);
        std::vector<double> in(c.inputs), desired(c.outputs);
        std::ostringstream job;
        job.precision(17);
        job << R"({"rate":0.7,"inputs":[)";
        for (int k = 0; k < c.inputs; k++)
            in[k] = 0.3 * k - 1, job << (k ? "," : "") << in[k];
        job << R"(],"desired":[)";
        for (int k = 0; k < c.outputs; k++)
            desired[k] = k % 2, job << (k ? "," : "") << desired[k];
        job << "]}";
        vt::WriteFile("job.json", job.str());
        std::string reply =
            vt::Sh("/usr/bin/python3 " VORN_SOURCE_DIR "/tests/support/genann_ref.py ref.ann < job.json");
        ASSERT_NE(reply, "<failed>");
        json_t* doc = json_loads(reply.c_str(), 0, nullptr);
        ASSERT_NE(doc, nullptr) << reply;
        std::vector<double> out(genann_run(n.ann, in.data()), genann_run(n.ann, in.data()) + c.outputs);
        genann_train(n.ann, in.data(), desired.data(), 0.7);
        json_t* run = json_object_get(doc, "run");
        json_t* weights = json_object_get(doc, "weights");
        ASSERT_EQ(json_array_size(run), size_t(c.outputs));
        ASSERT_EQ(json_array_size(weights), size_t(n->total_weights));
        for (int k = 0; k < c.outputs; k++)
            EXPECT_NEAR(json_real_value(json_array_get(run, k)), out[k], 1e-12);
        for (int i = 0; i < n->total_weights; i++)
            EXPECT_NEAR(json_number_value(json_array_get(weights, i)), n->weight[i], 1e-12) << i;
        json_decref(doc);
    }
}

}  // namespace
