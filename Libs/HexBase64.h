#pragma once
// Text forms of byte strings: hex digit pairs parsed into bytes (with or
// without separators), bytes rendered as lower-case hex, hex dumps on standard
// output, and base64 (RFC 4648, with padding). Also owns g_StringBuffer, the
// shared scratch text of every ToString-style function: a text in it stays
// valid only until the next user of the buffer, so callers copy what they keep.
#include <cstdint>

constexpr uint32_t STRING_BUFFER_SIZE = 4096;
extern char g_StringBuffer[STRING_BUFFER_SIZE];

// "ABC...xyz0123456789+/"; the pad character is '='.
extern const char* const global_base64_chars;

// The parsers store at most max bytes into out and return the number stored,
// or -1 when a pair is not hexadecimal. Each pair is read as sscanf "%02x"
// reads it, and the position always advances by two characters. Parsing stops
// at the end of the text, when one character is left, at the character limit
// or when max bytes are stored.
int hex_parse(const char* text, int len, void* out,
              int max);  // skips ':'; len rounded down to even, 0 no limit, < 0 nothing
int hex_parse_ex(const char* text, int len, void* out, int max);  // skips ':' and '-'; len as hex_parse
int hex_parse_string(const char* text, void* out, int max,
                     int* consumed);  // skips ':'; consumed: characters passed over
int Convert_HEXStringToUInt8Array(const char* text, int len, void* out, int max);  // no separators; len <= 0 no limit

// Two lower-case digits per byte and a NUL into out (needs size >= 2n + 1) and
// returns out; NULL when size is too small (out then holds the whole pairs
// that fit). With out NULL it renders into g_StringBuffer (size ignored).
char* hex_toString(const void* bytes, uint32_t n, char* out, uint32_t size);

// Hex dumps on standard output.
void hex_printf(const void* bytes, uint32_t n);                      // "0a:ff:10", no line end, cut with "..."
void hex_printf2(const char* title, const void* bytes, uint32_t n);  // "title(n): 0a:ff...\r\n"
void hex_printf_ex(const void* bytes, uint32_t n);                   // "0aff10", no line end, cut with "..."

uint32_t base64_length(uint32_t n);  // 4 * ceil(n / 3), the text length without its NUL
int base64_encode_s(const void* bytes, int n, char* out,
                    int limit);  // text length; -1 when limit > 0 is below base64_length(n) + 1 (nothing written)
int base64_encode_w(const void* bytes, int n, char* out);
// Decodes at most len characters, stopping at '=' or any other non-alphabet
// character; the number of bytes, or -1 when limit > 0 and more than limit
// bytes would come out (nothing is written then). No NUL is added.
int base64_decode_s(const char* text, int len, void* out, int limit);
int base64_decode_w(const char* text, int len, void* out);
bool base64_is_base64(char c);  // ASCII letters and digits, '+' and '/'
int base64_findChar(char c);    // index 0..63 in the alphabet, 0 when not in it
