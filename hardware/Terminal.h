#pragma once
// A six-line text console of 23 characters a line on a 128 x 64 SH1106 panel
// at address byte 0x78, scrolling, redrawn once a second. The terminal owns
// its display and panel; the bus belongs to the caller.
#include <cstdint>

#include "hardware/Display.h"
#include "hardware/I2C.h"
#include "hardware/SH1106.h"

constexpr int TERMINAL_LINES = 6;
constexpr int TERMINAL_COLUMNS = 23;

struct Terminal {
    I2C* bus;                        // not owned
    Display* display;                // owned
    SH1106* panel;                   // owned
    char lines[TERMINAL_LINES][25];  // NUL-terminated
    uint8_t last;                    // the character last written
    int32_t line, column;
    uint64_t nextRefresh;  // ms
};

int Terminal_Initialize(Terminal* terminal, I2C* bus);          // 0, -1 the panel or display could not be made
int Terminal_InitializePtr(I2C* bus, Terminal** out);           // 0, -1 no memory, -2 set-up failed
int Terminal_WriteChar(Terminal* terminal, uint8_t character);  // the Display_Update result
void Terminal_NewLine(Terminal* terminal);
int Terminal_Update(Terminal* terminal);  // the Display_Update result
void Terminal_Work(Terminal* terminal, uint64_t now);
void Terminal_Dispose(Terminal* terminal);
void Terminal_DisposePtr(Terminal** terminal);
