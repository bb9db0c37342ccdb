#include "core/LogFile.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Path.h"
#include "Libs/SystemTime.h"

// Moves path to path.1 when adding bytes would take it past the limit.
static void Rotate(const char* path, size_t bytes)
{
    char full[FOLDER_BUFFER_SIZE];
    snprintf(full, sizeof full, "%s", Folder_GetFullPath(path));
    struct stat st;
    if (stat(full, &st) != 0 || st.st_size == 0 || (size_t)st.st_size + bytes <= LOGFILE_LIMIT)
        return;
    char older[FOLDER_BUFFER_SIZE + 2];
    snprintf(older, sizeof older, "%s.1", full);
    rename(full, older);
}

int LogFile_Write(const char* path, const char* format, va_list args)
{
#ifdef VORN_QUIET_CONSOLE
    return 0;  // fuzz builds leave no log where they run, as they print nothing (Libs/Console.cpp)
#endif
    char message[LOGFILE_MESSAGE_MAX + 1];
    Console_FormatEscaped(message, sizeof message, format, args);  // one event, one line

    time_t seconds = (time_t)(SystemTimeMS(nullptr) / 1000);
    struct tm tm;
    gmtime_r(&seconds, &tm);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);

    // Besides the stamp the line holds " - ", "\r\n" and its NUL.
    char line[LOGFILE_LINE_MAX];
    int n = snprintf(line, sizeof line, "%s - %.*s\r\n", stamp, (int)(sizeof line - strlen(stamp) - 6), message);
    Rotate(path, (size_t)n);
    return File_WriteStringToPath(path, line, 1);
}
