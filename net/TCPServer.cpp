#include "net/TCPServer.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "core/StateMachineWorker.h"

int TCPServer_Initialize(TCPServer* server, int reuse, void* user)
{
    *server = TCPServer{};
    server->user = user;
    server->descriptor = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (server->descriptor < 0) {
        server->descriptor = -1;
        return -1;
    }
    if (reuse == 1) {
        int on = 1;
        setsockopt(server->descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    Socket_SetNonBlocking(server->descriptor);
    return 0;
}

int TCPServer_InitializePtr(int reuse, void* user, TCPServer** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true, .log = "TCPServer_Initialize: %i\r\n"}, TCPServer_Initialize,
                                    reuse, user);
}

int TCPServer_Open(TCPServer* server, uint16_t port)
{
    server->port = port;
    server->address = sockaddr_in{};
    server->address.sin_family = AF_INET;
    server->address.sin_port = htons(port);
    server->address.sin_addr.s_addr = htonl(INADDR_ANY);
    int result = 0;
    if (bind(server->descriptor, reinterpret_cast<const sockaddr*>(&server->address), sizeof server->address) < 0)
        result = -1;
    else if (listen(server->descriptor, TCPSERVER_BACKLOG) < 0)
        result = -2;
    if (result != 0)
        TCPServer_Disconnect(server);
    else
        StateMachineWorker_Watch(server->descriptor, StateMachineWorker_READ);  // accept only when one is pending
    return result;
}

int TCPServer_Listen(TCPServer* server, uint16_t port, TCPServer_Callback callback)
{
    wrintf("TCPServer_Listen(%u);\r\n", port);
    int result = TCPServer_Open(server, port);
    if (result == 0)
        server->callback = callback;
    return result;
}

Socket* TCPServer_Accept(TCPServer* server, const char* name)
{
    if (server->descriptor < 0 || !(StateMachineWorker_Ready(server->descriptor) & StateMachineWorker_READ))
        return nullptr;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // Non-blocking from the start: one call where accept and two fcntl calls were three.
    int fd = accept4(server->descriptor, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK);
    if (fd < 0) {
        if (errno == EAGAIN)
            StateMachineWorker_Drained(server->descriptor, StateMachineWorker_READ);
        return nullptr;
    }
    wrintf("%s: %i\r\n", name, fd);
    Socket* socket = nullptr;
    int result = Socket_InitializePtr(SOCK_STREAM, IPPROTO_TCP, 0, 0, &fd, &socket);
    if (result != 0) {
        wrintf("Socket_InitializePtr: %i\r\n", result);
        shutdown(fd, SHUT_RDWR);
        close(fd);
        return nullptr;
    }
    socket->address = peer;
    socket->state = SOCKET_STATE_CONNECTED;
    return socket;
}

void TCPServer_Work(TCPServer* server)
{
    Socket* socket = TCPServer_Accept(server, "newFd");
    if (socket && (!server->callback || server->callback(socket, server->user) != 0))
        Socket_DisposePtr(&socket);
}

void TCPServer_Disconnect(TCPServer* server)
{
    if (server->descriptor >= 0) {
        StateMachineWorker_Unwatch(server->descriptor);
        close(server->descriptor);
    }
    server->descriptor = -1;
}

void TCPServer_Dispose(TCPServer* server) { TCPServer_Disconnect(server); }

void TCPServer_DisposePtr(TCPServer** server) { HeapRecord_DisposePtr(server, TCPServer_Dispose); }
