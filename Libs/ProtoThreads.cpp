// The slot table and its one-pass runner.
#include "Libs/ProtoThreads.h"

#include "Libs/Console.h"

ProtoThread g_Protothreads[PROTOTHREADS_SLOTS];

void ProtoThreads_Init()
{
    for (ProtoThread& slot : g_Protothreads)
        slot = {};
}

int ProtoThreads_Create(ProtoThread_Function fn, uint64_t value)
{
    for (int i = 0; i < PROTOTHREADS_SLOTS; i++) {
        if (g_Protothreads[i].fn)
            continue;
        wrintf("Creating thread %i\n", i);
        g_Protothreads[i] = {0, fn, value};
        return i;
    }
    return -1;
}

int ProtoThreads_Run()
{
    int called = 0;
    for (int i = 0; i < PROTOTHREADS_SLOTS; i++) {
        ProtoThread& slot = g_Protothreads[i];
        if (!slot.fn)
            continue;
        if (slot.state == -1) {
            wrintf("Thread %i finished\n", i);
            slot = {};
            continue;
        }
        slot.fn(&slot);
        called++;
    }
    return called;
}

void ProtoThreads_Dispose() {}
