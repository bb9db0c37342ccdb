#pragma once
// Every path the program opens, creates, lists or removes goes through
// Folder_GetFullPath. Its result lives in the one shared g_FolderBuffer until
// the next call, and file and folder operations call it internally: copy a
// path you need across another file or folder operation.

constexpr int FOLDER_BUFFER_SIZE = 1024;
extern char g_FolderBuffer[FOLDER_BUFFER_SIZE];

// The folder root ("") and path, cut to 1023 characters, runs of '/' made one;
// returns g_FolderBuffer. NULL returns the buffer unchanged (the last result).
char* Folder_GetFullPath(const char* path);
char* Folder_RemoveDoubleSlashes();  // collapses runs of '/' in g_FolderBuffer; its terminating NUL
