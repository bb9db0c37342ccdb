// The folder scan over any file names (one per line; "/" and NUL dropped):
// one alarm per uuid, each under its lower-case file name, whatever else lies
// in the folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "AlarmsFuzz.h"
#include "Libs/File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    alarmsfuzz::Manager();  // the private folder
    std::filesystem::remove_all("scan");
    std::filesystem::create_directories("scan");
    std::string name;
    for (size_t i = 0; i <= size; i++) {
        char c = i < size ? char(data[i]) : '\n';
        if (c != '\n') {
            if (c != '/' && c != 0 && name.size() < 200)
                name += c;
            continue;
        }
        if (!name.empty() && name != "." && name != "..")
            File_WriteAtomic(("scan/" + name).c_str(), "{\"version\":1}", 13);
        name.clear();
    }
    wAlarms m;
    alarmsfuzz::BareManager(&m);
    wString_Set(&m.folder, "scan");
    wAlarms_Load(&m);
    std::set<std::string> seen;
    for (LinkedListNode* node = m.alarms.head; node; node = node->next) {
        auto* a = (wAlarm*)node->item;
        std::string id = a->uuid.string;
        if (!seen.insert(id).second || std::string(a->filePath.text) != "scan/" + id + ".json" || !a->userAlarm)
            abort();
    }
    wAlarms_Dispose(&m);
    return 0;
}
