// my_strftime over arbitrary formats, buffer sizes and broken-down times
// (fields out of range included): it never writes past the size and returns
// the length of what it wrote.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "Libs/TimeText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fields[8] = {};
    const size_t head = 1 + sizeof fields;
    if (size < head)
        return 0;
    memcpy(fields, data + 1, sizeof fields);
    struct tm tm = {};
    tm.tm_sec = fields[0], tm.tm_min = fields[1], tm.tm_hour = fields[2], tm.tm_mday = fields[3];
    tm.tm_mon = fields[4], tm.tm_year = fields[5], tm.tm_wday = fields[6], tm.tm_yday = fields[7];

    std::vector<char> format(data + head, data + size);
    format.push_back('\0');
    std::vector<char> buf(data[0]);  // exactly the size given, so ASan sees any overrun
    size_t n = my_strftime(buf.data(), buf.size(), format.data(), &tm);
    if (buf.empty() ? n != 0 : (n >= buf.size() || strlen(buf.data()) != n))
        abort();
    return 0;
}
