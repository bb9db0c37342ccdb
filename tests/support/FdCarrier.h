#pragma once
// Carrier callbacks over a non-blocking descriptor (a socket pair end, a pty)
// for links that take a handle: the handle points at the descriptor.
#include <unistd.h>

namespace vt {

inline int FdRead(void* h, void* b, int n)
{
    ssize_t r = read(*static_cast<int*>(h), b, size_t(n));
    return r < 0 ? 0 : int(r);
}
inline int FdWrite(void* h, const void* d, int n)
{
    ssize_t r = write(*static_cast<int*>(h), d, size_t(n));
    return r < 0 ? 0 : int(r);
}

}  // namespace vt
