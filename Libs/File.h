#pragma once
// File access. Every write that replaces a whole file goes through the atomic
// writer: a temporary file beside the target, flushed and fsynced, renamed
// over the target, then the folder fsynced. The worker is killed routinely by
// its watchdog, so a torn write must always leave the previous file intact.
#include <cstddef>
#include <cstdio>

struct File_AtomicWriter {
    FILE* file;          // the temporary file, open for writing
    char target[1024];
    char temp[1048];
};

int File_AtomicWriter_Open(File_AtomicWriter* writer, const char* path);  // 0, -1 path too long, -2 cannot create
int File_AtomicWriter_Commit(File_AtomicWriter* writer);  // 0, -1 write/flush, -2 fsync, -3 rename
void File_AtomicWriter_Abort(File_AtomicWriter* writer);  // drops the temporary file

int File_WriteAtomic(const char* path, const void* data, size_t length);  // 0, or the failing step above
