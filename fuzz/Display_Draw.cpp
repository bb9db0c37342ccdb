// Drawing and text with arbitrary coordinates, sizes and bytes: every write
// stays inside the frame (the sanitizers watch the record's bounds).
#include <cstdint>
#include <cstring>
#include <string>

#include "hardware/Display.h"

namespace {

int Flush(const uint8_t*, const uint8_t*, void*) { return 0; }

// Big-endian and signed: FF 38 gives -200. Moves the caller's p on by two, or returns 0 and leaves
// p alone when fewer than two bytes remain.
int16_t Take(const uint8_t*& p, const uint8_t* end)
{
    if (end - p < 2)
        return 0;
    int16_t v = int16_t(p[0] << 8 | p[1]);
    p += 2;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Display* d = nullptr;
    if (Display_Initialize(128, 64, Flush, nullptr, &d))
        return 0;
    const uint8_t *p = data, *end = data + size;
    // An operation takes 10 bytes: op, colour and four 16-bit numbers. The eleventh guarantees at
    // least one byte for the bitmap and text cases.
    while (end - p >= 11) {
        uint8_t op = *p++;
        int colour = *p++ % 4;
        // The remainder keeps the sign, so c and e span -299 to 299 and negative sizes do reach
        // the drawing calls; a and b stay full range until a case reduces them.
        int a = Take(p, end), b = Take(p, end), c = Take(p, end) % 300, e = Take(p, end) % 300;
        switch (op % 12) {
        case 0: Display_SetPixel(d, a, b, colour); break;
        case 1: Display_DrawHorizontalLine(d, a, b, c, colour); break;
        case 2: Display_DrawVerticalLine(d, a, b, c, colour); break;
        case 3: Display_DrawLine(d, a % 2000, b % 2000, c, e, colour); break;
        case 4: Display_DrawRect(d, a % 400, b % 400, c, e, colour); break;
        case 5: Display_FillRect(d, a % 400, b % 400, c, e, colour); break;
        case 6: Display_DrawCircle(d, a % 400, b % 400, c % 200, colour); break;
        case 7: Display_FillCircle(d, a % 400, b % 400, c % 200, colour); break;
        case 8: Display_DrawProgressBar(d, a % 400, b % 400, c, e % 100, op, colour); break;
        case 9: {
            size_t n = std::min<size_t>(end - p, 64);
            // n pixels wide and one row high: at eight pixels a byte, 64 pixels need 8 of the 64
            // bytes. p is not moved, so the same bytes are read again as the next operations.
            Display_DrawXbm(d, a % 400, b % 400, int(n * 8 / 8), 1, p, colour);
            break;
        }
        default: {
            // The cast makes any c a length of 0 to 255: -1 becomes 255, 256 becomes 0. The text
            // bytes are consumed, but drawing sees them only up to the first NUL.
            size_t n = std::min<size_t>(end - p, uint8_t(c));
            std::string text(reinterpret_cast<const char*>(p), n);
            p += n;
            if (op % 12 == 10)
                Display_DrawString(d, a % 400, b % 400, text.c_str(), Monospaced_plain_8, e & 3, colour);
            else
                Display_DrawStringMaxWidth(d, a % 400, b % 400, e, text.c_str(), Monospaced_plain_8, e & 3, colour);
            Display_GetStringWidth(d, text.c_str(), Monospaced_plain_8);
        }
        }
    }
    Display_Update(d, 0);
    Display_Dispose(d);
    return 0;
}
