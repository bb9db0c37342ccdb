/*
 * Wraps an IPv4 socket whose reads and writes are gated by the event loop's readiness flags.
 * Socket_Read and Socket_Write ask StateMachineWorker first and skip the system call when nothing
 * is due, and they report back when the kernel has no more to give or take. Both return the bytes
 * moved, 0 for nothing now and -1 for a failure. A descriptor of -1 marks a closed socket
 * throughout.
 */
#include "net/Socket.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "core/StateMachineWorker.h"

// Reads the flags first so that adding O_NONBLOCK keeps the others.
int Socket_SetNonBlocking(int descriptor)
{
    int flags = fcntl(descriptor, F_GETFL, 0);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    return 0;
}

// Turns off Nagle's algorithm, so small writes are not held back to be merged.
int Socket_SetNoDelay(int descriptor)
{
    int one = 1;
    return setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 ? 0 : -1;
}

int Socket_Initialize(Socket* socket, int type, int protocol, uint32_t ipv4, uint16_t port, const int* existing)
{
    // Takes over an open descriptor; type, protocol, ipv4 and port are ignored and address is not
    // filled.
    if (existing) {
        socket->descriptor = *existing;
        socket->state = SOCKET_STATE_CONNECTED;
        return 0;
    }
    socket->descriptor = ::socket(AF_INET, type, protocol);
    if (socket->descriptor < 0) {
        socket->descriptor = -1;
        return -1;
    }
    socket->state = SOCKET_STATE_IDLE;
    socket->address = sockaddr_in{};
    socket->address.sin_family = AF_INET;
    socket->address.sin_port = htons(port);
    socket->address.sin_addr.s_addr = htonl(ipv4);
    Socket_SetNonBlocking(socket->descriptor);
    // The outcome shows on the first read or write.
    (void)connect(socket->descriptor, reinterpret_cast<const sockaddr*>(&socket->address), sizeof socket->address);
    socket->state = SOCKET_STATE_CONNECTING;
    return 0;
}

int Socket_InitializePtr(int type, int protocol, uint32_t ipv4, uint16_t port, const int* existing, Socket** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true, .log = "Socket_Initialize: %i\r\n"}, [&](Socket* socket) {
        // A zeroed record would hold descriptor 0, which is a valid one, and disposing of it would
        // close a descriptor that is not ours.
        socket->descriptor = -1;
        return Socket_Initialize(socket, type, protocol, ipv4, port, existing);
    });
}

// The end of the stream also returns 0, so a caller that must notice it has to check for a hangup
// separately.
int Socket_Read(Socket* socket, void* buffer, int size)
{
    if (socket->descriptor < 0)
        return -1;
    // An owner that has the loop watch the socket is not asked to read it until something came.
    if (!(StateMachineWorker_Ready(socket->descriptor) & StateMachineWorker_READ)) {
        socket->state = SOCKET_STATE_CONNECTED;
        return 0;
    }
    ssize_t n = recv(socket->descriptor, buffer, size > 0 ? size_t(size) : 0, 0);
    if (n >= 0 || errno == EAGAIN) {
        if (n <= 0 && size > 0)  // would block, or the end of the stream: nothing more until the kernel says so
            StateMachineWorker_Drained(socket->descriptor, StateMachineWorker_READ);
        socket->state = SOCKET_STATE_CONNECTED;
        return n >= 0 ? int(n) : 0;
    }
    socket->state = SOCKET_STATE_ERROR;
    return -1;
}

int Socket_Write(Socket* socket, const void* data, int length)
{
    if (socket->descriptor < 0)
        return -1;
    if (!(StateMachineWorker_Ready(socket->descriptor) & StateMachineWorker_WRITE))
        return 0;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE, which
    // would end the process by default.
    ssize_t n = send(socket->descriptor, data, length > 0 ? size_t(length) : 0, MSG_NOSIGNAL);
    if (n >= 0)
        return int(n);
    if (errno == EAGAIN) {
        StateMachineWorker_Drained(socket->descriptor, StateMachineWorker_WRITE);
        return 0;
    }
    socket->state = SOCKET_STATE_ERROR;
    return -1;
}

int Socket_Disconnect(Socket* socket)
{
    if (socket->descriptor >= 0) {
        // Unwatch comes before close, because the kernel may give the number to a new descriptor
        // as soon as it is closed.
        StateMachineWorker_Unwatch(socket->descriptor);
        close(socket->descriptor);
    }
    // Makes a second call harmless, so Dispose may follow Disconnect.
    socket->descriptor = -1;
    socket->state = SOCKET_STATE_IDLE;
    return 1;
}

int Socket_Dispose(Socket* socket) { return Socket_Disconnect(socket); }

void Socket_DisposePtr(Socket** socket) { HeapRecord_DisposePtr(socket, Socket_Dispose); }
