#pragma once
// One IPv4 socket descriptor with its connection state and address: either a
// new socket whose non-blocking connect has been started, or a descriptor a
// listening server has accepted. Reads and writes never block. A record made
// by Socket_InitializePtr belongs to its creator (or to the accept callback it
// was handed to), who releases it with Socket_DisposePtr.
#include <cstdint>
#include <netinet/in.h>

enum : int32_t {
    SOCKET_STATE_ERROR = -1,
    SOCKET_STATE_IDLE = 0,
    SOCKET_STATE_CONNECTING = 1,
    SOCKET_STATE_CONNECTED = 2,
};

struct Socket {
    int32_t descriptor;   // -1 when closed
    int32_t state;        // SOCKET_STATE_*; advisory, see Socket_Read
    sockaddr_in address;  // the remote address, or the peer of an accepted socket
};

// 0 with the record in *out; -1 no memory; -2 the socket could not be made.
int Socket_InitializePtr(int type, int protocol, uint32_t ipv4, uint16_t port, const int* existing, Socket** out);
// existing: adopts *existing (state 2, address untouched). Otherwise a new
// non-blocking socket whose connect to ipv4:port (host order) is started and
// not awaited (state 1). 0, -1 no socket.
int Socket_Initialize(Socket* socket, int type, int protocol, uint32_t ipv4, uint16_t port, const int* existing);
// Bytes read; 0 nothing waiting or the peer has closed; -1 closed record or error.
int Socket_Read(Socket* socket, void* buffer, int size);
// Bytes sent (possibly fewer); 0 would block; -1 closed record or error. No SIGPIPE.
int Socket_Write(Socket* socket, const void* data, int length);
int Socket_Disconnect(Socket* socket);  // 1, also when already closed
int Socket_Dispose(Socket* socket);     // as Socket_Disconnect
void Socket_DisposePtr(Socket** socket);
int Socket_SetNonBlocking(int descriptor);  // 0, -1 fcntl failed
// Small writes leave at once instead of waiting for the peer's delayed
// acknowledgement (some 40 ms) behind an unacknowledged one. 0, -1 failed.
int Socket_SetNoDelay(int descriptor);
