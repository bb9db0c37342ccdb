#pragma once
// A text as the one-bit image of its QR code, for monochrome display buffers:
// each module drawn as 2 x 2 pixels, 1 for dark, pixels packed from bit 0 of
// each byte, every pixel line starting on a byte boundary. The symbol comes
// from qrcodegen (level LOW with boost, versions 1 to 18, automatic mask).
// The caller owns the image buffer; nothing is allocated.
#include <cstdint>

// Draws text into image (zeroed first): with s modules a side, 2s lines of
// ceil(2s / 8) bytes. 0 and 2s in width (when given); -1 image NULL; -2 the
// text does not fit version 18; -4 the image needs more than imageLength
// bytes (what fitted stays drawn).
int QR_TextGenerator(const char* text, uint8_t* image, uint32_t imageLength, int* width);
int QR_GetImageSize(const char* text);  // 2s, -1 the text does not fit version 18
