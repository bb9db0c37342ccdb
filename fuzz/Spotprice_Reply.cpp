// A spot-price reply body of any bytes into a temporary series: only finite
// prices of the fetched day and the days beside it are stored, so the series
// file never grows past them, whatever the body holds.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "Libs/ComValue.h"
#include "Libs/DateTimeMS.h"
#include "core/StateMachineWorker.h"
#include "hardware/ChronoDB.h"
#include "services/Spotprice.h"

namespace {

char s_Folder[] = "/tmp/vorn_fuzz_spotprice_XXXXXX";
uint8_t s_Zone = 1;
constexpr uint64_t DAY = 86400000, FETCHED = 1762300800000ull;  // 2025-11-05 00:00 UTC

void Remove()
{
    Spotprice_DisposePtr(&g_Spotprice);
    std::error_code ignored;
    std::filesystem::remove_all(s_Folder, ignored);
}

bool Start()
{
    static int state = 0;
    if (state)
        return state == 1;
    state = 2;
    if (!mkdtemp(s_Folder) || chdir(s_Folder) != 0)
        return false;
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
    DateTimeMS_SetTimezoneFlag(&s_Zone);
    StateMachineWorker_Initialize();
    if (Spotprice_InitializePtr(&g_Spotprice) != 0 || !g_Spotprice->database)
        return false;
    atexit(Remove);
    state = 1;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536 || !Start())
        return 0;
    int stored = Spotprice_Ingest(g_Spotprice, (const char*)data, size, FETCHED);
    ChronoDB* db = g_Spotprice->database;
    if (stored < 0 || ChronoDB_GetEndTime(db) > FETCHED + 2 * DAY + 8 * SPOTPRICE_INTERVAL_MS)
        abort();
    for (uint64_t t = FETCHED - DAY; t < FETCHED + 2 * DAY; t += SPOTPRICE_INTERVAL_MS) {
        uint64_t at = t;
        ComValue v{};
        if (ChronoDB_GetValue(db, &at, &v, 0) == 0 && (v.type != ComValue_Type_FLOAT || !std::isfinite(v.value.f)))
            abort();
    }
    return 0;
}
