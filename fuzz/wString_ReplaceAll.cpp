// Replaces arbitrary find texts in arbitrary text and checks the result
// against a plain left-to-right, non-overlapping replacement.
// Input: find length (0 to 7), replacement length (0 to 15), both, the text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Libs/wString.h"

// Each abort marks a broken promise of wString_ReplaceAll; input too short for its own header is
// skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The low three bits and the high four bits are separate lengths: 0x35 gives a find text of 5
    // bytes and a replacement of 3.
    size_t find_len = data[0] & 7, repl_len = data[0] >> 4;
    if (size < 1 + find_len + repl_len)
        return 0;
    const char* p = (const char*)data + 1;
    std::string find(p, find_len), repl(p + find_len, repl_len);
    std::string text(p + find_len + repl_len, size - 1 - find_len - repl_len);
    // Both are passed on as C strings, so the model must also stop at the first NUL; this can
    // leave the find text empty.
    find.resize(find.find('\0') == std::string::npos ? find.size() : find.find('\0'));
    repl.resize(repl.find('\0') == std::string::npos ? repl.size() : repl.find('\0'));

    wString s;
    if (wString_Initialize(&s, 4) != 0 || wString_Append(&s, text.data(), (int)text.size()) != 0)
        abort();
    int n = wString_ReplaceAll(&s, find.c_str(), repl.c_str());
    std::string expected = text;
    // An empty find text must be refused with -1 and leave the text as it was.
    if (find.empty()) {
        if (n != -1)
            abort();
    } else {
        expected.clear();
        size_t from = 0;
        // The search resumes behind the match in the source text, so replacements are never
        // searched: "aaa" with "aa" to "b" gives "ba".
        for (size_t at; (at = text.find(find, from)) != std::string::npos; from = at + find.size())
            expected.append(text, from, at - from).append(repl);
        expected.append(text, from);
        if (n != (int)expected.size())
            abort();
    }
    if (std::string(s.buffer, s.length) != expected || s.buffer[s.length] != 0 || s.size != s.length)
        abort();
    wString_Dispose(&s);
    return 0;
}
