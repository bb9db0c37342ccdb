// The schedule file reader on any text: a file that opens writes a file text
// that is JSON and opens again to the same text; items stay within their
// bound; a refused file is left as it was, and a file whose items are dropped
// is first kept aside as it was. Files live in a folder of the run.
#include <ftw.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "Libs/File.h"
#include "Libs/JSON/json_extend.h"
#include "core/StateMachineWorker.h"
#include "schedules/wScheduleV2.h"
#include "schedules/wSchedulesV2.h"

namespace {

constexpr char kId[] = "5b0c1d2e-3f40-4a51-8b62-7c8d9e0f1a2b";
char g_folder[64] = "/tmp/vorn-fuzz-file-XXXXXX";

int Remove(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }
void Clean() { nftw(g_folder, Remove, 8, FTW_DEPTH | FTW_PHYS); }

wSchedulesV2* Setup()
{
    if (!mkdtemp(g_folder))
        abort();
    atexit(Clean);
    File_SetLog(nullptr);  // what is kept aside is said on the console only, not in a log file where the run stands
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
    StateMachineWorker_Initialize();
    g_wSchedulesV2_Network = nullptr;
    wSchedulesV2* store = nullptr;
    if (wSchedulesV2_Initialize(g_folder, &store) != 0)
        abort();
    return store;
}

std::string Read(const std::string& path)
{
    std::string out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

std::string Text(const wScheduleV2* s)
{
    wString t;
    wString_Initialize(&t, 1024);
    wScheduleV2_GetData(s, 1, &t);
    std::string out(t.text, t.length);
    wString_Dispose(&t);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static wSchedulesV2* store = Setup();
    if (size > 1 << 16)
        return 0;
    std::string path = std::string(g_folder) + "/" + kId + ".json", input((const char*)data, size);
    File_WriteAtomic(path.c_str(), data, size);
    wScheduleV2* s = nullptr;
    if (wSchedulesV2_OpenOrCreate(store, kId, "N", nullptr, &s) != 0) {
        if (Read(path) != input)
            abort();  // a refused file is never touched
        return 0;
    }
    if (s->items.count > wScheduleV2_ItemsMax)
        abort();
    if (std::string kept = path + ".broken"; access(kept.c_str(), F_OK) == 0) {
        if (Read(kept) != input)
            abort();
        unlink(kept.c_str());
    }
    std::string once = Text(s);
    json_value* doc = json_extend_parse(once.data(), once.size(), nullptr);
    if (!doc)
        abort();
    json_extend_free(doc);
    wSchedulesV2_RemoveSchedule(store, s);
    File_WriteAtomic(path.c_str(), once.data(), once.size());
    if (wSchedulesV2_OpenOrCreate(store, kId, "N", nullptr, &s) != 0 || Text(s) != once) {
        fprintf(stderr, "written:\n%s\n", once.c_str());
        abort();
    }
    wSchedulesV2_RemoveSchedule(store, s);
    return 0;
}
