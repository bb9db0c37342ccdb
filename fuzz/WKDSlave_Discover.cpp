// Discovery answers from arbitrary bytes: whatever a peer answers to
// "Discover", a mirror appears only under the slave's folder, named by the
// answer's "name", and nothing is created outside that folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "Libs/Folder.h"
#include "core/StateMachineWorker.h"
#include "devices/WKDSlave.h"
#include "devices/WKDatapoints.h"
#include "net/TessorPacket.h"
#include "net/wNetwork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string top = [] {
        static char name[] = "/tmp/vorn-fuzz-wkds-XXXXXX";
        if (!mkdtemp(name))
            abort();
        atexit([] { Folder_RemoveAll(name); });
        return std::string(name);
    }();
    if (size > 4096)
        return 0;
    std::string folder = top + "/slave/";
    Folder_RemoveAll(folder.c_str());
    WKDSlave* slave = nullptr;
    if (WKDSlave_Initialize(nullptr, folder.c_str(), &slave) != 0)
        abort();
    TessorPacket packet{};
    std::string payload((const char*)data, size);
    packet.m_Payload = (uint8_t*)payload.data();
    packet.m_PayloadLength = uint32_t(size);
    WKDSlave_DiscoverPacketStatus(nullptr, &packet, WNETWORK_STATUS_ANSWER, slave);
    for (LinkedListNode* n = slave->mirrors.head; n; n = n->next) {
        const char* name = ((WKDatapoints*)n->item)->name.text;
        if (!WKDSlave_ValidName(name))
            abort();
        struct stat st;
        if (stat((folder + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            abort();
    }
    WKDSlave_Dispose(slave);
    // Only the slave's folder is in the top folder.
    tinydir_dir dir;
    if (tinydir_open(&dir, top.c_str()) == 0) {
        for (; dir.has_next; tinydir_next(&dir)) {
            tinydir_file file;
            if (tinydir_readfile(&dir, &file) == 0 && strcmp(file.name, ".") && strcmp(file.name, "..") &&
                strcmp(file.name, "slave"))
                abort();
        }
        tinydir_close(&dir);
    }
    for (int i = 0; i < 4; i++)
        StateMachineWorker_Work(nullptr);
    return 0;
}
