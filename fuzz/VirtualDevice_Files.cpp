// Any device file and staged file: loading the device, committing the staged
// data and taking the device out again never crash or leak (under ASan), and
// what is written back parses. Input: the device file, a NUL, the staged file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "Libs/File.h"
#include "VirtualFuzz.h"

static const char kId[] = "0e0e0e0e-1111-4222-8333-444455556666";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 16)
        return 0;
    FuzzWorld();
    const uint8_t* nul = (const uint8_t*)memchr(data, 0, size);
    size_t first = nul ? (size_t)(nul - data) : size;
    char file[128], staged[128];
    snprintf(file, sizeof file, "virtual/%s.FZ", kId);
    snprintf(staged, sizeof staged, "virtual/%s.save", kId);
    File_WriteAtomic(file, data, first);
    if (nul)
        File_WriteAtomic(staged, nul + 1, size - first - 1);
    VirtualModel* model = VirtualManager_GetModel("FZ");
    VirtualManager_LoadDevice(model, kId);
    VirtualDevice* device = nullptr;
    if (VirtualManager_GetDeviceByID(kId, &device) == 0) {
        VirtualDevice_CommitData(device);
        VirtualManager_DestroyDevice(&device);
        json_t* back = json_load_file(file, 0, nullptr);
        if (!back)
            abort();
        json_decref(back);
    }
    remove(file);
    remove(staged);
    for (const char* slot : {"", ".1", ".2", ".3", ".4"}) {  // a staged file that did not parse was kept aside
        char kept[160];
        snprintf(kept, sizeof kept, "%s.broken%s", staged, slot);
        remove(kept);
    }
    return 0;
}
