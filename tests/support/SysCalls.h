#pragma once
// Counts the calls a test program makes of accept (accept4 counted with it),
// recv and read, so a test can show that an idle component asks the kernel
// nothing. Include it in
// exactly one source file of a test program: the definitions below stand in
// for the C library's (and the sanitizer's), count, and pass the call on.
#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vt {
struct SysCalls {
    int accept = 0, recv = 0, read = 0;
};
inline SysCalls g_sys_calls;  // since the start of the program; tests take differences
}  // namespace vt

extern "C" {

int accept(int fd, sockaddr* address, socklen_t* length)
{
    static auto next = reinterpret_cast<int (*)(int, sockaddr*, socklen_t*)>(dlsym(RTLD_NEXT, "accept"));
    vt::g_sys_calls.accept++;
    return next(fd, address, length);
}

int accept4(int fd, sockaddr* address, socklen_t* length, int flags)
{
    static auto next = reinterpret_cast<int (*)(int, sockaddr*, socklen_t*, int)>(dlsym(RTLD_NEXT, "accept4"));
    vt::g_sys_calls.accept++;
    return next(fd, address, length, flags);
}

ssize_t recv(int fd, void* buffer, size_t size, int flags)
{
    static auto next = reinterpret_cast<ssize_t (*)(int, void*, size_t, int)>(dlsym(RTLD_NEXT, "recv"));
    vt::g_sys_calls.recv++;
    return next(fd, buffer, size, flags);
}

ssize_t read(int fd, void* buffer, size_t size)
{
    static auto next = reinterpret_cast<ssize_t (*)(int, void*, size_t)>(dlsym(RTLD_NEXT, "read"));
    vt::g_sys_calls.read++;
    return next(fd, buffer, size);
}

}  // extern "C"
