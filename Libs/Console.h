#pragma once
// Console print of every diagnostic line, the append-only log writer and the
// non-blocking key test of the foreground loop.

#include <cstdarg>
#include <cstddef>

// Prints "%Y-%m-%d %H:%M:%S: " (UTC) and the text; adds "\r\n" unless the
// format itself ends in "\r\n" (formats shorter than 2 characters get nothing).
// The text arguments are written as Console_FormatEscaped writes them.
void wrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for a text the program laid out itself (a table, an indented
// document): its text arguments keep their line breaks and tabs.
void wrintf_block(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Logger_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));  // text arguments escaped

// vsnprintf with the control characters of the text arguments ("%s", "%c":
// bytes below 0x20 and 0x7F) written as \r, \n, \t or \xNN, so that a name,
// mail, path or request field from outside never starts a line of its own.
// The format's own text, numbers and ordinary texts come out as vsnprintf
// writes them. The same result as vsnprintf: the length of the whole text.
int Console_FormatEscaped(char* out, size_t size, const char* format, va_list args);
int kbhit();                         // 1 a key waits (it stays to be read), 0 none
char* getInput(const char* prompt);  // the line without its end; valid until the next call

// The foreground loop's console keys, each as soon as it is typed, so that the
// loop can wait for standard input instead of testing it on every pass. Begin
// puts a terminal into non-canonical mode without echo until End (also run at
// exit and when SIGINT, SIGTERM, SIGHUP or SIGQUIT end the program) puts it
// back as it was; input that is not a terminal is read as it comes.
int Console_KeysBegin();  // the descriptor the keys arrive on (standard input)
int Console_ReadKey();    // the next key; -1 none waiting; -2 the input has ended
void Console_KeysEnd();
