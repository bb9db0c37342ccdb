#pragma once
// The append-only event logs of the core ("vorn.log") and of the daemon
// ("daemon.log"): one "<UTC time> - <message>\r\n" line per event. A log never
// grows past LOGFILE_LIMIT: the line that would pass it first moves the file
// to "<name>.1", replacing the older one, and starts a new file.
#include <cstdarg>
#include <cstddef>

constexpr size_t LOGFILE_LIMIT = 1048576;
constexpr int LOGFILE_MESSAGE_MAX = 4000;  // longer messages are cut
constexpr int LOGFILE_LINE_MAX = 4096;

// Formats and appends one line: 0, -1 cannot open, -2 short write.
int LogFile_Write(const char* path, const char* format, va_list args);
