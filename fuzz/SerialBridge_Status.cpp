// Status bytes of any kind from the bridge, between writes of any length: the
// link's state stays one of its four and nothing reads or writes out of bounds.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hardware/SerialBridge.h"

namespace {

struct Feed {
    const uint8_t* data;
    size_t size, at;
};

int Open(void*) { return 0; }
int Read(void* h, uint8_t* b, int n)
{
    auto* f = static_cast<Feed*>(h);
    int k = 0;
    while (k < n && f->at < f->size)
        b[k++] = f->data[f->at++];
    return k;
}
int Write(void*, const uint8_t*, int n) { return n; }
void Close(void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    I2C_Serial* s = nullptr;
    if (I2C_Serial_Initialize(nullptr, nullptr, &s))
        return 0;
    Feed feed{data, size, 0};
    s->handle = &feed;
    s->open = Open, s->read = Read, s->write = Write, s->close = Close;
    uint8_t payload[300] = {};
    uint64_t now = 1;
    for (int step = 0; step < 4096 && feed.at < feed.size; step++) {
        I2C_Serial_Work(s->task, now += 37);
        if (feed.at < feed.size && (data[feed.at] & 0x80))
            I2C_Serial_Write(s, data[feed.at], payload, data[feed.at] * 2);
        if (s->state < I2C_Serial_StateOpen || s->state > I2C_Serial_StateReady)
            abort();
    }
    I2C_Serial_Dispose(s);
    return 0;
}
