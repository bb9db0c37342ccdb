#pragma once
// In-memory byte carriers for the message-stack tests: a scripted carrier
// (queued reads, a write limit, scripted connect answers), a pair of them
// wired back to back, and an allocation counter for "nothing allocates while
// running" checks. Header-only; the callbacks match the link layers' carrier
// records (handle first).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "Libs/Buffer.h"
#include "Libs/ComMessage.h"
#include "Libs/WAllocator.h"

namespace vt {

struct MemoryCarrier {
    std::deque<std::vector<uint8_t>> reads;  // one chunk per read call (cut to the asked size)
    std::vector<uint8_t> written;            // everything accepted by write
    std::vector<int> writeSizes;             // the size offered on each write call
    std::deque<int> connectAnswers;          // popped per connect call; 0 when empty
    int writeLimit = 1 << 30;                // bytes taken per write call
    int writeResult = 0;                     // when non-zero: what write answers instead
    int connects = 0, disconnects = 0, works = 0;
    MemoryCarrier* peer = nullptr;  // writes go into the peer's reads as well

    static int Connect(void* h)
    {
        auto* c = static_cast<MemoryCarrier*>(h);
        ++c->connects;
        if (c->connectAnswers.empty())
            return 0;
        int r = c->connectAnswers.front();
        c->connectAnswers.pop_front();
        return r;
    }
    static int Read(void* h, void* out, int size)
    {
        auto* c = static_cast<MemoryCarrier*>(h);
        auto* buffer = static_cast<uint8_t*>(out);
        if (c->reads.empty())
            return 0;
        auto& chunk = c->reads.front();
        const int n = std::min<int>(size, int(chunk.size()));
        std::copy(chunk.begin(), chunk.begin() + n, buffer);
        chunk.erase(chunk.begin(), chunk.begin() + n);
        if (chunk.empty())
            c->reads.pop_front();
        return n;
    }
    static int Write(void* h, const void* bytes, int size)
    {
        auto* c = static_cast<MemoryCarrier*>(h);
        auto* data = static_cast<const uint8_t*>(bytes);
        c->writeSizes.push_back(size);
        if (c->writeResult != 0)
            return c->writeResult;
        const int n = std::min(size, c->writeLimit);
        c->written.insert(c->written.end(), data, data + n);
        if (c->peer)
            c->peer->reads.emplace_back(data, data + n);
        return n;
    }
    static void Work(void* h, uint64_t) { ++static_cast<MemoryCarrier*>(h)->works; }
    static int Disconnect(void* h)
    {
        ++static_cast<MemoryCarrier*>(h)->disconnects;
        return 1;
    }

    void Feed(const std::vector<uint8_t>& bytes) { reads.push_back(bytes); }
    std::vector<uint8_t> Take()
    {
        std::vector<uint8_t> out;
        out.swap(written);
        return out;
    }
};

// The layer above a link: hands out queued bodies, records what it receives.
struct UpperQueue {
    std::vector<std::vector<uint8_t>> outgoing;
    std::vector<std::vector<uint8_t>> received;
    std::vector<uint32_t> unreadOnEntry;
    int polls = 0;

    static int Next(void* u, ComMessage* m, uint64_t)
    {
        auto* self = static_cast<UpperQueue*>(u);
        ++self->polls;
        if (self->outgoing.empty())
            return 0;
        Buffer_AddBuffer(&m->buffer, self->outgoing.front().data(), uint32_t(self->outgoing.front().size()));
        self->outgoing.erase(self->outgoing.begin());
        return 1;
    }
    static int Received(void* u, ComMessage* m, uint64_t)
    {
        auto* self = static_cast<UpperQueue*>(u);
        self->unreadOnEntry.push_back(m->buffer.m_UnreadSize);
        self->received.emplace_back(m->buffer.m_ReadPtr, m->buffer.m_ReadPtr + m->buffer.m_UnreadSize);
        return 1;
    }
};

// Counts the allocator's malloc and realloc calls while it lives.
class AllocationCounter {
public:
    AllocationCounter()
    {
        count_ = 0;
        WAllocator_SetSource(&kCounting);
    }
    ~AllocationCounter() { WAllocator_SetSource(nullptr); }
    int count() const { return count_; }

private:
    static inline int count_ = 0;
    static void* Malloc(size_t n)
    {
        ++count_;
        return malloc(n);
    }
    static void* Realloc(void* p, size_t n)
    {
        ++count_;
        return realloc(p, n);
    }
    static constexpr WAllocator_Source kCounting{Malloc, Realloc};
};

}  // namespace vt
