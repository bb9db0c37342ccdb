// The pass order on generated applications against the evaluator in
// tests/support/logic_eval.py, written apart from the rules alone: random
// chains of Output blocks wired forwards and backwards, and pages with input
// and output ports, compared after a few passes.
#include <random>

#include "support/Logic.h"
#include "support/Shell.h"
#include "logics/LogicsBlocks.h"

using vt::Block;
using vt::Wire;

namespace {

// input is the JSON array of wires as text, "[]" for none. A name turns the block into a port when
// it lies on a page; an empty one leaves the constants empty.
std::string DecBlock(uint32_t id, const std::string& input, const std::string& name = "")
{
    return Block(id, 5, name.empty() ? "{}" : R"({"Name":")" + name + R"("})", input);
}

// A page of n blocks: inputs I0..I2, outputs O0..O2 and wiring inside it.
std::string Page(std::mt19937& rng, int n)
{
    std::string blocks;
    // Ids 100 to 102 are the page's inputs and ids from 200 on its other blocks, so the two ranges
    // stay apart.
    for (int k = 0; k < 3; k++)
        blocks += (k ? "," : "") + Block(100 + k, 4, R"({"Name":"I)" + std::to_string(k) + R"("})");
    for (int i = 0; i < n; i++) {
        // Half of the wires come from a page input and half from any block of the page, including
        // later ones and the block itself, so loops occur. The first three blocks are the outputs,
        // which means n must be at least 3 for all of them to exist; the caller passes 3 to 7.
        uint32_t source = rng() % 2 ? 100 + rng() % 3 : 200 + rng() % n;
        blocks += "," + DecBlock(200 + i, "[" + Wire("DEC", "Value", source, "Value") + "]",
                                 i < 3 ? "O" + std::to_string(i) : "");
    }
    return R"({"version":4,"name":"P","block":[)" + blocks + "]}";
}

}  // namespace

struct PassOrder : vt::LogicWorld {};

TEST_F(PassOrder, EngineAgreesWithTheEvaluatorOnRandomApplications)
{
    // The fixed seed makes the same 25 applications on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(20);
    int compared = 0;
    for (int round = 0; round < 25; round++) {
        SCOPED_TRACE(round);
        int n = 4 + rng() % 12;
        std::string blocks, initial = "{";
        std::vector<uint32_t> sources;
        for (int i = 1; i <= n; i++) {
            // One block in five is a source, one in five a page and the rest are wired blocks, on
            // average. Wires are drawn without looking at the kind of their source, so one may ask
            // a plain block for O1, and the engine and the evaluator have to agree on the result
            // of that too.
            int kind = rng() % 5;
            if (i > 1)
                blocks += ",";
            if (kind == 0) {  // a source that keeps its value
                blocks += DecBlock(i, "[]");
                sources.push_back(i);
            } else if (kind == 1) {  // a page, its inputs from anywhere in the application
                std::string in;
                for (int k = 0; k < 3; k++)
                    in += (k ? "," : "") + Wire("DEC", "I" + std::to_string(k), 1 + rng() % n, "Value");
                blocks += Block(i, 0, "{}", "[" + in + "]", R"(,"pageData":)" + Page(rng, 3 + rng() % 5));
            } else {
                uint32_t from = 1 + rng() % n;
                bool port = rng() % 3 == 0;  // a page output port, when that block is a page
                blocks += DecBlock(
                    i, "[" + Wire("DEC", "Value", from, port ? "O" + std::to_string(rng() % 3) : "Value") + "]");
            }
        }
        std::string doc =
            R"({"version":4,"file":{"uuid":"11111111-2222-4333-8444-555555555555","block":[)" + blocks + "]}}";
        LogicsApp* app = nullptr;
        {
            vt::Quiet quiet;
            app = Load(doc);
        }
        ASSERT_NE(app, nullptr) << doc;
        // The values are written after loading and before the first pass, and the same numbers go
        // into initial under the block's id, so both sides start alike. They are whole numbers
        // from 1 to 1000, which to_string writes exactly.
        for (uint32_t s : sources) {
            double v = 1 + rng() % 1000;
            *(double*)Output(app, s, "DEC", "Value") = v;
            initial += (initial.size() > 1 ? "," : "") + ("\"" + std::to_string(s) + "\":") + std::to_string(v);
        }
        initial += "}";
        // After one to four passes a value may still be on its way along a chain, which is where a
        // different order of blocks shows.
        int passes = 1 + rng() % 4;
        {
            vt::Quiet quiet;
            for (int p = 0; p < passes; p++)
                Work(app, 1 + p);
        }
        vt::WriteFile("doc.json", doc);
        vt::WriteFile("initial.json", initial);
        json_t* expected =
            json_loads(vt::Sh(std::string("/usr/bin/python3 ") + VORN_SOURCE_DIR +
                              "/tests/support/logic_eval.py doc.json initial.json " + std::to_string(passes))
                           .c_str(),
                       0, nullptr);
        // Output that is not JSON, as when the script fails, gives null and ends the test here.
        ASSERT_NE(expected, nullptr);
        // An empty answer would leave both loops below with nothing to compare and pass unnoticed,
        // so the entries are counted and checked at the end.
        compared += int(json_object_size(json_object_get(expected, "top")) +
                        json_object_size(json_object_get(expected, "pages")));
        const char* key;
        json_t* value;
        json_object_foreach(json_object_get(expected, "top"), key, value)
                EXPECT_EQ(vt::LogicWorld::Dec(app, atoi(key)), json_number_value(value))
            << "block " << key << "\n"
            << doc;
        json_t* pageValues;
        json_object_foreach(json_object_get(expected, "pages"), key, pageValues)
        {
            // A page is an application of its own, and block ids from 100 and 200 repeat in each
            // page, so inner blocks are looked up in the page and not in app.
            LogicsApp* page = Logics_InlinePage_GetPage(LogicsApp_GetBlock(app, atoi(key))->instance);
            ASSERT_NE(page, nullptr);
            const char* inner;
            json_object_foreach(pageValues, inner, value)
                    EXPECT_EQ(vt::LogicWorld::Dec(page, atoi(inner)), json_number_value(value))
                << "page " << key << " block " << inner;
        }
        // The keys and values used in the loops are borrowed from expected, so it is released
        // after them.
        json_decref(expected);
        Unload(app);
    }
    EXPECT_GT(compared, 100);  // the evaluator saw the blocks and pages
}
