#pragma once
// Eight cooperative task slots run in index order by ProtoThreads_Run. A task
// keeps its resume point in its slot's state and ends by setting it to -1;
// the next pass prints that it finished and frees the slot.
#include <cstdint>

constexpr int PROTOTHREADS_SLOTS = 8;

struct ProtoThread;
using ProtoThread_Function = void (*)(ProtoThread* slot);

struct ProtoThread {
    int32_t state;            // 0 after creation, -1 finished, else the task's resume point
    ProtoThread_Function fn;  // NULL marks a free slot
    uint64_t value;           // the creator's user value
};

extern ProtoThread g_Protothreads[PROTOTHREADS_SLOTS];

void ProtoThreads_Init();                                          // frees all slots
int ProtoThreads_Create(ProtoThread_Function fn, uint64_t value);  // slot index, -1 all taken
int ProtoThreads_Run();                                            // one pass; the number of tasks called
void ProtoThreads_Dispose();
