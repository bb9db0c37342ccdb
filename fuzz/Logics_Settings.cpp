// "settings.json" with any content: loaded and read with their codes; a file
// that is not version 5 is replaced by {"version": 5}.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Libs/File.h"
#include "Libs/JSON/JSON.h"
#include "LogicsWorld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    Logics* module = fuzzworld::Module();
    if (File_WriteAtomic("Logics/settings.json", data, size) != 0)
        abort();
    int load = Logics_Load(module);
    int read = Logics_Read(module);
    if (load < -2 || load > 0 || read < -2 || read > 0 || (load != 0 && read != -1))
        abort();
    if (read != 0) {
        jansson_decref(module->settings);
        module->settings = nullptr;
        if (Logics_Save(module) != 0 || Logics_Load(module) != 0 || Logics_Read(module) != 0)
            abort();
    }
    return 0;
}
