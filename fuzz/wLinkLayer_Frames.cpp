// The WebSocket frame parser fed as a byte stream: a connected client link
// reads the input in pieces whose sizes the first byte chooses, hands every
// data frame to the packet reader and writes its pongs and pings nowhere.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/TessorPacket.h"
#include "net/wLinkLayer.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t left;
    size_t piece;
};

int Read(void* h, void* buffer, int size)
{
    auto* in = static_cast<Input*>(h);
    size_t n = in->left < in->piece ? in->left : in->piece;
    if (n > size_t(size))
        n = size_t(size);
    memcpy(buffer, in->data, n);
    in->data += n;
    in->left -= n;
    return int(n);
}
int Write(void*, const void*, int length) { return length; }
int Connect(void*) { return 0; }
int Disconnect(void*) { return 1; }

void Received(void*, wLinkMessage* m)
{
    if (m->length > WLINK_RECEIVE_LIMIT)
        abort();
    TessorPacket p;
    if (TessorPacket_Parse(&p, m->buffer, uint32_t(m->length)) == 0)
        TessorPacket_Release(&p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Input in{data + 1, size - 1, size_t(data[0] % 64) + 1};
    wPhysicalLayer physical;
    wPhysicalLayer_Initialize(&physical);
    wPhysicalLayer_Setup(&physical, &in, Connect, Read, Write, Disconnect);
    auto link = std::make_unique<wLinkLayer>();
    wLinkLayer_Initialize(link.get(), &physical, 1, Received, nullptr);
    link->state = 2;
    wLinkLayer_DisposeRequest(link.get());
    for (int guard = 0; in.left && guard < 100000; guard++) {
        int r = wLinkLayer_Work(link.get());
        if (r == WLINK_CLOSED || r == WLINK_FRAME_REFUSED)  // the refusal holds until a reset
            break;
    }
    wLinkLayer_Dispose(link.get());
    return 0;
}
