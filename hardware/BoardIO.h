#pragma once
// The board's hardware as the drivers reach it: one record of hooks, one per
// purpose. The defaults stand for a controller build (nothing moves, statuses
// 0, the I2C lines act on g_VC_PlaceHolder_Value_INT so every acknowledge
// reads high). A board build or a test installs its own record and keeps it alive.
#include <cstdint>

struct BoardIO {
    void (*flashErase)();                                               // erase the application area
    uint8_t (*flashProgram)(const uint8_t* data, int length);           // program a record; status byte, 0 ok
    int (*flashVerify)(uint32_t start, uint32_t length, uint16_t crc);  // 0 matches
    void (*restart)();                                                  // restart the processor
    void (*ledStart)();                                                 // begin a transfer on the LED data pin
    void (*ledEnd)();                                                   // end it; the chain latches
    void (*ledBit)(int one, int cycles);                                // one bit cell of the given busy-wait
    int (*readPin)(int pin);                                            // a BoardIO_Pin level, 1 high
    void (*sda)(int level);                                             // drive SDA, 1 released
    void (*scl)(int level);                                             // drive SCL
    int (*sdaRead)();                                                   // SDA level
    void (*i2cBracket)();                                               // claim / release the bus around a transaction
    void (*delay)(int cycles);                                          // the bit delay's busy-wait in no-op cycles
    void (*terminalLine)(const char* line);                             // a finished terminal line
    void (*waitMs)(uint32_t ms);                                        // a blocking wait on the monotonic clock
};

enum BoardIO_Pin {
    BoardIO_PinButton = 0,
    BoardIO_PinEncoderA = 1,
    BoardIO_PinEncoderB = 2,
    BoardIO_PinEncoderSwitch = 3
};

const BoardIO* BoardIO_Defaults();
void BoardIO_Set(const BoardIO* io);  // NULL restores the defaults
const BoardIO& BoardIO_Get();
