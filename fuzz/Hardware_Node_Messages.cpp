// Messages the board sends, straight into a master node with three
// peripherals on a board memory in RAM. Byte 0 picks the method (none: a
// value update, "Device", "Peripheral", "Firmware", the update client's
// function with "Heartbeat"), the rest is the body.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Libs/ComMessage.h"
#include "hardware/Hardware.h"

namespace {

std::vector<uint8_t> g_Bytes(0x8000);
int Read(void*, uint32_t a, void* b, uint32_t n)
{
    return a + uint64_t(n) <= g_Bytes.size() ? (memcpy(b, &g_Bytes[a], n), 0) : -1;
}
int Write(void*, uint32_t a, const void* d, uint32_t n)
{
    return a + uint64_t(n) <= g_Bytes.size() ? (memcpy(&g_Bytes[a], d, n), 0) : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::fill(g_Bytes.begin(), g_Bytes.end(), 0);
    HardwareMemory memory{};
    HardwareMemory_Initialize(&memory, nullptr, uint32_t(g_Bytes.size()), Read, Write);
    HWFS fs{};
    HWFS_Initialize(&fs, &memory);
    Hardware* node = nullptr;
    if (Hardware_InitializePtr(HARDWARE_ROLE_MASTER, nullptr, &fs, &node) != 0)
        return 0;
    node->settings.peripherals = 3;
    Hardware_ConfigurePeripherals(node);
    static const char* const methods[] = {nullptr, "Device", "Peripheral", "Firmware", "Heartbeat"};
    const uint8_t kind = data[0] % 5;
    ComMessage* m = nullptr;
    if (ComMessage_InitializePtr(ComMessage_Type_Request, -1, &m) == 0) {
        if (methods[kind])
            ComMessage_SetMethodString(m, methods[kind]);
        if (kind == 4)
            ComValue_SetString(&m->function, "QNT-BTL", 0);
        Buffer_AddBuffer(&m->buffer, data + 1, uint32_t(size - 1));
        Hardware_MessageReceived(node, m, 1000);
        ComMessage_DisposePtr(&m);
    }
    for (LinkedListNode* n = node->peripherals.head; n; n = n->next)
        if (static_cast<Peripheral*>(n->item)->record.type > PERIPHERAL_TYPE_MAX)
            __builtin_trap();
    Hardware_DisposePtr(&node);
    HWFS_Dispose(&fs);
    return 0;
}
