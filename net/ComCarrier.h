#pragma once
// The byte-carrier convention every link layer is written against: a handle
// and four operations that take it first. The carrier belongs to whoever made
// the handle; a link layer only borrows it.
//   connect     0 connected (for TCP: started, completing in the background),
//               2 not yet (name lookup pending), 3 failed
//   read/write  bytes moved (> 0); 0 nothing now (a TCP read also after the
//               peer has closed); < 0 error or no connection
//   disconnect  1; the next connect starts over
// Link layers keep their own time-outs: a carrier never reports a dead peer.

enum : int {
    ComCarrier_State_Connected = 0,
    ComCarrier_State_Pending = 2,
    ComCarrier_State_Failed = 3,
};

struct ComCarrier {
    void* handle;
    int (*connect)(void* handle);
    int (*read)(void* handle, void* buffer, int size);
    int (*write)(void* handle, const void* data, int length);
    int (*disconnect)(void* handle);
};
