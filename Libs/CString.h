#pragma once
// Small operations on NUL-terminated byte strings: suffixes, path components,
// counted and case-insensitive comparison, search, in-place split and trim,
// tracked duplication, dotted IPv4 text, hex digits, the JSON whitelist filter,
// case mapping that knows Å, Ä and Ö, and UTF-8 helpers. Everything works in
// place on the caller's memory unless it says otherwise; nothing keeps state.
#include <cstdint>

struct LinkedList;

bool String_EndsWith(const char* text, const char* suffix);  // false when the suffix is longer
char* String_Basename(char* path);                           // drops one trailing '/' (in place); behind the last '/'
char* String_Dirname(char* path);  // "." without '/'; "/" when it ends in '/'; else cut at the last '/'
// 0 when the first len characters are equal; i + 1 when they differ at i;
// len - i when both end at i before len.
int String_Compare(const char* a, const char* b, uint32_t len);
char* String_ToUpperCase(char* text, uint32_t len);  // ASCII and code page 437 ä å ö, at most len bytes
char* String_ToLowerCase(char* text, uint32_t len);
bool String_Contains(const char* text, const char* pattern);
int String_Find(const void* data, uint32_t count, const void* pattern,
                uint32_t pattern_len);  // first position < count, -1 none
int String_FindLast(const void* data, uint32_t len, const void* pattern,
                    uint32_t pattern_len);                                 // last position <= len, -1 none
int String_ReplaceChar(char* text, char from, char to);                    // the number replaced
int String_CopyHexString(char* destination, const char* source, int len);  // len, 0 when len <= 0
int String_DecimalIPToString(const uint8_t ip[4], char* out);    // bytes 3.2.1.0 into out[16]; text length + 1
uint32_t String_HexStringToInt(const char* text, uint32_t len);  // lower-case digits only, others skipped
// Each pair of hex characters becomes a 0 byte followed by its value, in
// place; the text has an even length. depth is 0 for callers.
void String_HexStringToHexArray(char* text, int depth);
int String_ToJSONSafe(char* text);  // keeps the JSON whitelist only; the new length + 1
// The whitelist filter over len bytes (NULs among them) in place; the new length, no NUL written.
uint32_t String_FilterJSONSafe(char* data, uint32_t len);

void strToLower(char* text);
int strcmpi(const char* a, const char* b);  // difference of the first pair that differs after tolower
int strspl(char* text, const char* separator,
           LinkedList* list);                    // parts appended to list (pointing into text); the count, -1 no memory
int strtrim_all(char* text, const char* piece);  // removes every occurrence; the new length
bool strEndsWith(const char* text, const char* suffix);
int strtrim(char* text,
            const char* piece);   // removes leading and trailing repeats, moves the rest to the start; its length
char* strdup_(const char* text);  // a WAllocator_Alloc copy, NULL when out of memory

// UTF-8 case mapping of ASCII letters and Å Ä Ö; the number of characters changed.
int toLowerCase(char* text);
int toUpperCase(char* text);
int caseLowerLookupChar(char* position, int* count);  // bytes of the character at position (2 for Å Ä Ö, else 1)
int caseUpperLookupChar(char* position, int* count);

// UTF-8, each skipping a leading byte-order mark EF BB BF.
int utf8_strlen(const char* text);  // characters (continuation bytes not counted)
// The n-th character (from 1) into out (with its NUL), its byte position into
// index and the BOM flag into bom (each may be NULL): 1 found, 0 the text ends
// first, -1 a lead byte without continuation, -2 out too small.
int utf8_get_nth_char(const char* text, char* out, int* index, uint8_t* bom, int n, uint8_t out_size);
int utf8_strip_bom(const char* text, char* out, uint32_t out_size);  // 1, -2 out too small
int utf8_check_validity(const char* text);  // 1 well formed (a sequence cut off at the end passes), -1 not
int utf8_is_bom_present(const char* text);  // 1 or 0

// bytes as printable text for the console: printable ASCII as is, "\\" doubled,
// everything else "\xNN". Always terminated (cut whole at an escape); the length.
int String_Escape(const void* bytes, int n, char* out, int size);
