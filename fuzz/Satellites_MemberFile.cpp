// A member file of a registered family, loaded and resolved: whatever it
// holds, the registry keeps at most the member it names and one file for it.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Libs/File.h"
#include "core/StateMachineWorker.h"
#include "devices/Satellites.h"

namespace {

constexpr char kFamily[] = "5a7e1111-2222-4333-8444-555566667777";

// Registers the family once and returns the same pointer afterwards. The process moves into a
// fresh temporary folder first, because the member paths used here are relative and must resolve
// inside it.
SatellitesFamily* Family()
{
    static SatellitesFamily* family = [] {
        char folder[] = "/tmp/satellites-fuzz-XXXXXX";
        if (!mkdtemp(folder) || chdir(folder) != 0)
            abort();
        StateMachineWorker_Initialize();
        Satellites* holder = nullptr;
        SatellitesFamily* f = nullptr;
        const std::string description =
            std::string("{\"id\": \"") + kFamily +
            "\", \"function\": \"STRING(Sat)\", \"devices\": [{\"id\": \"lamp\", \"channel\": \"UI8(1)\"}]}";
        if (Satellites_InitializeGlobal(nullptr, &holder) != 0 ||
            Satellites_RegisterFamily(holder, description.c_str(), &f) != 0)
            abort();
        return f;
    }();
    return family;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SatellitesFamily* family = Family();
    const std::string path = std::string("satellites/") + kFamily + "/member.json";
    File_WriteAtomic(path.c_str(), data, size);
    // A refused file skips this block, but the cleanup after it still runs.
    if (SatellitesFamily_LoadDevice(family, path.c_str()) == 0) {
        // Relies on a successful load leaving its member at the tail of the list.
        auto* member = static_cast<SatellitesDevice*>(LinkedList_GetLast(&family->members));
        SatellitesDevice_Work(member, 0);
        // The name is built from the member's own id, which the input may choose: an id of "x"
        // means x.json beside member.json. This must come before the unload, while the member can
        // still be read.
        File_Remove(
            (std::string("satellites/") + kFamily + "/" + member->id.string + ".json").c_str());  // a new id's file
    }
    // The family is shared by all runs, so it is emptied here for the next input to start without
    // members.
    SatellitesFamily_UnloadDevices(family);
    File_Remove(path.c_str());
    return 0;
}
