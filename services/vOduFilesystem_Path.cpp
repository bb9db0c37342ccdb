#include "services/vOduFilesystem_Path.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Libs/Path.h"

int vOduFilesystem_Path_Resolve(const char* root, const char* path, uint32_t max, std::string* full,
                                std::string_view* last)
{
    const std::string_view request(path);
    if (request.size() > max)
        return -1;
    std::vector<std::string_view> kept;
    for (size_t at = 0; at <= request.size();) {
        size_t end = request.find('/', at);
        if (end == std::string_view::npos)
            end = request.size();
        const std::string_view segment = request.substr(at, end - at);
        at = end + 1;
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..") {
            if (kept.empty())
                return -1;  // would leave the user's root
            kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }
    full->assign(root);
    for (std::string_view segment : kept)
        full->append("/").append(segment);
    if (kept.empty())
        full->append("/");
    if (full->size() >= FOLDER_BUFFER_SIZE - 1)
        return -1;  // Folder_GetFullPath would cut it to another path
    *last = kept.empty() ? std::string_view() : std::string_view(*full).substr(full->size() - kept.back().size());
    return 0;
}

bool vOduFilesystem_Path_InsideOnDisk(const char* root, const char* full, bool follow)
{
    char base[PATH_MAX], got[PATH_MAX];
    if (!realpath(Folder_GetFullPath(root), base))
        return false;
    std::string p = Folder_GetFullPath(full);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (!follow && p.size() > strlen(Folder_GetFullPath(root))) {
        const size_t slash = p.rfind('/');
        p.resize(slash == std::string::npos ? 0 : slash);
    }
    for (;;) {
        if (realpath(p.empty() ? "." : p.c_str(), got)) {
            const size_t n = strlen(base);
            return strcmp(base, "/") == 0 || (strncmp(got, base, n) == 0 && (got[n] == 0 || got[n] == '/'));
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        struct stat st;
        if (lstat(p.c_str(), &st) == 0)
            return false;  // there but unresolvable: a dangling link, whose target a create would follow
        const size_t slash = p.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return false;
        p.resize(slash);
    }
}
