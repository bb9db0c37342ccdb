#include "hardware/Display.h"

#include <algorithm>
#include <cstring>

#include "Libs/Console.h"
#include "Libs/WAllocator.h"

int Display_Initialize(uint16_t width, uint16_t height, Display_Flush flush, void* user, Display** out)
{
    auto* d = static_cast<Display*>(WAllocator_Calloc(sizeof(Display)));
    if (!d)
        return -1;
    d->width = width;
    d->height = height;
    d->flush = flush;
    d->user = user;
    *out = d;
    return 0;
}

void Display_Clear(Display* d) { memset(d->frame, 0, sizeof d->frame); }

static void Apply(uint8_t& byte, uint8_t bits, int colour)
{
    if (colour == 0)
        byte |= bits;
    else if (colour == 1)
        byte &= uint8_t(~bits);
    else if (colour == 2)
        byte ^= bits;
}

// The frame byte of (x, y), or NULL off the panel or the frame.
static uint8_t* At(Display* d, int x, int y)
{
    if (x < 0 || y < 0 || x >= d->width || y >= d->height)
        return nullptr;
    long index = x + long(y / 8) * d->width;
    return index < DISPLAY_FRAME ? d->frame + index : nullptr;
}

void Display_SetPixel(Display* d, int x, int y, int colour)
{
    if (uint8_t* b = At(d, x, y))
        Apply(*b, uint8_t(1 << (y & 7)), colour);
}

void Display_DrawHorizontalLine(Display* d, int x, int y, int length, int colour)
{
    if (y < 0 || y >= d->height)
        return;
    if (x < 0) {
        length += x;
        x = 0;
    }
    if (long(x) + length > d->width)
        length = d->width - x;
    for (int i = 0; i < length; i++)
        Display_SetPixel(d, x + i, y, colour);
}

void Display_DrawVerticalLine(Display* d, int x, int y, int length, int colour)
{
    if (x < 0 || x >= d->width)
        return;
    if (y < 0) {
        length += y;
        y = 0;
    }
    if (long(y) + length > d->height)
        length = d->height - y;
    while (length > 0) {
        int bit = y & 7, n = std::min(8 - bit, length);
        uint8_t bits = uint8_t(((1u << n) - 1) << bit);
        if (uint8_t* b = At(d, x, y))
            Apply(*b, bits, colour);
        y += n;
        length -= n;
    }
}

void Display_DrawLine(Display* d, int x0, int y0, int x1, int y1, int colour)
{
    bool steep = std::abs(long(y1) - y0) > std::abs(long(x1) - x0);
    if (steep)
        std::swap(x0, y0), std::swap(x1, y1);
    if (x0 > x1)
        std::swap(x0, x1), std::swap(y0, y1);
    long dx = long(x1) - x0, dy = std::abs(long(y1) - y0);
    long err = dx / 2;
    int step = y0 < y1 ? 1 : -1;
    for (long x = x0; x <= x1; x++) {
        if (steep)
            Display_SetPixel(d, y0, int(x), colour);
        else
            Display_SetPixel(d, int(x), y0, colour);
        err -= dy;
        if (err < 0) {
            y0 += step;
            err += dx;
        }
        if (x - x0 > 4 * 1024)  // nothing beyond this lies on a 128 x 64 panel
            break;
    }
}

void Display_DrawRect(Display* d, int x, int y, int width, int height, int colour)
{
    Display_DrawHorizontalLine(d, x, y, width, colour);
    Display_DrawVerticalLine(d, x, y, height, colour);
    Display_DrawVerticalLine(d, x + width - 1, y, height, colour);
    Display_DrawHorizontalLine(d, x, y + height - 1, width, colour);
}

void Display_FillRect(Display* d, int x, int y, int width, int height, int colour)
{
    for (int i = std::max(x, -1); i < x + width && i <= d->width; i++)
        Display_DrawVerticalLine(d, i, y, height, colour);
}

// One midpoint step; false when done (x has reached y).
static void CircleStep(int& x, int& y, int& e)
{
    if (e < 0) {
        x++;
        e += 2 * x + 3;
    } else {
        x++;
        y--;
        e += 2 * x - 2 * y + 5;
    }
}

void Display_DrawCircle(Display* d, int x0, int y0, int r, int colour)
{
    int x = 0, y = r, e = 1 - r;
    do {
        CircleStep(x, y, e);
        for (auto [px, py] : {std::pair{x, y}, {y, x}}) {
            Display_SetPixel(d, x0 + px, y0 + py, colour);
            Display_SetPixel(d, x0 - px, y0 + py, colour);
            Display_SetPixel(d, x0 + px, y0 - py, colour);
            Display_SetPixel(d, x0 - px, y0 - py, colour);
        }
    } while (x < y);
    Display_SetPixel(d, x0 + r, y0, colour);
    Display_SetPixel(d, x0, y0 + r, colour);
    Display_SetPixel(d, x0 - r, y0, colour);
    Display_SetPixel(d, x0, y0 - r, colour);
}

