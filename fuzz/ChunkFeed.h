#pragma once
// A fuzz input handed to a receiver as a byte stream, in reads of at most
// `chunk` bytes, so frames arrive whole, split and run together.
#include <cstddef>
#include <cstdint>
#include <cstring>

struct Feed {
    const uint8_t* data;
    size_t size, at, chunk;
};

// A carrier read: up to n bytes, 0 once the input is used up.
inline int Read(void* h, void* out, int n)
{
    auto* f = static_cast<Feed*>(h);
    size_t take = f->size - f->at;
    if (take > f->chunk)
        take = f->chunk;
    if (take > size_t(n))
        take = size_t(n);
    memcpy(out, f->data + f->at, take);
    f->at += take;
    return int(take);
}
