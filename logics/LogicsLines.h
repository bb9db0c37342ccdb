#pragma once
// The two line values that join transport blocks in a logic application: a
// carrier block publishes a LogicsCarrierLine (its transport's operations and
// handle), a link or network block a LogicsNetworkLine (the hooks of the
// layers above and below it). Each lives in the producing block's instance,
// at a stable address for the block's life; consumers hold its address only.
#include "Libs/ComMessage.h"

struct LogicsCarrierLine {
    void* handle;                  // the transport object, owned by the carrier block
    int (*connect)(void* handle);  // 0 ready; serial: negative failed; TCP: 2 in progress, 3 failed
    int (*flushRX)(void* handle);  // NULL when the transport has none
    int (*flushTX)(void* handle);
    int (*read)(void* handle, void* buffer, int size);         // count, 0 none now, negative error
    int (*write)(void* handle, const void* data, int length);  // count, negative error
    int (*disconnect)(void* handle);                           // 1
    int (*getBaudRate)(void* handle);                          // NULL when the transport has none
};

struct LogicsNetworkLine {
    ComMessage_FuncOut upper;  // written by the consuming (upper) block
    ComMessage_FuncIn lower;   // written by the producing (lower) block
};
