#pragma once
// Monochrome graphics for panels of up to 128 x 64 pixels: pixels, lines,
// rectangles, circles, a progress bar, XBM images and bitmap-font text from
// UTF-8, drawn into a 1024-byte frame and flushed as changed 16-byte tiles
// through the owner's callback. Display_Initialize allocates, Dispose frees.
#include <cstdint>

constexpr int DISPLAY_FRAME = 1024;
constexpr int DISPLAY_TEXT = 2048;

using Display_Flush = int (*)(const uint8_t* frame, const uint8_t* dirty, void* user);  // 0 delivered

struct Display {
    uint16_t width, height;
    uint8_t frame[DISPLAY_FRAME];   // bit y%8 of byte x + (y/8) * width
    uint8_t shadow[DISPLAY_FRAME];  // the frame as last flushed
    int32_t flushes;                // successful flushes
    char text[DISPLAY_TEXT];        // each text converted here before drawing
    Display_Flush flush;
    void* user;
};

extern const uint8_t Monospaced_plain_8[];  // height 10, characters 32-255, advance 5

int Display_Initialize(uint16_t width, uint16_t height, Display_Flush flush, void* user,
                       Display** out);  // 0, -1 no memory
void Display_Clear(Display* d);
// Colours: 0 sets, 1 clears, 2 inverts; others draw nothing. Everything is clipped to the panel.
void Display_SetPixel(Display* d, int x, int y, int colour);
void Display_DrawHorizontalLine(Display* d, int x, int y, int length, int colour);
void Display_DrawVerticalLine(Display* d, int x, int y, int length, int colour);
void Display_DrawLine(Display* d, int x0, int y0, int x1, int y1, int colour);
void Display_DrawRect(Display* d, int x, int y, int width, int height, int colour);
void Display_FillRect(Display* d, int x, int y, int width, int height, int colour);
void Display_DrawCircle(Display* d, int x0, int y0, int radius, int colour);
void Display_FillCircle(Display* d, int x0, int y0, int radius, int colour);
void Display_DrawCircleQuads(Display* d, int x0, int y0, int radius, int quadrants, int colour);
void Display_DrawProgressBar(Display* d, int x, int y, int width, int height, int percent, int colour);
void Display_DrawXbm(Display* d, int x, int y, int width, int height, const uint8_t* image, int colour);
// Alignment: 0 starts at x, 1 ends at x, 2 centred on x, 3 starts at x centred vertically on y.
void Display_DrawString(Display* d, int x, int y, const char* text, const uint8_t* font, int alignment, int colour);
void Display_DrawStringMaxWidth(Display* d, int x, int y, int maxWidth, const char* text, const uint8_t* font,
                                int alignment, int colour);
uint16_t Display_GetStringWidth(Display* d, const char* text,
                                const uint8_t* font);  // pixels; 0 for a text of 2048 bytes or more
int Display_Update(Display* d, int force);             // the flush's result, 1 when nothing changed
void Display_Dispose(Display* d);
uint8_t Display_FontTableLookupFunction(uint8_t byte);  // UTF-8 to the font's Latin-1 code; 0 to drop
