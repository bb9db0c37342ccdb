#pragma once
// Base32 text (RFC 4648 alphabet, no "=" padding) with a lenient decoder that
// skips blanks and dashes, takes either case and reads 0, 1, 8 as O, L, B.
#include <cstdint>

// Characters written (ceil(8 * length / 5), cut at bufSize; a NUL follows when
// room is left), -1 length negative or above 2^28.
int base32_encode(const uint8_t* data, int length, char* result, int bufSize);
// Bytes written (at most bufSize; a NUL follows when room is left), -1 a
// character outside the accepted set ("=" included).
int base32_decode(const char* encoded, uint8_t* result, int bufSize);
