#include "Libs/File.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int File_AtomicWriter_Open(File_AtomicWriter* writer, const char* path)
{
    writer->file = nullptr;
    size_t len = strlen(path);
    if (len == 0 || len >= sizeof writer->target)
        return -1;
    memcpy(writer->target, path, len + 1);
    // A fixed name: a write torn by a kill leaves one stale file that the next write reuses.
    snprintf(writer->temp, sizeof writer->temp, "%s.tmp", path);
    int fd = open(writer->temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -2;
    writer->file = fdopen(fd, "wb");
    if (!writer->file) {
        close(fd);
        unlink(writer->temp);
        return -2;
    }
    return 0;
}

void File_AtomicWriter_Abort(File_AtomicWriter* writer)
{
    if (!writer->file)
        return;
    fclose(writer->file);
    writer->file = nullptr;
    unlink(writer->temp);
}

static void SyncFolderOf(const char* path)
{
    char folder[1024];
    const char* slash = strrchr(path, '/');
    if (!slash)
        strcpy(folder, ".");
    else if (slash == path)
        strcpy(folder, "/");
    else
        snprintf(folder, sizeof folder, "%.*s", (int)(slash - path), path);
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

int File_AtomicWriter_Commit(File_AtomicWriter* writer)
{
    if (!writer->file)
        return -1;
    bool failed = ferror(writer->file) || fflush(writer->file) != 0;
    if (failed) {
        File_AtomicWriter_Abort(writer);
        return -1;
    }
    if (fsync(fileno(writer->file)) != 0) {
        File_AtomicWriter_Abort(writer);
        return -2;
    }
    int closed = fclose(writer->file);
    writer->file = nullptr;
    if (closed != 0 || rename(writer->temp, writer->target) != 0) {
        unlink(writer->temp);
        return -3;
    }
    SyncFolderOf(writer->target);
    return 0;
}

int File_WriteAtomic(const char* path, const void* data, size_t length)
{
    File_AtomicWriter writer;
    if (int r = File_AtomicWriter_Open(&writer, path); r != 0)
        return r;
    if (length && fwrite(data, 1, length, writer.file) != length) {
        File_AtomicWriter_Abort(&writer);
        return -1;
    }
    return File_AtomicWriter_Commit(&writer);
}
