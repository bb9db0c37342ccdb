// Requested paths of any bytes through a user's path check, in a root with
// links out of it: every accepted full path lies inside m_Root, keeps no
// ".." segment, and what exists of it resolves inside the root on disk.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "FileServicesWorld.h"
#include "services/vOduFilesystem_Path.h"
#include "services/vOduFilesystem_Server.h"

namespace {

// One server and one user instance are set up on the first input and shared by all later ones.
// Each input is then taken as a path and put through both check functions, and an accepted result
// is tested first as text and then against the disk.
vOduFilesystem_Server s_Server;
vOduFilesystem_Server_Instance s_User;

bool Prepare(fuzzworld::FileServicesWorld& world)
{
    namespace fs = std::filesystem;
    // Later steps build on this one, and a failure makes every input return at once.
    if (vOduFilesystem_Server_Initialize(&s_Server, nullptr, "vfs", "vfs/home", 1) != 0)
        return false;
    fs::create_directories("vfs/default/docs");
    // Links left by an earlier run in the same folder make creation fail, which is harmless here.
    std::error_code ignored;
    fs::create_directory_symlink("/", "vfs/default/out", ignored);
    // The target is relative to docs, so it leads to vfs/trash, beside default and not inside it.
    fs::create_directory_symlink("../../trash", "vfs/default/docs/up", ignored);
    fs::create_symlink("/etc/passwd", "vfs/default/passwd", ignored);
    return vOduFilesystem_Server_Instance_Initialize(&s_User, &s_Server, world.session) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto& world = fuzzworld::FileServicesWorld::Get();
    static const bool ready = world.ready && Prepare(world);
    if (!ready || size > 8192)
        return 0;
    // The input has no terminator, so strnlen bounds the search for a NUL by size.
    const std::string path(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    wString full, name;
    wString_Initialize(&full, 512);
    wString_Initialize(&name, 64);
    // The closing slash keeps out siblings that share the prefix: for a root "x/default",
    // "x/default2/a" does not match.
    const std::string root = std::string(s_User.m_Root.text) + "/";
    for (int item = 0; item < 2; ++item) {
        const int r = item ? vOduFilesystem_Server_Instance_PathCheckItem(&s_User, path.c_str(), &full, &name, 0)
                           : vOduFilesystem_Server_Instance_PathCheck(&s_User, path.c_str(), &full, &name, 0);
        if (r != 0) {
            // full is reused for both calls, so a refusal in the second must also clear what the
            // first stored.
            if (full.length != 0)
                abort();
            continue;
        }
        const std::string got = full.text;
        // Only whole ".." segments count, in the middle or at the end; a name such as "a..b"
        // passes.
        if (got.compare(0, root.size(), root) != 0 || got.find("/../") != std::string::npos ||
            (got.size() >= 3 && got.compare(got.size() - 3, 3, "/..") == 0))
            abort();
        if (!vOduFilesystem_Path_InsideOnDisk(s_User.m_Root.text, got.c_str(), item == 0))
            abort();
    }
    wString_Dispose(&full);
    wString_Dispose(&name);
    return 0;
}
