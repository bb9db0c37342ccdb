// What the bootloader takes from the line: byte 0 picks the state (low 4
// bits) and the method (next 2 bits: "Program", "Verify", "Erase", "Reboot"),
// the rest is the body. A record handed to the flash must lie inside the body,
// the state must stay a known one and the LEDs take only the table's colours.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hardware/BoardIO.h"
#include "hardware/QuenthalBootloader.h"

namespace {

const uint8_t* g_Begin;
const uint8_t* g_End;

uint8_t Program(const uint8_t* data, int length)
{
    if (length < 0 || data < g_Begin || data + length > g_End)
        abort();
    return length % 7 == 3;  // now and then a failing flash
}

int Verify(uint32_t start, uint32_t, uint16_t) { return int(start & 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static BoardIO io = [] {
        BoardIO x = *BoardIO_Defaults();
        x.flashProgram = Program;
        x.flashVerify = Verify;
        return x;
    }();
    BoardIO_Set(&io);
    static const char* const kMethods[] = {"Program", "Verify", "Erase", "Reboot"};
    g_QuenthalBootloader_Port = "/nonexistent/ttyS0";
    QuenthalBootloader b;
    QuenthalBootloader_Initialize(&b);
    b.state = QuenthalBootloader_State((data[0] & 15) % QBL_StateCount);
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_NONE, 512);
    ComMessage_SetMethodString(&m, kMethods[(data[0] >> 4) & 3]);
    Buffer_AddBuffer(&m.buffer, data + 1, uint32_t(size - 1));
    g_Begin = m.buffer.m_Data;
    g_End = m.buffer.m_Data + m.buffer.m_DataSize;
    QuenthalBootloader_MessageReceived(&b, &m, 1000000);
    if (b.state >= QBL_StateCount)
        abort();
    for (const auto& c : b.leds.colors) {
        bool known = (c[0] == 0 && c[2] == 0 && (c[1] == 0 || c[1] == 110 || c[1] == 255)) ||
                     (c[0] == 128 && c[1] == 128 && c[2] == 80);
        if (!known)
            abort();
    }
    ComMessage m2;
    ComMessage_Initialize(&m2, ComMessage_Type_NONE, 512);
    QuenthalBootloader_NextMessage(&b, &m2, 1000000);
    ComMessage_Dispose(&m2);
    ComMessage_Dispose(&m);
    QuenthalBootloader_Dispose(&b);
    BoardIO_Set(nullptr);
    g_QuenthalBootloader_Port = "/dev/ttyS0";
    return 0;
}
