#include "Libs/Folder.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Path.h"
#include "Libs/wString.h"

// ---- Directory cursor --------------------------------------------------------

int tinydir_open(tinydir_dir* dir, const char* path)
{
    if (!dir || !path || !*path) {
        errno = EINVAL;
        return -1;
    }
    size_t len = strlen(path);
    if (len >= TINYDIR_PATH_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memset(dir, 0, sizeof *dir);
    memcpy(dir->path, path, len + 1);
    dir->_d = opendir(path);
    if (!dir->_d) {
        memset(dir, 0, sizeof *dir);
        errno = ENOENT;
        return -1;
    }
    dir->_e = readdir(dir->_d);
    dir->has_next = dir->_e != nullptr;
    return 0;
}

int tinydir_next(tinydir_dir* dir)
{
    if (!dir) {
        errno = EINVAL;
        return -1;
    }
    if (!dir->has_next) {
        errno = ENOENT;
        return -1;
    }
    dir->_e = readdir(dir->_d);
    dir->has_next = dir->_e != nullptr;
    return 0;
}

int tinydir_readfile(const tinydir_dir* dir, tinydir_file* file)
{
    if (!dir || !file) {
        errno = EINVAL;
        return -1;
    }
    if (!dir->_e) {
        errno = ENOENT;
        return -1;
    }
    const char* name = dir->_e->d_name;
    size_t folder = strlen(dir->path), len = strlen(name);
    if (folder + 1 + len >= TINYDIR_PATH_MAX || len >= TINYDIR_FILENAME_MAX) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(file->path, dir->path, folder);
    file->path[folder] = '/';
    memcpy(file->path + folder + 1, name, len + 1);
    memcpy(file->name, name, len + 1);
    _tinydir_get_ext(file);
    if (lstat(file->path, &file->_s) != 0)
        return -1;
    file->is_dir = S_ISDIR(file->_s.st_mode);
    file->is_reg = S_ISREG(file->_s.st_mode);
    return 0;
}

void tinydir_close(tinydir_dir* dir)
{
    if (!dir)
        return;
    if (dir->_d)
        closedir(dir->_d);
    memset(dir, 0, sizeof *dir);
}

void _tinydir_get_ext(tinydir_file* file)
{
    char* dot = strrchr(file->name, '.');
    file->extension = dot ? dot + 1 : file->name + strlen(file->name);
}

// A cursor that closes itself on every way out of a walk.
struct Walk {
    tinydir_dir dir;
    int opened;
    explicit Walk(const char* path, bool resolve = true)
        : opened(path && tinydir_open(&dir, resolve ? Folder_GetFullPath(path) : path) == 0)
    {}
    ~Walk() { tinydir_close(&dir); }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;
};

static bool IsDotEntry(const tinydir_file& file) { return strcmp(file.name, ".") == 0 || strcmp(file.name, "..") == 0; }

// Entries whose path Folder_GetFullPath would cut name another file: never act on them.
static bool IsAddressable(const tinydir_file& file) { return strlen(file.path) < FOLDER_BUFFER_SIZE; }

// ---- Folders -----------------------------------------------------------------

int Folder_Create(const char* path)
{
    const char* full = Folder_GetFullPath(path);
    int result = 0;
    if (mkdir(full, 0777) != 0) {
        int error = errno;
        result = error == EEXIST ? 1 : -1;
        if (result < 0)
            wrintf("mkdir(%s) failed: %i", full, error);
    }
    wrintf("Folder_Create(%s): %i\r\n", path, result);
    return result;
}

int Folder_CreateRecursive(const char* path)
{
    char full[FOLDER_BUFFER_SIZE];
    strcpy(full, Folder_GetFullPath(path));  // each Folder_Create rewrites the shared buffer
    for (char* p = full + 1; *p; p++) {      // a leading "/" names no folder to make
        if (*p != '/')
            continue;
        *p = 0;
        Folder_Create(full);
        *p = '/';
    }
    return Folder_Create(full) >= 0 ? 0 : -1;
}

bool Folder_Exists(const char* path)
{
    DIR* d = opendir(Folder_GetFullPath(path));
    if (d)
        closedir(d);
    return d != nullptr;
}

int Folder_isEmpty(const char* path)
{
    Walk walk(path);
    for (; walk.opened && walk.dir.has_next; tinydir_next(&walk.dir)) {
        const char* name = walk.dir._e->d_name;
        if (strcmp(name, ".") != 0 && strcmp(name, "..") != 0)
            return 0;
    }
    return 1;
}

int Folder_Move(const char* from, const char* to) { return rename(from, to) == 0 ? 0 : -1; }

int Folder_Rename(const char* from, const char* to) { return Folder_Move(from, to); }

// Recreates the link at dest, pointing where the original points, in place of
// a file or link there; the target itself is never looked at.
static int CopyLink(const char* link, const char* dest)
{
    char target[TINYDIR_PATH_MAX];
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < 0)
        return -1;
    target[n] = 0;
    struct stat st;
    if (lstat(dest, &st) == 0 && !S_ISDIR(st.st_mode))
        unlink(dest);
    return symlink(target, dest) == 0 ? 0 : -1;
}

