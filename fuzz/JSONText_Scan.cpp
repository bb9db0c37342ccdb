// The text scanner against the parser on any input: every text the parser
// reads is one well-formed value to the scanner, each member and element the
// scanner finds parses to the parser's own, and the compacted text parses to
// the same document.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Libs/JSON/JSON.h"
#include "Libs/JSON/JSONText.h"

static json_t* Parse(const std::string& text, JSONText_Span span)
{
    return jansson_loadb(text.data() + span.begin, span.end - span.begin, JSON_DECODE_ANY, nullptr);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A NUL byte never reaches the scanner (the loader refuses it), and the
    // parser takes one after a bare scalar as the end ("null\0").
    if (size > 1 << 16 || memchr(data, 0, size))
        return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    json_t* doc = jansson_loadb(text.data(), text.size(), JSON_DECODE_ANY, nullptr);
    JSONText_Span root;
    const bool scanned = JSONText_Root(text.data(), text.size(), &root) == 0;
    if (!doc)
        return 0;
    if (!scanned)
        abort();
    if (json_is_object(doc)) {
        const char* key;
        json_t* value;
        json_object_foreach(doc, key, value)
        {
            JSONText_Span span;
            if (JSONText_Member(text.data(), text.size(), root, key, &span) != 0)
                abort();
            json_t* piece = Parse(text, span);
            if (!json_equal(piece, value))
                abort();
            json_decref(piece);
        }
        JSONText_Span span;
        if (JSONText_Member(text.data(), text.size(), root, "\x01missing", &span) !=
            (json_object_get(doc, "\x01missing") ? 0 : 1))
            abort();
    } else if (json_is_array(doc)) {
        size_t cursor = 0, i = 0;
        JSONText_Span span;
        int code;
        while ((code = JSONText_Next(text.data(), text.size(), root, &cursor, &span)) == 0) {
            json_t* piece = Parse(text, span);
            if (!json_equal(piece, json_array_get(doc, i++)))
                abort();
            json_decref(piece);
        }
        if (code != 1 || i != json_array_size(doc) || JSONText_Count(text.data(), text.size(), root) != int(i))
            abort();
    }
    std::string compact = text;
    compact.resize(JSONText_Compact(compact.data(), compact.size()));
    json_t* again = jansson_loadb(compact.data(), compact.size(), JSON_DECODE_ANY, nullptr);
    if (!json_equal(again, doc))
        abort();
    json_decref(again);
    json_decref(doc);
    return 0;
}
