/*
 * Finds status texts, header ends and header values in memory the caller supplies, and strips the
 * chunk framing from a body. The pieces follow the order of a message: HTTP_HeaderEnd gives the
 * length of the header block, HTTP_FindHeader searches that block, and HTTP_Chunked_Decode takes
 * the bytes behind it. Only the decoder carries state from call to call, in the caller's
 * HTTP_Chunked record, so input may be split at any byte.
 */
#include "net/HTTP.h"

#include <cctype>
#include <cstring>
#include <strings.h>

const HTTP_Status g_HTTP_Statuses[62] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

const char* HTTP_StatusText(int code)
{
    for (const HTTP_Status& s : g_HTTP_Statuses)
        if (s.code == code)
            return s.text;
    return nullptr;
}

bool HTTP_TargetIsSafe(const char* text, size_t max)
{
    size_t n = 0;
    // The unsigned view matters: bytes from 0x80 up would be negative in a signed char and fail
    // the test against the space. A text of exactly max bytes passes, since n reaches max only at
    // the byte after it. A null or empty text gives true.
    for (const unsigned char* p = (const unsigned char*)text; p && *p; p++, n++)
        if (*p <= ' ' || *p == 0x7f || n >= max)
            return false;
    return true;
}

size_t HTTP_HeaderEnd(const char* data, size_t n)
{
    // Starts at the fourth byte because the pattern looks three back; fewer than four bytes give
    // 0. For "A\r\n\r\n" the match is at i = 4 and the result is 5.
    for (size_t i = 3; i < n; i++)
        if (data[i] == '\n' && data[i - 1] == '\r' && data[i - 2] == '\n' && data[i - 3] == '\r')
            return i + 1;
    return 0;
}

bool HTTP_FindHeader(const char* block, size_t n, const char* name, const char** value, size_t* length)
{
    const size_t name_length = strlen(name);
    const char* end = block + n;
    const char* line = (const char*)memchr(block, '\n', n);  // the header lines follow the first line
    // Steps past the newline to the next line; a newline as the last byte ends the search, as does
    // the null that a line without a newline leaves in eol.
    while (line && ++line < end) {
        const char* eol = (const char*)memchr(line, '\n', size_t(end - line));
        const char* stop = eol ? eol : end;
        // The length test keeps the colon lookup inside the line, and the colon must follow the
        // name directly, so "Host" does not match "Hostname: x". The first matching line wins.
        if (size_t(stop - line) > name_length && line[name_length] == ':' &&
            strncasecmp(line, name, name_length) == 0) {
            const char* v = line + name_length + 1;
            while (v < stop && (*v == ' ' || *v == '\t'))
                v++;
            // Trims from the right but never past v, so a header with only blanks gives length 0
            // and still counts as found.
            const char* e = stop;
            while (e > v && (e[-1] == '\r' || e[-1] == ' ' || e[-1] == '\t'))
                e--;
            *value = v;
            *length = size_t(e - v);
            return true;
        }
        line = eol;
    }
    return false;
}

namespace {

// SIZE must stay 0: a zeroed HTTP_Chunked record then starts at the first size line.
enum : uint8_t { SIZE, EXTENSION, SIZE_LF, DATA, DATA_CR, DATA_LF, TRAILER, TRAILER_LINE, END_LF, DONE };
constexpr uint8_t MAX_DIGITS = 15;  // a chunk size below 2^60

int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Folds upper case to lower case, 'A' (0x41) to 'a' (0x61). Digits are tested before it, so
    // the fold only serves the letters.
    c |= 0x20;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

}  // namespace

int HTTP_Chunked_Decode(HTTP_Chunked* ch, uint8_t* data, size_t* n, size_t* consumed)
{
    size_t in = 0, out = 0, size = *n;
    int result = 0;
    while (in < size && result == 0) {
        uint8_t c = data[in];
        switch (ch->state) {
        case SIZE:
            // A sixteenth digit fails this test and falls through to the error branch, so
            // remaining cannot overflow. Leading zeros count as digits too. "1A" gives 1, then 1 *
            // 16 + 10 = 26.
            if (int v = HexValue(c); v >= 0 && ch->digits < MAX_DIGITS) {
                ch->remaining = ch->remaining * 16 + uint64_t(v);
                ch->digits++;
            } else if (ch->digits && (c == ';' || c == ' ' || c == '\t')) {
                ch->state = EXTENSION;
            } else if (ch->digits && c == '\r') {
                ch->state = SIZE_LF;
            } else if (ch->digits && c == '\n') {
                // Size 0 marks the last chunk, so DATA is entered only with bytes outstanding.
                ch->state = ch->remaining ? DATA : TRAILER;
            } else {
                result = -1;
                continue;
            }
            in++;
            break;
        case EXTENSION:
            if (c == '\n')
                ch->state = ch->remaining ? DATA : TRAILER;
            in++;
            break;
        case SIZE_LF:
            if (c != '\n') {
                // On an error, in stays at the offending byte: consumed does not count it, and *n
                // still reports the body bytes decoded before it.
                result = -1;
                continue;
            }
            ch->state = ch->remaining ? DATA : TRAILER;
            in++;
            break;
        case DATA: {
            // Compared in 64 bits before the cast, so a huge chunk size is not truncated. The
            // result is at least 1, which keeps the loop moving.
            size_t take = size - in < ch->remaining ? size - in : size_t(ch->remaining);
            // Source and target can overlap, but out never passes in, so no unread byte is
            // overwritten. "4\r\nabcd\r\n0\r\n\r\n" moves four bytes from offset 3 to 0 and ends
            // with *n = 4 and consumed = 14.
            memmove(data + out, data + in, take);
            out += take;
            in += take;
            ch->remaining -= take;
            if (!ch->remaining)
                ch->state = DATA_CR;
            break;
        }
        case DATA_CR:
            if (c == '\n') {
                ch->state = SIZE;
                // Without this reset the next size line would inherit the old digit count;
                // remaining is already 0 because DATA counted it down.
                ch->digits = 0;
            } else if (c == '\r') {
                ch->state = DATA_LF;
            } else {
                result = -1;
                continue;
            }
            in++;
            break;
        case DATA_LF:
            if (c != '\n') {
                result = -1;
                continue;
            }
            ch->state = SIZE;
            ch->digits = 0;
            in++;
            break;
        case TRAILER:  // at the start of a trailer line or of the final empty line
            ch->state = c == '\r' ? END_LF : c == '\n' ? DONE : TRAILER_LINE;
            in++;
            if (ch->state == DONE)
                result = 1;
            break;
        case TRAILER_LINE:
            if (c == '\n')
                ch->state = TRAILER;
            in++;
            break;
        case END_LF:
            if (c != '\n') {
                result = -1;
                continue;
            }
            ch->state = DONE;
            in++;
            result = 1;
            break;
        // Reached in DONE when more bytes are fed after the end: nothing is consumed and *n
        // becomes 0.
        default: result = 1; break;
        }
    }
    // Repeats the end result for a call that brings no bytes, where the loop does not run.
    if (ch->state == DONE)
        result = 1;
    *n = out;
    if (consumed)
        *consumed = in;
    return result;
}
