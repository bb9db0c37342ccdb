#pragma once
// An in-memory byte carrier for link layers and bridges: scripted connect
// results and read chunks (a chunk longer than the read's size is handed out
// over several reads), writes recorded, capped or refused, and counts of the
// connects and disconnects. Its static operations take the carrier as handle.
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

namespace vt {

struct FakeCarrier {
    std::deque<int> connects;  // results of the next connects; connect_result when empty
    int connect_result = 0;
    std::deque<std::string> chunks;  // what the next reads return
    int read_result = 0;             // a read's result when no chunk waits
    int write_result = 0;            // with write_limit 0: every write's result (nothing recorded)
    int write_limit = -1;            // bytes a write takes at most; -1 all, 0 see write_result
    std::string written;
    int connect_calls = 0, disconnect_calls = 0, write_calls = 0;

    static int Connect(void* u)
    {
        auto* c = (FakeCarrier*)u;
        c->connect_calls++;
        if (c->connects.empty())
            return c->connect_result;
        int r = c->connects.front();
        c->connects.pop_front();
        return r;
    }
    static int Read(void* u, void* buffer, int size)
    {
        auto* c = (FakeCarrier*)u;
        if (c->chunks.empty())
            return c->read_result;
        std::string& front = c->chunks.front();
        int n = std::min(size, (int)front.size());
        memcpy(buffer, front.data(), (size_t)n);
        front.erase(0, (size_t)n);
        if (front.empty())
            c->chunks.pop_front();
        return n;
    }
    static int Write(void* u, const void* data, int length)
    {
        auto* c = (FakeCarrier*)u;
        c->write_calls++;
        if (c->write_limit == 0)
            return c->write_result;
        int n = c->write_limit < 0 ? length : std::min(length, c->write_limit);
        c->written.append((const char*)data, (size_t)n);
        return n;
    }
    static int Disconnect(void* u)
    {
        ((FakeCarrier*)u)->disconnect_calls++;
        return 1;
    }
};

}  // namespace vt
