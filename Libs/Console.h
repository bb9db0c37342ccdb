#pragma once
// Console print of every diagnostic line, the append-only log writer and the
// non-blocking key test of the foreground loop.

// Prints "%Y-%m-%d %H:%M:%S: " (UTC) and the text; adds "\r\n" unless the
// format itself ends in "\r\n" (formats shorter than 2 characters get nothing).
void wrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Logger_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
int kbhit();                          // 1 a key waits (it stays to be read), 0 none
char* getInput(const char* prompt);   // the line without its end; valid until the next call

// The foreground loop's console keys, each as soon as it is typed, so that the
// loop can wait for standard input instead of testing it on every pass. Begin
// puts a terminal into non-canonical mode without echo until End (also run at
// exit and when SIGINT, SIGTERM, SIGHUP or SIGQUIT end the program) puts it
// back as it was; input that is not a terminal is read as it comes.
int Console_KeysBegin();  // the descriptor the keys arrive on (standard input)
int Console_ReadKey();    // the next key; -1 none waiting; -2 the input has ended
void Console_KeysEnd();
