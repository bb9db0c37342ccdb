#pragma once
// Drives the scheduler for tests whose peers are real sockets and processes:
// passes with a short pause between, until a condition holds.
#include <unistd.h>

#include <chrono>

#include "core/StateMachineWorker.h"

namespace vt {

// true once done() holds after a pass; false when ms of real time ran out.
// The peers run at their own pace, so the bound is time, not a count of
// passes: a deadline a loaded machine keeps.
template <class F>
bool PassUntil(F done, int ms = 30000)
{
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);;) {
        StateMachineWorker_Work(nullptr);
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        usleep(100);
    }
}

}  // namespace vt
