// Base32 with a bit buffer: five bits out per character, eight per byte in.
#include "Libs/Encryption/Base32.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The 5-bit value of a text character: -1 skip it, -2 not accepted.
constexpr int Value(char c)
{
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-')
        return -1;
    // Hand-typed secrets: the digits that look like letters stand for them.
    if (c == '0')
        c = 'O';
    else if (c == '1')
        c = 'L';
    else if (c == '8')
        c = 'B';
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -2;
}

}  // namespace

int base32_encode(const uint8_t* data, int length, char* result, int bufSize)
{
    if (length < 0 || length > (1 << 28))
        return -1;
    int count = 0;
    if (length > 0) {
        unsigned buffer = data[0];
        int next = 1, bits = 8;
        while (count < bufSize && (bits > 0 || next < length)) {
            if (bits < 5) {
                if (next < length) {
                    buffer = buffer << 8 | data[next++];
                    bits += 8;
                } else {
                    buffer <<= 5 - bits;
                    bits = 5;
                }
            }
            bits -= 5;
            result[count++] = kAlphabet[(buffer >> bits) & 31];
        }
    }
    if (count < bufSize)
        result[count] = '\0';
    return count;
}

int base32_decode(const char* encoded, uint8_t* result, int bufSize)
{
    unsigned buffer = 0;
    int bits = 0, count = 0;
    for (const char* p = encoded; count < bufSize && *p; p++) {
        int v = Value(*p);
        if (v == -1)
            continue;
        if (v < 0)
            return -1;
        buffer = buffer << 5 | unsigned(v);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            result[count++] = uint8_t(buffer >> bits);
        }
    }
    if (count < bufSize)
        result[count] = 0;
    return count;
}
