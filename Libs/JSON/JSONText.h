#pragma once
// JSON texts without a document: where a value lies in a text, an object's
// members and an array's elements, found by scanning and never by building
// nodes. A document too large to hold parsed is read one piece at a time (each
// piece parsed on its own), and one value is replaced without parsing the rest.
// Spans index the caller's text; only JSONText_Replace allocates (WAllocator).
// The scan checks the structure (brackets, separators, token shapes); what is
// inside a string or a number is left to the parser of the piece.
#include <cstddef>

struct JSONText_Span {
    size_t begin;  // the value's first byte
    size_t end;    // one past its last byte
};

// Drops the white space outside strings in place; the new length (a NUL
// follows when there is room). A well-formed text stays well-formed.
size_t JSONText_Compact(char* text, size_t length);

// The value starting at at, after white space: 0 and its span, -1 when no
// well-formed value starts there.
int JSONText_Value(const char* text, size_t length, size_t at, JSONText_Span* value);
// The same for the whole text, which holds nothing else but white space.
int JSONText_Root(const char* text, size_t length, JSONText_Span* value);

// The member key of an object: 0 and its value (the last member of that key,
// as the parser keeps it), 1 no such member, -1 the span is no object.
int JSONText_Member(const char* text, size_t length, JSONText_Span object, const char* key, JSONText_Span* value);

// The elements of an array in order: *cursor is 0 before the first; 0 and the
// next element, 1 no more, -1 the span is no array.
int JSONText_Next(const char* text, size_t length, JSONText_Span array, size_t* cursor, JSONText_Span* element);
int JSONText_Count(const char* text, size_t length, JSONText_Span array);  // the elements, -1 no array

// The text with span replaced by value: a new NUL-terminated text and its
// length in *newLength; NULL without memory.
char* JSONText_Replace(const char* text, size_t length, JSONText_Span span, const char* value, size_t valueLength,
                       size_t* newLength);
