// The alarm file reader on any text: what reads writes a file that reads
// again without repair to the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/JSON/json_extend.h"
#include "schedules/wAlarm.h"

namespace {

// Checks that reading and writing an alarm settle at once: the text is read into one Record,
// formatted, read into a second and formatted again, and both texts must be equal. A Record owns
// its alarm's four strings and releases them when it leaves scope, on the early returns too.
struct Record {
    wAlarm a{};
    Record()
    {
        wString_Initialize(&a.filePath, 8), wString_Initialize(&a.path, 16), wString_Initialize(&a.title, 16);
        wString_Initialize(&a.description, 16);
    }
    ~Record()
    {
        wString_Dispose(&a.filePath), wString_Dispose(&a.path), wString_Dispose(&a.title);
        wString_Dispose(&a.description);
    }
};

// A text that is not JSON gives -9, which the caller treats like any other negative code: a
// refusal that ends the input quietly.
int Read(Record& r, const char* text, size_t size)
{
    json_value* tree = json_extend_parse(text, size, nullptr);
    if (!tree)
        return -9;
    int code = wAlarm_Read(&r.a, tree);
    json_extend_free(tree);
    return code;
}

std::string Format(const Record& r)
{
    wString s;
    wString_Initialize(&s, 256);
    wAlarm_Format(&r.a, &s);
    std::string out(s.text, s.length);
    wString_Dispose(&s);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    Record first;
    int code = Read(first, (const char*)data, size);
    if (code < 0)
        return 0;
    // The first read may return 0 or 1, but the second, of text the writer made, must return 0.
    if (code > 1 || first.a.priority > 254 || (!first.a.active && first.a.state))
        abort();
    std::string once = Format(first);
    Record second;
    // The order matters: second is formatted only after it was read. The title is compared by
    // itself because one lost in both writes would leave the texts equal.
    if (Read(second, once.data(), once.size()) != 0 || Format(second) != once ||
        strcmp(second.a.title.text, first.a.title.text) != 0) {
        fprintf(stderr, "written:\n%s\n", once.c_str());
        abort();
    }
    return 0;
}
