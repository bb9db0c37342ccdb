// Bodies the board sends: byte 0 picks the kind, the rest is the body.
// 0 a "Device" settings record, 1 a "Peripheral" record with its type block
// (taken over by a peripheral, then built again: what is built must parse).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hardware/HardwareSettings.h"
#include "hardware/Peripheral.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::vector<uint8_t> body(data + 1, data + size);
    Buffer b{};
    Buffer_Set(&b, body.data(), uint32_t(body.size()));
    Buffer_ForwardWrite(&b, uint32_t(body.size()));
    if (data[0] % 2 == 0) {
        Hardware_Settings s{};
        if (Hardware_ReadBuffer(nullptr, &b, &s) == 0 && s.peripherals > HARDWARE_MAX_PERIPHERALS)
            abort();
        return 0;
    }
    Peripheral p{};
    Peripheral_Record r{};
    if (Peripheral_ReadBuffer(&p, &b, &r) == 0) {
        Peripheral_SetupType(&p, r.type, &b);
        p.record = r;
        uint8_t out[PERIPHERAL_RECORD_MAX];
        Buffer o{};
        Buffer_Set(&o, out, sizeof out);
        if (Peripheral_BuildBuffer(&p, &o) != 0)
            abort();  // a taken-over record always fits its 80 bytes
        Peripheral q{};
        Peripheral_Record back{};
        if (Peripheral_ReadBuffer(&q, &o, &back) != 0 || back.type != r.type)
            abort();
        Peripheral_Dispose(&p);
    }
    return 0;
}
