#pragma once
// Folders: create (one or a chain), test, copy, move and remove, the last
// keeping the device's own files (see File_Remove). Every folder walk rests on
// the directory cursor below, owned by the caller (usually on the stack) from
// tinydir_open to tinydir_close. Entries are taken as they are: a symbolic
// link is never followed, so no walk leaves the folder it was given.
#include <cstdint>
#include <dirent.h>
#include <sys/stat.h>

constexpr int TINYDIR_PATH_MAX = 4096;
constexpr int TINYDIR_FILENAME_MAX = 256;

struct tinydir_dir {
    char path[TINYDIR_PATH_MAX];  // the folder walked
    int has_next;                 // 1 while _e holds an entry
    DIR* _d;
    struct dirent* _e;  // the current entry, NULL at the end
};

struct tinydir_file {
    char path[TINYDIR_PATH_MAX];  // cursor path, "/", name
    char name[TINYDIR_FILENAME_MAX];
    char* extension;  // after the name's last ".", else its empty end
    int is_dir;
    int is_reg;
    struct stat _s;  // of the entry itself (lstat): a link is a link
};

// Each 0, or -1 with errno: EINVAL NULL arguments or an empty path,
// ENAMETOOLONG over the limits, ENOENT no such folder or no entry.
// Every walk reports "." and ".." as well.
int tinydir_open(tinydir_dir* dir, const char* path);
int tinydir_next(tinydir_dir* dir);
int tinydir_readfile(const tinydir_dir* dir, tinydir_file* file);
void tinydir_close(tinydir_dir* dir);  // safe on NULL and on a closed cursor
void _tinydir_get_ext(tinydir_file* file);

struct Folder_Item {
    tinydir_file file;
    uint8_t is_folder;
    const char* path;  // file.path without one leading "/"
    const char* name;
};

// Paths go through Folder_GetFullPath unless said otherwise.
int Folder_Create(const char* path);           // 0 created, 1 already there, -1 failed; prints its line
int Folder_CreateRecursive(const char* path);  // every folder along it: 0, -1 the last could not be made
bool Folder_Exists(const char* path);
int Folder_isEmpty(const char* path);                 // 1 nothing but "." and ".." (or unopenable), else 0
int Folder_Move(const char* from, const char* to);    // rename, paths as given: 0, -1
int Folder_Rename(const char* from, const char* to);  // the same
// The tree of from into to: 0, -1 a subfolder could not be created or was
// already there, -2 a subfolder copy failed, -3 a file copy failed.
int Folder_Copy(const char* from, const char* to);
int Folder_Remove(const char* path);  // 0 deleted, 1 kept for device files, -2 cannot delete
// The contents but not the folder: 1 a device file was kept below, 0 otherwise
// (a missing folder included), -1 an empty path or a folder that cannot be read.
int Folder_RemoveAll(const char* path);

int Folder_Open(tinydir_dir* dir, const char* path);
int Folder_HasNext(const tinydir_dir* dir);
int Folder_ReadItem(const tinydir_dir* dir, Folder_Item* item);  // 0, -1
int Folder_Next(tinydir_dir* dir);
void Folder_Close(tinydir_dir* dir);

// Replaces find by replace in every ".xml" file below path (as given); adds to
// the three counters. The number of files that could not be read or written.
int ReplaceInFiles(const char* path, const char* find, const char* replace, int* filesExamined, int* filesChanged,
                   int* replacements);
