// JSON bodies as a peer sends them: any bytes, with or without the closing
// NUL. The body ends where an inaccessible page begins, so reading past it
// faults even inside the (uninstrumented) JSON library.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "Libs/ComMessage.h"
#include "Libs/JSON/JSON.h"

static uint8_t* GuardedPageEnd()
{
    static uint8_t* end = [] {
        const long page = sysconf(_SC_PAGESIZE);
        void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map == MAP_FAILED || mprotect(static_cast<uint8_t*>(map) + page, page, PROT_NONE) != 0)
            abort();
        return static_cast<uint8_t*>(map) + page;
    }();
    return end;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4000)
        return 0;
    // The first byte places the read position inside the body.
    const uint32_t n = uint32_t(size - 1);
    const uint32_t skip = n ? data[0] % (n + 1) : 0;
    uint8_t* storage = GuardedPageEnd() - n;
    memcpy(storage, data + 1, n);

    ComMessage m{};
    Buffer_Set(&m.buffer, storage, n);
    Buffer_ForwardWrite(&m.buffer, n);
    Buffer_ForwardRead(&m.buffer, skip);
    m.content = ComMessage_Content_JSON;
    if (json_t* doc = ComMessage_ReadJSON(&m))
        jansson_decref(doc);
    if (m.buffer.m_UnreadSize != n - skip)
        abort();
    return 0;
}
