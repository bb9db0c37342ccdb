#pragma once
// The system's own bounded printf. Numbers and pointers are rebuilt one
// conversion at a time and formatted by the C library; texts, "%c", "%n" and
// "%%" are done here, with rules of their own (below). The caller owns the
// output; nothing is allocated and nothing is kept between calls. Formats are
// the program's own texts, never outside input: "%Nc" reads N bytes through
// its argument.
//
// Differences from the C library's snprintf:
// - at most one flag (one of " -+#'") per conversion; "0" is read as part of
//   the width, so "%05d" pads with zeros;
// - "%s" cuts a text only in the form "%N.Ns" (equal width and precision);
//   a precision alone does nothing;
// - "%Nc" with N above 1 copies N bytes from a pointer argument;
// - a floating not-a-number prints the five characters "nan" in double quotes;
// - a number or pointer whose field is wider than 2046 (or whose text would
//   not fit 2047 characters) produces nothing, but its argument is taken;
// - an unknown conversion letter produces nothing and takes no argument;
// - the modifiers are "h", "l", "ll" and "L" only: 32-bit integers without
//   one or with "h", 64-bit with the others; floats are always double.
#include <cstdarg>
#include <cstdint>

// The length of the whole text by the rules above, whether or not it fit.
// At most size - 1 characters are written, then a NUL (nothing when out is
// NULL or size is 0).
int String_vsnprintf(char* out, uint64_t size, const char* format, va_list args);
// The same over its own arguments; a negative size counts only.
int String_snprintf(char* out, int size, const char* format, ...);