static bool IsRealFolder(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int Folder_Copy(const char* from, const char* to)
{
    Folder_Create(to);
    char target[FOLDER_BUFFER_SIZE];
    strcpy(target, Folder_GetFullPath(to));
    size_t len = strlen(target);
    bool slash = len && target[len - 1] == '/';

    wString dest;
    if (wString_Initialize(&dest, 256) != 0)
        return -3;
    int result = 0;
    tinydir_file file;
    for (Walk walk(from); result == 0 && walk.opened && walk.dir.has_next; tinydir_next(&walk.dir)) {
        if (tinydir_readfile(&walk.dir, &file) != 0 || IsDotEntry(file))
            continue;
        if (!IsAddressable(file)) {
            result = file.is_dir ? -2 : -3;
            continue;
        }
        wString_Clear(&dest);
        wString_Put(&dest, target);
        if (!slash)
            wString_Put(&dest, "/");
        wString_Put(&dest, file.name);
        if (file.is_dir) {
            wString_Put(&dest, "/");
            if (Folder_Create(dest.text) != 0)
                result = -1;
            // A link in the destination would carry the copy out of it. The
            // test goes without the final "/", which would resolve the link.
            dest.text[dest.length - 1] = 0;
            bool real = IsRealFolder(dest.text);
            dest.text[dest.length - 1] = '/';
            if (!real || Folder_Copy(file.path, dest.text) != 0)
                result = -2;
        } else if (S_ISLNK(file._s.st_mode)) {
            if (CopyLink(file.path, dest.text) != 0)
                result = -3;
        } else if (File_Copy(file.path, dest.text) != 0) {
            result = -3;
        }
    }
    wString_Dispose(&dest);
    return result;
}

int Folder_RemoveAll(const char* path)
{
    if (!path || !*path)
        return -1;  // would otherwise delete nothing and report success
    struct stat st;
    if (lstat(Folder_GetFullPath(path), &st) != 0)
        return 0;  // nothing there to remove
    if (!S_ISDIR(st.st_mode))
        return -1;  // a link is not followed
    Walk walk(path);
    if (!walk.opened)
        return -1;
    int result = 0;
    tinydir_file file;
    for (; walk.dir.has_next; tinydir_next(&walk.dir)) {
        if (tinydir_readfile(&walk.dir, &file) != 0 || IsDotEntry(file) || !IsAddressable(file))
            continue;
        int r = file.is_dir ? Folder_Remove(file.path) : File_Remove(file.path);
        if (r == 1)
            result = 1;
    }
    return result;
}

int Folder_Remove(const char* path)
{
    if (Folder_RemoveAll(path) == 1) {
        wrintf("Preserved device specific file(s) in folder %s. Will not remove folder.", path);
        return 1;
    }
    wrintf("Removing folder: \"%s\"\r\n", path);
    return rmdir(Folder_GetFullPath(path)) == 0 ? 0 : -2;
}

int Folder_Open(tinydir_dir* dir, const char* path) { return tinydir_open(dir, Folder_GetFullPath(path)); }

int Folder_HasNext(const tinydir_dir* dir) { return dir->has_next; }

int Folder_ReadItem(const tinydir_dir* dir, Folder_Item* item)
{
    if (!item || tinydir_readfile(dir, &item->file) != 0)
        return -1;
    item->is_folder = item->file.is_dir != 0;
    item->path = item->file.path + (item->file.path[0] == '/');
    item->name = item->file.name;
    return 0;
}

int Folder_Next(tinydir_dir* dir) { return tinydir_next(dir); }

void Folder_Close(tinydir_dir* dir) { tinydir_close(dir); }

// ---- Text replacement --------------------------------------------------------

constexpr int REPLACE_BUDGET_S = 5;

// One file: 0, or 1 when it could not be read or written back.
static int ReplaceInFile(const tinydir_file& file, std::string_view find, std::string_view replace, int& examined,
                         int& changed, int& replacements)
{
    const char* path = file.path;
    std::string_view name(path);
    if (name.size() < 4 || name.substr(name.size() - 4) != ".xml")
        return 0;
    wrintf("File: %s...", path);
    examined++;
    int failed = 0;
    wString in{}, out{};
    if (wString_Initialize(&in, 1024) != 0 || wString_Initialize(&out, 1024) != 0) {
        failed = 1;
    } else if (file._s.st_size == 0) {
        // nothing to replace; the reader would call an empty file a failure
    } else if (wString_ReadFromFile(&in, path, REPLACE_BUDGET_S) != 0) {
        failed = 1;
    } else if (!find.empty()) {
        std::string_view text(in.text, in.length);
        int made = 0;
        size_t pos = 0;
        auto append = [&](std::string_view part) {
            // wString_Append reads a length of 0 as "up to the NUL"
            if (!part.empty() && wString_Append(&out, part.data(), (int)part.size()) != 0)
                failed = 1;
        };
        for (size_t hit; (hit = text.find(find, pos)) != std::string_view::npos; pos = hit + find.size()) {
            append(text.substr(pos, hit - pos));
            append(replace);
            made++;
        }
        append(text.substr(pos));
        replacements += made;
        if (made && !failed) {
            if (wString_SaveToFile(&out, path, REPLACE_BUDGET_S) == 0)
                changed++;
            else
                failed = 1;
        }
    }
    wString_Dispose(&in);
    wString_Dispose(&out);
    wrintf("DONE\r\n");
    return failed;
}

static int ReplaceInTree(const char* path, std::string_view find, std::string_view replace, int& examined, int& changed,
                         int& replacements)
{
    wrintf("Path: %s\r\n", path);
    int failures = 0;
    tinydir_file file;
    for (Walk walk(path, false); walk.opened && walk.dir.has_next; tinydir_next(&walk.dir)) {
        if (tinydir_readfile(&walk.dir, &file) != 0 || IsDotEntry(file))
            continue;
        if (file.is_dir)
            failures += ReplaceInTree(file.path, find, replace, examined, changed, replacements);
        else if (file.is_reg)  // a link is left as it is: rewriting it would turn it into a file
            failures += ReplaceInFile(file, find, replace, examined, changed, replacements);
    }
    return failures;
}

int ReplaceInFiles(const char* path, const char* find, const char* replace, int* filesExamined, int* filesChanged,
                   int* replacements)
{
    int examined = 0, changed = 0, made = 0;
    int failures = ReplaceInTree(path ? path : "", find ? find : "", replace ? replace : "", examined, changed, made);
    if (filesExamined)
        *filesExamined += examined;
    if (filesChanged)
        *filesChanged += changed;
    if (replacements)
        *replacements += made;
    return failures;
}
