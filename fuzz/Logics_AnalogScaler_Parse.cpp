// An AnalogScaler curve text: parsed at creation and again, the segments of a
// clean curve checked to ascend, and the block run over NaN, infinities and huge inputs.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Libs/JSON/JSON.h"
#include "logics/LogicsBlock.h"
#include "logics/LogicsBlocks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    json_t* block = jansson_object();
    json_t* constant = jansson_object();
    jansson_object_set_new(constant, "Curve", jansson_stringn((const char*)data, size));
    jansson_object_set_new(block, "constant", constant);
    jansson_object_set_new(block, "id", jansson_integer(1));
    jansson_object_set_new(block, "type", jansson_integer(710));
    jansson_object_set_new(block, "uuid", jansson_string("00000002-0000-4000-8000-0000000002c7"));
    LogicsBlock* b = nullptr;
    if (LogicsBlock_Initialize(nullptr, block, &b) != 0)
        abort();  // a curve never fails the load
    void* instance = b->instance;
    if (Logics_AnalogScaler_Parse(instance) == 0) {
        // A clean curve's segment around any value is ordered.
        for (double v : {-1e300, -1.0, 0.0, 0.5, 1e300}) {
            const double *lower = nullptr, *upper = nullptr;
            Logics_AnalogScaler_GetPoints(instance, v, &lower, &upper);
            if (lower && upper && !(lower[0] < upper[0]))
                abort();
        }
    }
    double input = 0;
    void** slot = nullptr;
    if (LogicsBlock_GetInput(b, "DEC", "Input", &slot) == 1) {
        *slot = &input;
        for (double v : {0.0, -1.0, 5.5, double(NAN), double(INFINITY), -double(INFINITY), 1e308, -1e308}) {
            input = v;
            LogicsBlock_Work(b, 1, -1);
        }
    }
    LogicsBlock_Dispose(b);
    jansson_decref(block);
    return 0;
}
