#pragma once
// A lasting fault logged without flooding the console: one line when it is
// first seen, then at most one a minute with how often it came meanwhile, and
// one when it ends. The record also paces the retries of what keeps failing.
// One zeroed record per fault and owner, kept by the owner; nothing is
// allocated. Time is the monotonic clock (Libs/SystemTime.h).
#include <cstdint>

constexpr uint64_t FAULTLOG_INTERVAL_MS = 60000;  // the most one fault prints while it lasts

struct FaultLog {
    uint64_t since;    // monotonic ms the fault began; 0 while there is none
    uint64_t printed;  // monotonic ms of its last line
    uint32_t count;    // times seen since that line
    uint32_t total;    // times seen since it began
};

// The fault was seen now. Prints the text when it begins, ended as wrintf
// ends it, then, once a minute has passed since the last line, the text
// without its line end and " (again N times in S s)". 1 a line was printed,
// 0 only counted.
int FaultLog_Seen(FaultLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The fault is over: when one was seen, prints the text with " (N times in S s)"
// and clears the record: 1; 0 when there was none (nothing printed).
int FaultLog_End(FaultLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool FaultLog_Active(const FaultLog* log);
// How long to wait before trying again: first_ms after the first failure,
// doubled with every further one, at most max_ms; first_ms while none.
uint64_t FaultLog_RetryDelay(const FaultLog* log, uint64_t first_ms, uint64_t max_ms);
