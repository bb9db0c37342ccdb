#pragma once
// HTTP/1.1 pieces that the clients and the server share: the status codes
// with their reason phrases, the check that keeps a request target to one
// line, the end of a header block, header lookup in a block, and an in-place
// decoder for chunked bodies. Nothing here allocates or keeps state outside
// the records handed in.
#include <cstddef>
#include <cstdint>

struct HTTP_Status {
    int32_t code;
    const char* text;
};
// The 62 registered statuses in code order (306 is not among them).
extern const HTTP_Status g_HTTP_Statuses[62];
const char* HTTP_StatusText(int code);  // the reason phrase, NULL for an unknown code

// A request target must stay one token of the request line: no CR, LF,
// space, tab or other control byte, and not longer than max. true when safe.
bool HTTP_TargetIsSafe(const char* text, size_t max = 8000);

// The length of the header block with its empty line (CR LF CR LF), or 0
// when the block has not ended within the n bytes.
size_t HTTP_HeaderEnd(const char* data, size_t n);

// The value of header name (compared without regard to case) in a block of n
// bytes that starts with its status or request line: its start and length,
// leading and trailing blanks skipped. false when absent.
bool HTTP_FindHeader(const char* block, size_t n, const char* name, const char** value, size_t* length);

// Decodes a chunked body in place as it arrives. Feed every received byte in
// order; each call turns data[0..*n) into the body bytes it holds (never
// more than came in) and sets *n to their count.
struct HTTP_Chunked {
    uint8_t state;       // where in the chunk syntax the next byte falls
    uint64_t remaining;  // bytes left of the current chunk
    uint8_t digits;      // hex digits of the size line so far
};
// 0 more to come, 1 the last chunk and trailers ended (bytes after it are
// not body), -1 the encoding is broken.
int HTTP_Chunked_Decode(HTTP_Chunked* chunked, uint8_t* data, size_t* n, size_t* consumed = nullptr);