void Display_FillCircle(Display* d, int x0, int y0, int r, int colour)
{
    int x = 0, y = r, e = 1 - r;
    do {
        CircleStep(x, y, e);
        Display_DrawHorizontalLine(d, x0 - x, y0 - y, 2 * x, colour);
        Display_DrawHorizontalLine(d, x0 - x, y0 + y, 2 * x, colour);
        Display_DrawHorizontalLine(d, x0 - y, y0 - x, 2 * y, colour);
        Display_DrawHorizontalLine(d, x0 - y, y0 + x, 2 * y, colour);
    } while (x < y);
    Display_DrawHorizontalLine(d, x0 - r, y0, 2 * r, colour);
}

void Display_DrawCircleQuads(Display* d, int x0, int y0, int r, int q, int colour)
{
    int x = 0, y = r, e = 1 - r;
    while (x < y) {
        CircleStep(x, y, e);
        if (q & 1)
            Display_SetPixel(d, x0 + x, y0 - y, colour), Display_SetPixel(d, x0 + y, y0 - x, colour);
        if (q & 2)
            Display_SetPixel(d, x0 - y, y0 - x, colour), Display_SetPixel(d, x0 - x, y0 - y, colour);
        if (q & 4)
            Display_SetPixel(d, x0 - y, y0 + x, colour), Display_SetPixel(d, x0 - x, y0 + y, colour);
        if (q & 8)
            Display_SetPixel(d, x0 + x, y0 + y, colour), Display_SetPixel(d, x0 + y, y0 + x, colour);
    }
    if ((q & 1) && (q & 8))
        Display_SetPixel(d, x0 + r, y0, colour);
    if ((q & 4) && (q & 8))
        Display_SetPixel(d, x0, y0 + r, colour);
    if ((q & 2) && (q & 4))
        Display_SetPixel(d, x0 - r, y0, colour);
    if ((q & 1) && (q & 2))
        Display_SetPixel(d, x0, y0 - r, colour);
}

void Display_DrawProgressBar(Display* d, int x, int y, int w, int h, int p, int colour)
{
    p = std::clamp(p, 0, 100);
    int r = h / 2, cx = x + r, cy = y + r, inner = w - 2 * r + 1;
    Display_DrawCircleQuads(d, cx, cy, r, 2 | 4, colour);
    Display_DrawHorizontalLine(d, x + r, y, inner, colour);
    Display_DrawHorizontalLine(d, x + r, y + h, inner, colour);
    Display_DrawCircleQuads(d, x + w - r, cy, r, 1 | 8, colour);
    int fill = int(long(p) * inner / 100);
    Display_FillCircle(d, cx, cy, r - 2, colour);
    Display_FillRect(d, x + r + 1, y + 2, fill, h - 3, colour);
    Display_FillCircle(d, x + r + fill, cy, r - 2, colour);
}

void Display_DrawXbm(Display* d, int x, int y, int width, int height, const uint8_t* image, int colour)
{
    int stride = (width + 7) / 8;
    for (int line = 0; line < height; line++)
        for (int col = 0; col < width; col++)
            if (image[line * stride + col / 8] & (1 << (col & 7)))
                Display_SetPixel(d, x + col, y + line, colour);
}

// Shared by every display and kept between texts: the previous byte of a UTF-8 sequence.
static uint8_t s_PreviousByte = 0;

uint8_t Display_FontTableLookupFunction(uint8_t ch)
{
    if (ch < 0x80) {
        s_PreviousByte = 0;
        return ch;
    }
    uint8_t previous = s_PreviousByte;
    s_PreviousByte = ch;
    switch (previous) {
    case 0xC2: return ch;
    case 0xC3: return uint8_t(ch | 0xC0);
    case 0x82: return ch == 0xAC ? 0x80 : 0;
    default: return 0;
    }
}

// The text converted into the display's buffer; its length, or -1 when too long.
static int UTF8ascii(Display* d, const char* text)
{
    size_t n = strnlen(text, DISPLAY_TEXT);
    if (n >= size_t(DISPLAY_TEXT))
        return -1;
    int out = 0;
    for (size_t i = 0; i < n; i++)
        if (uint8_t c = Display_FontTableLookupFunction(uint8_t(text[i])))
            d->text[out++] = char(c);
    d->text[out] = 0;
    return out;
}

