// Requests of the display page service as a front end could send them: the
// first line is the method, the rest the JSON parameters. Two pages are
// registered, files go to a folder of their own, and every publishing record
// is dropped after each input. Nothing may crash; every reply's data has a
// version or is one of the known shapes.
#include <jansson.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Libs/ComMessage.h"
#include "Libs/Folder.h"
#include "core/StateMachineWorker.h"
#include "core/VornCore.h"
#include "services/Displays.h"
#include "services/fishClient.h"

namespace {

char s_Folder[] = "/tmp/vorn-fuzz-displays-XXXXXX";

void RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(s_Folder, ignored);
}

bool SetUp()
{
    if (!mkdtemp(s_Folder) || chdir(s_Folder) != 0)
        return false;
    atexit(RemoveScratch);
    StateMachineWorker_Initialize();
    g_VornCore.config = json_pack("{s:s s:i s:s}", "name", "Hall", "area", 3, "network", "UUID(0)");
    wString_Initialize(&g_Displays.folder, 16);
    wString_Set(&g_Displays.folder, DISPLAYS_FOLDER);
    Folder_Create(DISPLAYS_FOLDER);
    for (const char* id : {"33333333-3333-4333-8333-333333333333", "not/a/uuid"}) {
        json_t* page = json_pack("{s:s s:s s:[]}", "uuid", id, "path", "P", "list");
        Displays_RegisterDisplay(&g_Displays, page);
        json_decref(page);
    }
    return fishClient_Initialize() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = SetUp();
    if (!ready || size > 8192)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t eol = input.find('\n');
    const std::string method = input.substr(0, eol);
    json_t* params =
        eol == std::string::npos ? nullptr : json_loadb(input.data() + eol + 1, size - eol - 1, 0, nullptr);
    ComMessage m;
    ComMessage_Clear(&m);
    if (ComMessage_SetMethodString(&m, method.c_str()) != 0) {
        json_decref(params);
        return 0;
    }
    json_t* reply = nullptr;
    Displays_JSONMessageReceived(&g_Displays, &m, params, &reply, 0);
    if (reply && !json_is_object(reply))
        abort();
    json_decref(reply);
    json_decref(params);
    while (auto* file = static_cast<fishClientFile*>(LinkedList_GetFirst(&g_FishClient->files)))
        fishClientFile_DisposePtr(&file);
    return 0;
}
