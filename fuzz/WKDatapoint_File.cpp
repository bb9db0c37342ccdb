// Datapoint files and change logs from arbitrary bytes: the first byte picks
// the file (0: the datapoint file, 1: its change log, 2: a written value).
// Loading never crashes; what was loaded or written saves and loads back the
// same; the change log gives only whole brace-delimited lines.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Libs/File.h"
#include "devices/WKDatapoint.h"
#include "devices/WKDatapoints.h"

namespace {

WKDatapoint* Open(WKDatapoints* registry)
{
    WKDatapoint* dp = nullptr;
    if (WKDatapoint_Initialize(registry, "dp", "C", "FLOAT", 1, &dp) != 0)
        abort();
    return dp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string folder = [] {
        static char name[] = "/tmp/vorn-fuzz-wkdp-XXXXXX";
        if (!mkdtemp(name))
            abort();
        atexit([] {
            for (const char* file : {"/dp.json", "/dp.json.write", "/dp.json.broken"})
                unlink((std::string(name) + file).c_str());
            rmdir(name);
        });
        return std::string(name);
    }();
    if (size == 0 || size > 16384)
        return 0;
    WKDatapoints registry;
    if (WKDatapoints_InitializeBase(&registry, folder.c_str(), "reg", 1) != 0)
        return 0;
    std::string file = folder + "/dp.json", log = file + ".write";
    unlink(file.c_str());
    unlink(log.c_str());
    for (const char* slot : {"", ".1", ".2", ".3", ".4"})  // what a broken input had kept aside
        unlink((file + ".broken" + slot).c_str());
    int kind = data[0] % 3;
    std::string body((const char*)data + 1, size - 1);
    if (kind < 2)
        File_WriteStringToPath(kind == 0 ? file.c_str() : log.c_str(), body.c_str(), 0);
    WKDatapoint* dp = Open(&registry);
    if (kind == 2 && WKDatapoint_Write(dp, body.c_str(), 0, body.c_str()) > 1)
        abort();
    bool restoring = dp->restoreTime != 0;  // may come due between the two loads
    std::string value = dp->value.text, connection = dp->connectionEnabled ? dp->connectionName.text : "";
    WKDatapoint_Save(dp, 1, "fuzz");
    wString out;
    wString_Initialize(&out, 64);
    if (WKDatapoint_GetChangeLog(dp, &out) == 0 && out.length &&
        (out.text[0] != '{' || out.text[out.length - 1] != '}'))
        abort();
    wString_Dispose(&out);
    WKDatapoint_Dispose(dp);
    dp = Open(&registry);
    if ((!restoring && value != dp->value.text) || connection != (dp->connectionEnabled ? dp->connectionName.text : ""))
        abort();
    WKDatapoint_Dispose(dp);
    WKDatapoints_DisposeBase(&registry);
    return 0;
}
