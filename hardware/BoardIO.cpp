/*
 * Holds the hook record that drivers reach through BoardIO_Get, and the defaults used until
 * another is installed.
 */
#include "hardware/BoardIO.h"

#include "Libs/SystemTime.h"

static void Nothing() { g_VC_PlaceHolder_Function_VOID(); }
static uint8_t Program(const uint8_t* data, int length) { return g_VC_PlaceHolder_Function_CHAR(data, length); }
static int Verify(uint32_t start, uint32_t length, uint16_t crc)
{
    return g_VC_PlaceHolder_Function_INT(start, length, crc);
}
static void LedBit(int, int cycles)
{
    // The empty assembly statement has to be volatile, or the compiler could drop the loop and its
    // delay.
    for (int i = 0; i < cycles; i++)
        asm volatile("nop");
}
static int ReadPin(int pin) { return g_VC_PlaceHolder_Function_INT(pin); }
static void Line(int level) { g_VC_PlaceHolder_Value_INT = level; }
static int LineRead() { return g_VC_PlaceHolder_Value_INT; }
static void Delay(int cycles)
{
    for (int i = 0; i < cycles; i++)
        asm volatile("nop");
}
static void TerminalLine(const char*) {}
static void WaitMs(uint32_t ms)
{
    // Spins on the clock and blocks the thread; 0 ms returns at once.
    for (uint64_t start = SystemMonotonicMS(nullptr); SystemMonotonicMS(nullptr) - start < ms;) {}
}

// Filled by position, so the order must follow the fields of BoardIO. SDA and SCL share Line:
// raising SCL makes the next SDA read return 1.
static const BoardIO s_Defaults = {Nothing, Program, Verify,   Nothing, Nothing, Nothing,      LedBit, ReadPin,
                                   Line,    Line,    LineRead, Nothing, Delay,   TerminalLine, WaitMs};
static const BoardIO* s_IO = &s_Defaults;

const BoardIO* BoardIO_Defaults() { return &s_Defaults; }
// Stores the pointer, not a copy; the fallback keeps s_IO from ever being null.
void BoardIO_Set(const BoardIO* io) { s_IO = io ? io : &s_Defaults; }
const BoardIO& BoardIO_Get() { return *s_IO; }