namespace {

struct Font {
    const uint8_t* table;
    int height() const { return table[1]; }
    bool Has(uint8_t c) const { return c >= table[2] && c - table[2] < table[3]; }
    const uint8_t* Jump(uint8_t c) const { return table + 4 + 4 * (c - table[2]); }
    int Advance(uint8_t c) const { return Has(c) ? Jump(c)[3] : 0; }
    const uint8_t* Glyphs() const { return table + 4 + 4 * table[3]; }
};

int Width(const Font& f, const char* text, int length)
{
    int widest = 0, running = 0;
    for (int i = length - 1; i >= 0; i--) {
        if (text[i] == '\n') {
            widest = std::max(widest, running);
            running = 0;
            continue;
        }
        running += f.Advance(uint8_t(text[i]));
    }
    return std::max(widest, running);
}

void Blit(Display* d, int x, int y, int width, int height, const uint8_t* glyph, int size, int colour)
{
    if (width < 0 || height < 0 || y + height < 0 || y > d->height || x + width < 0 || x > d->width)
        return;
    int bands = (height + 7) / 8, shift = y & 7;
    int count = size ? size : width * bands;
    for (int i = 0; i < count; i++) {
        int col = i / bands, band = i % bands;
        if (x + col < 0 || x + col >= d->width)
            continue;
        long pos = (x + col) + long((y >> 3) + band) * d->width;
        if (pos < 0 || pos >= DISPLAY_FRAME)
            continue;
        Apply(d->frame[pos], uint8_t(glyph[i] << shift), colour);
        long below = pos + d->width;
        if (shift && below < DISPLAY_FRAME)
            Apply(d->frame[below], uint8_t(glyph[i] >> (8 - shift)), colour);
    }
}

void DrawLine(Display* d, int x, int y, const char* text, int length, int width, const Font& f, int alignment,
              int colour)
{
    if (alignment == 3)
        y -= f.height() / 2;
    else if (alignment == 1)
        x -= width;
    else if (alignment == 2)
        x -= width / 2;
    if (x + width < 0 || x > d->width || y + f.height() < 0 || y > d->height)
        return;
    int cursor = 0;
    for (int i = 0; i < length; i++) {
        uint8_t c = uint8_t(text[i]);
        if (!f.Has(c))
            continue;
        const uint8_t* j = f.Jump(c);
        int offset = j[0] << 8 | j[1];
        if (offset != 0xFFFF)
            Blit(d, x + cursor, y, j[3], f.height(), f.Glyphs() + offset, j[2], colour);
        cursor += j[3];
    }
}

}  // namespace

uint16_t Display_GetStringWidth(Display* d, const char* text, const uint8_t* font)
{
    int n = UTF8ascii(d, text);
    return n < 0 ? 0 : uint16_t(Width(Font{font}, d->text, n));
}

void Display_DrawString(Display* d, int x, int y, const char* text, const uint8_t* font, int alignment, int colour)
{
    int n = UTF8ascii(d, text);
    if (n < 0)
        return;
    Font f{font};
    int feeds = int(std::count(d->text, d->text + n, '\n'));
    int move = alignment == 3 ? f.height() * feeds / 2 : 0;
    int line = 0;
    for (int start = 0; start < n;) {
        int end = start;
        while (end < n && d->text[end] != '\n')
            end++;
        if (end > start) {
            DrawLine(d, x, y - move + line * f.height(), d->text + start, end - start,
                     Width(f, d->text + start, end - start), f, alignment, colour);
            line++;
        }
        start = end + 1;
    }
}

void Display_DrawStringMaxWidth(Display* d, int x, int y, int maxWidth, const char* text, const uint8_t* font,
                                int alignment, int colour)
{
    int n = UTF8ascii(d, text);
    if (n < 0)
        return;
    Font f{font};
    int running = 0, breakAt = -1, breakWidth = 0, line = 0, start = 0;
    for (int i = 0; i < n; i++) {
        uint8_t c = uint8_t(d->text[i]);
        running += f.Advance(c);
        if (c == ' ' || c == '-') {
            breakAt = i;
            breakWidth = running;
        }
        if (running >= maxWidth) {
            bool forced = breakAt < 0;
            if (forced) {
                // No space or hyphen: the line ends before this character, which starts the next line.
                breakAt = i;
                breakWidth = running - f.Advance(c);
            }
            DrawLine(d, x, y + line * f.height(), d->text + start, breakAt - start, breakWidth, f, alignment, colour);
            line++;
            start = forced ? breakAt : breakAt + 1;
            running -= breakWidth;
            breakAt = -1;
        }
    }
    if (start < n)
        DrawLine(d, x, y + line * f.height(), d->text + start, n - start, Width(f, d->text + start, n - start), f,
                 alignment, colour);
}

int Display_Update(Display* d, int force)
{
    uint8_t dirty[64];
    bool all = force == 1 || d->flushes < 4 || d->flushes % 100 == 0;
    bool any = all;
    for (int t = 0; t < 64; t++) {
        dirty[t] = all || memcmp(d->frame + t * 16, d->shadow + t * 16, 16) != 0;
        any |= dirty[t];
    }
    if (!any)
        return 1;
    int r = d->flush(d->frame, dirty, d->user);
    if (r == 0) {
        d->flushes++;
        memcpy(d->shadow, d->frame, sizeof d->frame);
    }
    return r;
}

void Display_Dispose(Display* d)
{
    wrintf("Display_Dispose\r\n");
    WAllocator_Free(d);
}
