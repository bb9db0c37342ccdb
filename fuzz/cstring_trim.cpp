// Trimming and splitting in place: the first byte splits the input into a
// piece and a text; results stay inside the text and agree with each other.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Libs/CString.h"
#include "Libs/LinkedList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 14)
        return 0;
    size_t cut = 1 + data[0] % 4;
    if (cut > size)
        cut = size;
    std::string piece((const char*)data + 1, cut - 1);
    piece = piece.c_str();  // up to its first NUL
    std::vector<char> text(data + cut, data + size);
    text.push_back(0);
    size_t len = strlen(text.data());

    std::vector<char> a = text, b = text;
    int trimmed = strtrim(a.data(), piece.c_str());
    int removed = strtrim_all(b.data(), piece.c_str());
    if (trimmed < 0 || (size_t)trimmed > len || strlen(a.data()) != (size_t)trimmed)
        abort();
    if (removed < 0 || (size_t)removed > len || strlen(b.data()) != (size_t)removed)
        abort();
    if (!piece.empty() && strstr(b.data(), piece.c_str()) != nullptr && piece.size() == 1)
        abort();  // a one-character piece cannot survive removal

    LinkedList parts;
    LinkedList_Initialize(&parts);
    std::vector<char> c = text;
    int count = strspl(c.data(), piece.c_str(), &parts);
    if (count < 1 || count != parts.count)
        abort();
    size_t total = 0;
    for (LinkedListNode* node = parts.head; node != nullptr; node = node->next) {
        const char* part = (const char*)node->item;
        if (part < c.data() || part > c.data() + len)
            abort();
        total += strlen(part);
    }
    if (total + (size_t)(count - 1) * piece.size() != len && !piece.empty())
        abort();
    LinkedList_Dispose(&parts);
    return 0;
}
