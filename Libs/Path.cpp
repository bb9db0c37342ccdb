#include "Libs/Path.h"

#include <initializer_list>

char g_FolderBuffer[FOLDER_BUFFER_SIZE];

// Where all paths are rooted. Empty: paths stay relative to the working folder.
static constexpr char s_FolderRoot[] = "";

char* Folder_GetFullPath(const char* path)
{
    if (path == nullptr)
        return g_FolderBuffer;
    // Copied forwards: with the empty root a result handed back in (a path
    // inside the buffer itself) comes out right too.
    int n = 0;
    for (const char* part : {s_FolderRoot, path})
        for (; *part != 0 && n < FOLDER_BUFFER_SIZE - 1; ++part)
            g_FolderBuffer[n++] = *part;
    g_FolderBuffer[n] = 0;
    Folder_RemoveDoubleSlashes();
    return g_FolderBuffer;
}

char* Folder_RemoveDoubleSlashes()
{
    char* write = g_FolderBuffer;
    for (const char* read = g_FolderBuffer; *read != 0; ++read)
        if (!(*read == '/' && write > g_FolderBuffer && write[-1] == '/'))
            *write++ = *read;
    *write = 0;
    return write;
}
