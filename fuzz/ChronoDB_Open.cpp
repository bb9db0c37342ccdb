// A ".cdb" file of any bytes opened and read: a header is accepted only with
// its check word, a supported version, an interval and a known type; reads at
// times across the series and past its end stay inside the file, and a file
// refused at open is kept aside, never read further.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Libs/ComValue.h"
#include "Libs/File.h"
#include "hardware/ChronoDB.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    static const std::string folder = "/tmp/vorn_fuzz_cdb_" + std::to_string(getpid());
    static const char id[] = "7fbc3e1b-9d57-4d80-913b-83b6bc444069";
    const std::string path = folder + "/" + id + ".cdb";
    mkdir(folder.c_str(), 0700);
    if (File_WriteAtomic(path.c_str(), data, size) != 0)
        return 0;
    ChronoDB db;
    int r = ChronoDB_Initialize(&db, folder.c_str(), id);
    if (r < -5 || r > 1)
        abort();
    if (r == -4 && File_Exist(path.c_str()))
        abort();  // a refused file is moved aside
    if (r == 0) {
        if (db.interval == 0 || db.type >= ComValue_Type_Count)
            abort();
        uint64_t end = ChronoDB_GetEndTime(&db);
        const uint64_t times[] = {db.startTime, db.startTime + db.interval * 3, end - 1, end, end + db.interval,
                                  UINT64_MAX};
        ComValue v;
        for (uint64_t t : times)
            for (int stepBack = 0; stepBack < 2; stepBack++) {
                uint64_t at = t;
                int g = ChronoDB_GetValue(&db, &at, &v, stepBack);
                if (g < -4 || g > 0 || (g == 0 && (at < db.startTime || v.type != db.type)))
                    abort();
            }
    }
    if (r >= 0)
        ChronoDB_Dispose(&db);
    remove(path.c_str());
    remove((path + ".broken").c_str());
    return 0;
}
