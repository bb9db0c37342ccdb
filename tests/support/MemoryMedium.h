#pragma once
// An in-memory byte medium behind the two HardwareMemory callbacks. It can
// fail the n-th transfer, "crash" (silently drop every write after the n-th,
// as a killed process would) and counts what it was asked to do.
#include <cstdint>
#include <cstring>
#include <vector>

#include "hardware/HWFS.h"
#include "hardware/HardwareMemory.h"

namespace vt {

struct MemoryMedium {
    explicit MemoryMedium(uint32_t size) : bytes(size, 0) {}
    std::vector<uint8_t> bytes;
    int reads = 0, writes = 0;
    int fail_read = -1;    // the n-th read (from 0) fails
    int fail_write = -1;   // the n-th write (from 0) fails
    int crash_after = -1;  // writes from the n-th on are dropped without a word

    static int Read(void* user, uint32_t address, void* buffer, uint32_t len)
    {
        auto* m = static_cast<MemoryMedium*>(user);
        if (m->reads++ == m->fail_read || address + uint64_t(len) > m->bytes.size())
            return -1;
        memcpy(buffer, m->bytes.data() + address, len);
        return 0;
    }
    static int Write(void* user, uint32_t address, const void* data, uint32_t len)
    {
        auto* m = static_cast<MemoryMedium*>(user);
        int n = m->writes++;
        if (n == m->fail_write || address + uint64_t(len) > m->bytes.size())
            return -1;
        if (m->crash_after < 0 || n < m->crash_after)
            memcpy(m->bytes.data() + address, data, len);
        return 0;
    }
    void Attach(HardwareMemory* memory)
    {
        HardwareMemory_Initialize(memory, this, uint32_t(bytes.size()), Read, Write);
    }
};

// A 512-block board memory in RAM with a file system on it, for fixtures.
struct BoardMemory {
    MemoryMedium medium{0x8000};
    HardwareMemory m{};
    HWFS fs{};
    int Mount()
    {
        medium.Attach(&m);
        return HWFS_Initialize(&fs, &m);
    }
};

}  // namespace vt
