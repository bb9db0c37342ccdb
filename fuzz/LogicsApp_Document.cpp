// A whole application document (nested pages, wiring entries and constants of
// every JSON kind): created, run for 50 passes at random now and tick, and
// disposed, with nothing left behind.
#include <cstdint>
#include <cstdlib>

#include "Libs/JSON/JSON.h"
#include "LogicsWorld.h"
#include "logics/LogicsApp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    Logics* module = fuzzworld::Module();
    json_t* doc = jansson_loadb((const char*)data, size, 0, nullptr);
    if (!doc)
        return 0;
    LogicsApp* app = nullptr;
    if (LogicsApp_Initialize(module, nullptr, doc, nullptr, nullptr, &app) == 0) {
        uint32_t seed = uint32_t(size) * 2654435761u;
        double now = 0;
        for (int pass = 0; pass < 50; pass++) {
            seed = seed * 1103515245u + 12345u;
            now += (seed >> 16) % 3000 / 1000.0;  // forward, as the monotonic clock goes
            int32_t tick = (seed & 3) ? -1 : int32_t(seed >> 20);
            LogicsApp_Work(app, now, tick);
        }
        LogicsApp_Dispose(app);
    } else if (app) {
        abort();  // a failed creation hands nothing out
    }
    json_decref(doc);
    return 0;
}
