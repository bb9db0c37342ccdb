#pragma once
// Console print of every diagnostic line, the append-only log writer and the
// non-blocking key test of the foreground loop.

// Prints "%Y-%m-%d %H:%M:%S: " (UTC) and the text; adds "\r\n" unless the
// format itself ends in "\r\n" (formats shorter than 2 characters get nothing).
void wrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Logger_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
int kbhit();                          // 1 a key waits (it stays to be read), 0 none
char* getInput(const char* prompt);   // the line without its end; valid until the next call
