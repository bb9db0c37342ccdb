/*
 * Keeps a small grid of text in memory and redraws all of it through a Display onto an SH1106
 * panel. Terminal_WriteChar edits the grid and redraws at once, while Terminal_Work, called
 * repeatedly, services the panel and repeats the redraw every second. Drawn frames go from the
 * display to SH1106_OnUpdate, and the panel sends its bytes through Write to the caller's bus.
 */
#include "hardware/Terminal.h"

#include <cstring>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "hardware/BoardIO.h"

static uint8_t Ready(void*) { return 1; }

static int Write(void* user, uint8_t address, const uint8_t* data, int length)
{
    return I2C_Write(static_cast<Terminal*>(user)->bus, address, data, length);
}

int Terminal_Initialize(Terminal* t, I2C* bus)
{
    memset(t, 0, sizeof *t);
    t->bus = bus;
    // Write gets t back as its user pointer, so bus is set first and the record must stay at its
    // address while the panel lives.
    if (SH1106_Initialize(0x78, 0, Ready, Write, t, &t->panel))
        return -1;
    if (Display_Initialize(128, 64, SH1106_OnUpdate, t->panel, &t->display)) {
        SH1106_Dispose(t->panel);
        t->panel = nullptr;
        return -1;
    }
    return 0;
}

int Terminal_InitializePtr(I2C* bus, Terminal** out) { return HeapRecord_InitializePtr(out, Terminal_Initialize, bus); }

void Terminal_NewLine(Terminal* t)
{
    t->line++;
    t->column = 0;
    if (t->line < TERMINAL_LINES)
        return;
    for (int i = 1; i < TERMINAL_LINES; i++) {
        BoardIO_Get().terminalLine(t->lines[i]);
        memcpy(t->lines[i - 1], t->lines[i], sizeof t->lines[i]);
    }
    memset(t->lines[TERMINAL_LINES - 1], 0x01, 24);  // below the font's first character: draws blank
    t->lines[TERMINAL_LINES - 1][24] = 0;
    t->line = TERMINAL_LINES - 1;
}

int Terminal_WriteChar(Terminal* t, uint8_t c)
{
    if (c == '\r') {
        t->column = 0;
    } else if (c != '\n') {
        // A line feed takes effect only when the next character arrives, so a text ending in one
        // does not scroll yet. After "AB\r\n", the next letter opens the new line.
        if (t->last == '\n')
            Terminal_NewLine(t);
        t->lines[t->line][t->column++] = char(c);
        t->lines[t->line][t->column] = 0;
        if (t->column > TERMINAL_COLUMNS - 1)
            Terminal_NewLine(t);
    }
    t->last = c;
    return Terminal_Update(t);
}

int Terminal_Update(Terminal* t)
{
    Display_Clear(t->display);
    for (int i = 0; i < TERMINAL_LINES; i++) {
        BoardIO_Get().terminalLine(t->lines[i]);
        Display_DrawString(t->display, 0, i * 10, t->lines[i], Monospaced_plain_8, 0, 0);
    }
    return Display_Update(t->display, 0);
}

void Terminal_Work(Terminal* t, uint64_t now)
{
    SH1106_Work(t->panel, now);
    if (now >= t->nextRefresh) {
        t->nextRefresh = now + 1000;
        Terminal_Update(t);
    }
}

void Terminal_Dispose(Terminal* t)
{
    wrintf("Terminal_Dispose: %p\r\n", static_cast<void*>(t));
    // The display goes first because its flush callback was given the panel.
    if (t->display)
        Display_Dispose(t->display);
    if (t->panel)
        SH1106_Dispose(t->panel);
    t->display = nullptr;
    t->panel = nullptr;
}

void Terminal_DisposePtr(Terminal** t) { HeapRecord_DisposePtr(t, Terminal_Dispose); }
