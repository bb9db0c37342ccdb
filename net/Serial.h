#pragma once
// A serial line through termios: raw 8N1, no flow control, modem lines
// ignored, non-blocking, never the process's controlling terminal. The carrier
// of the serial links (expansion modules, the I/O board, the serial bridge).
// The creator owns the record; Serial_Dispose closes the line and frees the path.
#include <cstdint>

#include "Libs/wString.h"

struct Serial {
    wString path;        // device path, e.g. "/dev/ttyUSB4"; growth step 16
    int32_t baud;        // baud rate asked for (reported as asked, see the table)
    uint8_t parity;      // as the creator passed it; the line is always 8N1
    uint8_t data_bits;   // as passed
    uint8_t stop_bits;   // as passed
    int32_t descriptor;  // -1 while closed
    uint8_t open;        // 1 after a successful Serial_Open
};

// The line speed a baud rate gives: the listed rates, 38400 for any other.
unsigned Serial_LineSpeed(int baud);  // a termios speed constant (B9600, ...)

int Serial_Initialize(Serial* serial, const char* path, int baud, uint8_t parity, uint8_t data_bits,
                      uint8_t stop_bits);  // 0, -1 no memory
int Serial_InitializePtr(const char* path, int baud, uint8_t parity, uint8_t data_bits, uint8_t stop_bits,
                         Serial** out);  // 0, -1 no memory
// Opens and sets up the line: 0, -1 cannot open, -2 attributes unreadable,
// -3 speed refused (the device is closed again on -2 and -3).
int Serial_SetupComPort(int* descriptor, const char* path, int baud, uint8_t parity, uint8_t data_bits,
                        uint8_t stop_bits);
int Serial_Open(Serial* serial);     // Serial_SetupComPort's result; everything pending is dropped
int Serial_FlushRX(Serial* serial);  // 0, -1 not open: pending input and output dropped and drained
int Serial_FlushTX(Serial* serial);  // 0, -1 not open: pending input and output dropped
int Serial_GetBaudRate(const Serial* serial);
int Serial_Read(Serial* serial, void* buffer, int size);         // count, 0 nothing (or gone), -1 error or closed
int Serial_Write(Serial* serial, const void* data, int length);  // count, -1 error (a full queue too) or closed
void Serial_WriteByte(Serial* serial, uint8_t byte);
int Serial_Close(Serial* serial);  // 1
void Serial_Dispose(Serial* serial);
void Serial_DisposePtr(Serial** serial);

// One write with SIGPIPE blocked; a SIGPIPE the write raised is consumed, one
// pending before is left alone. write's result, -1 when the mask cannot be set.
int Serial_safe_write(int descriptor, const void* data, int length);
