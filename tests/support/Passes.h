#pragma once
// Drives the scheduler for tests whose peers are real sockets and processes:
// passes with a short pause between, until a condition holds.
#include <unistd.h>

#include "core/StateMachineWorker.h"

namespace vt {

// true once done() holds after a pass; false when the passes ran out.
template <class F>
bool PassUntil(F done, int passes = 50000)
{
    for (int i = 0; i < passes; i++) {
        StateMachineWorker_Work(nullptr);
        if (done())
            return true;
        usleep(100);
    }
    return false;
}

}  // namespace vt
