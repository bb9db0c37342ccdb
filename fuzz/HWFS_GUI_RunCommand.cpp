// Console lines over a formatted board memory: one line per input line.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hardware/HWFS_GUI.h"

namespace {

// Refilled with zeros for each input, so no file content carries over from one input to the next
// even though the HWFS object is static.
std::vector<uint8_t> g_bytes;

int Read(void*, uint32_t address, void* buffer, uint32_t len)
{
    memcpy(buffer, g_bytes.data() + address, len);
    return 0;
}

int Write(void*, uint32_t address, const void* data, uint32_t len)
{
    memcpy(g_bytes.data() + address, data, len);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_bytes.assign(0x1000, 0);  // 64 blocks: running out of room is quick to reach
    HardwareMemory memory{};
    HardwareMemory_Initialize(&memory, nullptr, uint32_t(g_bytes.size()), Read, Write);
    static HWFS fs;
    HWFS_Initialize(&fs, &memory);
    HWFS_GUI* gui = nullptr;
    if (HWFS_NewGUI(&fs, &gui) != 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    // The <= lets an empty last line through: "a\n" runs "a" and then "", and empty input still
    // runs one empty command. The cap of 64 bounds the work per input.
    for (int lines = 0; start <= text.size() && lines < 64; lines++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // c_str() makes the command end at the first NUL byte within the line.
        HWFS_GUI_RunCommand(gui, text.substr(start, end - start).c_str());
        start = end + 1;
    }
    HWFS_GUI_Dispose(&gui);
    return 0;
}
