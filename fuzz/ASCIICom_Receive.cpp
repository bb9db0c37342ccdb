// Feeds arbitrary bytes to the delimiter scanner in reads of arbitrary size and
// checks that the messages it hands up, each followed by its delimiter (a piece
// of an over-long message by nothing), and then what stays in the area give the
// input back, and that none is longer than the limit or holds the delimiter.
// Input: delimiter length (0 to 4), the delimiter (no NUL), the longest message
// (1 to 32), the read size (1 to 16), then the bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/ASCIICom.h"

namespace {

struct Check {
    std::string delimiter;
    uint32_t max;
    std::string input;
    size_t cursor;  // input up to here came up
};

int Take(void* user, ComMessage* message, uint64_t)
{
    auto* c = (Check*)user;
    std::string text((const char*)message->buffer.m_Data, message->buffer.m_DataSize);
    if (text.size() > c->max || c->input.compare(c->cursor, text.size(), text) != 0)
        abort();
    const std::string& d = c->delimiter;
    if (!d.empty() && text.find(d) != std::string::npos)
        abort();
    c->cursor += text.size();
    // A piece of an over-long message is never followed by a whole delimiter:
    // the bytes kept after it would have ended a message.
    if (!d.empty() && c->input.compare(c->cursor, d.size(), d) == 0)
        c->cursor += d.size();
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    size_t d = data[0] % 5;
    if (size < 3 + d)
        return 0;
    Check check{std::string((const char*)data + 1, d), 1u + data[1 + d] % 32u, "", 0};
    if (check.delimiter.find('\0') != std::string::npos)
        return 0;
    size_t chunk = 1 + data[2 + d] % 16u;
    check.input.assign((const char*)data + 3 + d, size - 3 - d);

    ASCIICom* reader = nullptr;
    if (ASCIICom_Initialize(check.delimiter.c_str(), check.max, &reader) != 0)
        abort();
    ComMessage_FuncOut_Set(&reader->upper, &check, nullptr, Take, nullptr);
    const auto* bytes = (const uint8_t*)check.input.data();
    for (size_t fed = 0; fed < check.input.size(); fed += chunk)
        ASCIICom_Receive(reader, bytes + fed, (int)std::min(chunk, check.input.size() - fed), 0);
    std::string waiting((const char*)reader->area, (size_t)(reader->position - reader->area));
    if (check.input.compare(check.cursor, std::string::npos, waiting) != 0)
        abort();
    ASCIICom_Dispose(reader);
    return 0;
}
