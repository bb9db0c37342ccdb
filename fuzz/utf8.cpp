// The UTF-8 helpers and case mapping on any text, with output areas of the
// exact sizes they are given, so ASan sees every write past them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Libs/CString.h"

// The first byte sets the output size, from 0 to 255, and the rest up to its first NUL is the
// text. Its character count and BOM flag are taken first and then serve as the reference for the
// lookup, BOM-stripping and case-mapping checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    uint8_t out_size = data[0];
    std::vector<char> text(data + 1, data + size);
    text.push_back(0);
    const char* t = text.data();
    size_t len = strlen(t);

    int chars = utf8_strlen(t);
    int valid = utf8_check_validity(t);
    if (chars < 0 || (size_t)chars > len || (valid != 1 && valid != -1))
        abort();
    int bom = utf8_is_bom_present(t);

    char* out = (char*)malloc(out_size > 0 ? out_size : 1);
    // Covers the first, second and last character and one past the end; an empty text also asks
    // for character 0.
    for (int n : {1, 2, chars, chars + 1}) {
        int index = -1;
        // A call that leaves the flag unwritten keeps the 9 and fails the comparison with bom.
        uint8_t has_bom = 9;
        int found = utf8_get_nth_char(t, out_size > 0 ? out : nullptr, &index, &has_bom, n, out_size);
        if (found < -2 || found > 1 || has_bom != bom || (found == 1 && (index < 0 || (size_t)index >= len)))
            abort();
        if (n > chars && found != 0)
            abort();
    }
    int stripped = utf8_strip_bom(t, out, out_size);
    // A BOM takes three bytes, so an 8-byte text with one must leave 5.
    if (stripped == 1 && strlen(out) != len - (bom ? 3 : 0))
        abort();
    free(out);

    std::vector<char> upper = text, lower = text;
    toUpperCase(upper.data());
    toLowerCase(lower.data());
    if (strlen(upper.data()) != len || strlen(lower.data()) != len)
        abort();
    return 0;
}
