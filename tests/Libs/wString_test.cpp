/*
 * Checks the growable byte string behind wString, with its search, JSON, encoding and file
 * helpers, by comparing return codes, bytes and record fields with worked values. Str owns a
 * record for one scope: it initialises it, hands its address to the calls under test through
 * operator& and disposes it at the end, while ExpectSound checks that the fields still agree after
 * a change. The file tests create a vt::TempDir first and then use names relative to it. Time
 * limits are tested by swapping the clock source, which RunawayClock replaces while it lives and
 * resets when destroyed.
 */
#include "Libs/wString.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "support/Support.h"

namespace {

// A string initialised for the test and disposed after it; &str is the record.
struct Str {
    wString s;
    explicit Str(int chunk = 16, const std::string& text = "")
    {
        // EXPECT rather than ASSERT, because a failing ASSERT returns a value expression, which a
        // constructor does not allow.
        EXPECT_EQ(wString_Initialize(&s, chunk), 0);
        if (!text.empty()) {
            // The length is passed so that text with NUL bytes goes in whole. Empty text is
            // skipped, since length 0 tells Append to measure up to the NUL instead.
            EXPECT_EQ(wString_Append(&s, text.data(), (int)text.size()), 0);
        }
    }
    ~Str() { wString_Dispose(&s); }
    // Built from length, not from the terminator, so comparisons also see NUL bytes inside the
    // text.
    std::string str() const { return {s.buffer, s.length}; }
    // Lets a test write &a where a wString* is wanted. The address of the Str itself is therefore
    // only to be had through std::addressof.
    wString* operator&() { return &s; }
};

// The record's invariants, after every operation that changes it.
void ExpectSound(const wString& s)
{
    // buffer, data and text must give one address, also after growth has moved the block; a stale
    // one would point into released memory.
    EXPECT_EQ(s.data, s.buffer);
    EXPECT_EQ(s.text, s.buffer);
    EXPECT_LE(s.length, s.capacity);
    EXPECT_EQ(s.size, s.length);
    // The terminator lies behind the counted bytes, so buffer can be read as a C string although
    // length does not include it.
    EXPECT_EQ(s.buffer[s.length], 0);
}

TEST(wString, InitializeGivesAnEmptyStringOfOneChunk)
{
    Str a(16);
    EXPECT_EQ(a.s.capacity, 16u);
    EXPECT_EQ(a.s.chunk, 16u);
    EXPECT_EQ(a.s.length, 0u);
    EXPECT_EQ(a.s.file, nullptr);
    EXPECT_EQ(a.s.encoding, 0u);
    ExpectSound(a.s);
    // Declared without an initialiser and never disposed: the refused call itself has to leave
    // buffer null.
    wString bad;
    EXPECT_EQ(wString_Initialize(&bad, 0), -1);
    EXPECT_EQ(bad.buffer, nullptr);
}

TEST(wString, GrowthByChunksFromANewString)
{
    struct Case {
        int append;
        uint32_t capacity;
    } cases[] = {
        {14, 16},  // 16 >= 14 + 2: no growth
        {15, 32},  // grows by one chunk
        {40, 64},  // grows by 16 * (1 + 40 / 16)
    };
    // Each case starts at length 0 and capacity 16, with 2 bytes wanted beyond the text. For 15
    // that is 17, over 16, so 16 * (1 + 15 / 16) = 16 is added, giving 32. For 40 it is 16 * (1 +
    // 2) = 48, giving 64.
    for (auto c : cases) {
        SCOPED_TRACE(c.append);
        Str a(16);
        std::string text(c.append, 'x');
        ASSERT_EQ(wString_Append(&a, text.data(), c.append), 0);
        EXPECT_EQ(a.s.capacity, c.capacity);
        EXPECT_EQ(a.str(), text);
        ExpectSound(a.s);
    }
}

TEST(wString, AppendingMuchInSmallPiecesGrowsGeometrically)
{
    Str a(64);
    std::string piece(64, 'p'), expected;
    int growths = 0;
    for (int i = 0; i < (1 << 20) / 64; ++i) {
        uint32_t before = a.s.capacity;
        // Changing the first letter makes neighbouring pieces differ, so a lost or swapped piece
        // shows up in the final comparison.
        piece[0] = (char)('a' + i % 26);
        ASSERT_EQ(wString_Append(&a, piece.data(), 64), 0);
        expected += piece;
        growths += a.s.capacity != before;
    }
    EXPECT_EQ(a.str(), expected);
    // Going from 64 to over 1048576 bytes in fewer than 40 steps needs an average factor of nearly
    // 1.3; doubling would take about 15 steps.
    EXPECT_LT(growths, 40);  // by chunks alone it would be 16384
    ExpectSound(a.s);
}

TEST(wString, AppendEdgeCases)
{
    Str a(16);
    EXPECT_EQ(wString_Append(&a, "abc", 0), 0);  // length 0: up to the NUL
    EXPECT_EQ(a.str(), "abc");
    EXPECT_EQ(wString_Append(&a, nullptr, 5), 0);
    EXPECT_EQ(a.str(), "abc");
    EXPECT_EQ(wString_Append(&a, "a\0b", 3), 0);  // bytes of any value
    EXPECT_EQ(a.str(), std::string("abca\0b", 6));
    EXPECT_EQ(wString_Put(&a, "!"), 0);
    EXPECT_EQ(a.s.length, 7u);
    ExpectSound(a.s);
}

TEST(wString, AppendingItsOwnTextAcrossGrowth)
{
    Str a(16, "0123456789abc");
    // Source and destination are the same block, and 13 + 13 bytes do not fit in 16. The old bytes
    // must stay readable until they have been copied to the new block.
    ASSERT_EQ(wString_Append(&a, a.s.buffer, (int)a.s.length), 0);  // the old block goes
    EXPECT_EQ(a.str(), "0123456789abc0123456789abc");
    // Here even the source length belongs to the record being changed, so it has to be taken
    // before the append updates it: 26 becomes 52, with no further repeats.
    ASSERT_EQ(wString_Concat(&a, &a.s), 0);
    EXPECT_EQ(a.str().size(), 52u);
    // The text is four copies of 13 characters, the last starting at 39, so offset 40 is its
    // second character. Set also clears the rest of the block, which must not wipe this tail
    // before it is moved to the front.
    ASSERT_EQ(wString_Set(&a, a.s.buffer + 40), 0);  // a tail of itself
    EXPECT_EQ(a.str(), "123456789abc");
    ExpectSound(a.s);
}

TEST(wString, SetClearAndConcat)
{
    Str a(16, "old text"), b(8, "tail");
    EXPECT_EQ(wString_Set(&a, nullptr), 0);
    EXPECT_EQ(a.str(), "old text");
    EXPECT_EQ(wString_Set(&a, "new"), 0);
    EXPECT_EQ(a.str(), "new");
    // Index 3 is the terminator of "new"; index 4 held the t of "old text", so a zero there shows
    // that clearing goes beyond the terminator.
    EXPECT_EQ(a.s.buffer[4], 0);  // the rest of the block is cleared
    EXPECT_EQ(wString_SetBuffer(&a, "x\0y", 3), 0);
    EXPECT_EQ(a.str(), std::string("x\0y", 3));
    EXPECT_EQ(wString_Concat(&a, &b.s), 0);
    EXPECT_EQ(a.str(), std::string("x\0ytail", 7));
    EXPECT_EQ(wString_Clear(&a), &a.s);
    EXPECT_EQ(a.s.length, 0u);
    ExpectSound(a.s);
}

TEST(wString, SprintfAlwaysAppendsTheWholeText)
{
    // Every prefix and text length around the chunk edges, against snprintf.
    for (int prefix = 0; prefix < 40; ++prefix)
        for (int n = 0; n < 40; ++n) {
            // The sum of both lengths decides whether the output still fits, so the loops pass
            // each chunk edge up to 78 characters, with the existing text and the new text each
            // being empty at times.
            SCOPED_TRACE(testing::Message() << prefix << " + " << n);
            Str a(16, std::string(prefix, 'p'));
            ASSERT_EQ(wString_sprintf(&a, "%s", std::string(n, 'x').c_str()), 0);
            EXPECT_EQ(a.str(), std::string(prefix, 'p') + std::string(n, 'x'));
            ExpectSound(a.s);
        }
    Str big(16);
    std::string text(3000, 'q');
    EXPECT_EQ(wString_sprintf(&big, "<%s|%d>", text.c_str(), 42), 0);
    EXPECT_EQ(big.str(), "<" + text + "|42>");
}

TEST(wString, Trimming)
{
    struct Case {
        bool start;
        uint32_t n;
        const char* result;
    } cases[] = {
        {true, 1, "bc"}, {true, 3, ""}, {true, 100, ""}, {false, 1, "ab"}, {false, 100, ""}, {true, 0, "abc"},
    };
    // A count beyond the length empties the string. Without that limit, 3 - 100 in 32-bit unsigned
    // arithmetic would wrap to 4294967199.
    for (auto c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.n);
        Str a(16, "abc");
        (c.start ? wString_TrimStart : wString_TrimEnd)(&a, c.n);
        EXPECT_EQ(a.str(), c.result);
        ExpectSound(a.s);
    }
}

TEST(wString, ReplaceChar)
{
    // which selects the match: 0 means all, a positive number the nth, -1 the last. The result
    // changes meaning with it: for 0 it is the number replaced, otherwise the index of the
    // replaced character. In "a.b.c" the dots are at 1 and 3, so the second gives 3, and asking
    // for a third gives -1.
    struct Case {
        int which;
        int result;
        const char* text;
    } cases[] = {
        {0, 2, "a-b-c"}, {1, 1, "a-b.c"}, {2, 3, "a.b-c"}, {-1, 3, "a.b-c"}, {3, -1, "a.b.c"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.which);
        Str a(16, "a.b.c");
        EXPECT_EQ(wString_ReplaceChar(&a, '.', '-', c.which), c.result);
        EXPECT_EQ(a.str(), c.text);
    }
    Str none(16, "abc");
    // No match is 0 when all are asked for, being a count, but -1 when a single one is, since 0
    // would be a valid index.
    EXPECT_EQ(wString_ReplaceChar(&none, '.', '-', 0), 0);
    EXPECT_EQ(wString_ReplaceChar(&none, '.', '-', -1), -1);
}

TEST(wString, ReplaceAll)
{
    struct Case {
        const char *text, *find, *repl, *result;
    } cases[] = {
        {"a.b.c", ".", "--", "a--b--c"},
        {"aaa", "aa", "b", "ba"},  // non-overlapping, scanning on behind a match
        {"abab", "ab", "", ""},
        {"abc", "x", "y", "abc"},
        {"", "x", "y", ""},
        {"xyz", "xyz", "a longer replacement than any chunk", "a longer replacement than any chunk"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        Str a(8, c.text);
        // The return value is the new length, not the number of replacements: "aaa" with aa
        // replaced by b gives 2.
        EXPECT_EQ(wString_ReplaceAll(&a, c.find, c.repl), (int)strlen(c.result));
        EXPECT_EQ(a.str(), c.result);
        ExpectSound(a.s);
    }
    Str a(8, "abc");
    EXPECT_EQ(wString_ReplaceAll(&a, "", "x"), -1);  // would never advance
    EXPECT_EQ(a.str(), "abc");
}

TEST(wString, Split)
{
    // Empty parts at the front and in the middle are kept, but one behind a closing separator is
    // dropped: "a/b/" gives two parts and "/" gives one empty part. Empty text gives no parts, yet
    // still an array to free.
    struct Case {
        const char *text, *sep;
        std::vector<std::string> parts;
    } cases[] = {
        {"a/b", "/", {"a", "b"}}, {"a//b", "/", {"a", "", "b"}},
        {"/a", "/", {"", "a"}},   {"a/b/", "/", {"a", "b"}},
        {"/", "/", {""}},         {"", "/", {}},
        {"abc", "/", {"abc"}},    {"a::b:c::", "::", {"a", "b:c"}},
        {"aaa", "aa", {"", "a"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        Str a(16, c.text);
        wString* parts = nullptr;
        int n = wString_Split(&a, c.sep, &parts);
        ASSERT_EQ(n, (int)c.parts.size());
        ASSERT_NE(parts, nullptr);
        // SplitCount is an upper bound, not the exact number of parts: for "aaa" and "aa" it says
        // 3 while Split returns 2.
        EXPECT_LE(n, wString_SplitCount(&a, c.sep));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(std::string(parts[i].buffer, parts[i].length), c.parts[i]);
            EXPECT_EQ(parts[i].chunk, 64u);
            ExpectSound(parts[i]);
            // The caller owns both the parts and the array. The records live inside the array, so
            // each is disposed before the array is freed.
            wString_Dispose(&parts[i]);
        }
        WAllocator_Free(parts);
    }
    Str a(16, "aaa");
    EXPECT_EQ(wString_SplitCount(&a, "aa"), 3);  // overlapping matches count
    wString* parts = nullptr;
    EXPECT_EQ(wString_Split(&a, "", &parts), -1);
    // A refused split hands out no array, so there is nothing to free.
    EXPECT_EQ(parts, nullptr);
}

TEST(wString, Comparisons)
{
    Str a(16, "Hello world");
    // Zero means that the text begins with the argument, not that both are equal. Otherwise the
    // result is the one-based position of the first difference: HELP departs from Hell at the
    // fourth character, and the longer argument runs past the 11 characters of the text, giving
    // 12.
    EXPECT_EQ(wString_CaseCompare(&a, "HELLO"), 0);
    EXPECT_EQ(wString_CaseCompare(&a, "HELP"), 4);
    EXPECT_EQ(wString_CaseCompare(&a, "hello world and more"), 12);
    EXPECT_EQ(wString_Compare(&a, "Hello world"), 0);
    EXPECT_LT(wString_Compare(&a, "Hello worle"), 0);
    EXPECT_TRUE(wString_Contains(&a, "o w"));
    EXPECT_FALSE(wString_Contains(&a, "ow"));
    EXPECT_TRUE(wString_StartsWith(&a, "Hell"));
    EXPECT_FALSE(wString_StartsWith(&a, "Hello world!"));
    EXPECT_TRUE(wString_EndsWith(&a, "world"));
    EXPECT_TRUE(wString_EndsWith(&a, ""));
    EXPECT_FALSE(wString_EndsWith(&a, "xHello world"));
    EXPECT_EQ(wString_FindChar(&a, 'o'), 4);
    EXPECT_EQ(wString_FindChar(&a, 'z'), -1);
}

TEST(wString, ToJSONSafeEscapes)
{
    struct Case {
        std::string text, escaped;
    } cases[] = {
        {"a\"b/c", "a\\\"b\\/c"},
        {"\\\b\t\n\f\r", "\\\\\\b\\t\\n\\f\\r"},
        {std::string("\x01\x1f\0", 3), "\\u0001\\u001f\\u0000"},
        {"plain \x7f\xc3\xa5", "plain \x7f\xc3\xa5"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.escaped);
        // Chunk 4 forces growth while escaping: the three control bytes alone become 18
        // characters.
        Str a(4, c.text);
        EXPECT_EQ(wString_ToJSONSafe(&a), 0);
        EXPECT_EQ(a.str(), c.escaped);
        ExpectSound(a.s);
    }
}

TEST(wString, ToJSONSafeOutputParsesBackForEveryCharacter)
{
    // Each code point 0..255 (as UTF-8 from 0x80 on) inside a text.
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        // Two-byte UTF-8 for 0x80 and up: 0xE5 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x25 = 0xA5.
        std::string ch =
            c < 0x80 ? std::string(1, (char)c) : std::string{(char)(0xC0 | (c >> 6)), (char)(0x80 | (c & 0x3F))};
        std::string text = "x" + ch + "y";
        Str a(16, text);
        ASSERT_EQ(wString_ToJSONSafe(&a), 0);
        std::string json = "\"" + a.str() + "\"";
        json_error_t error;
        json_t* value = json_loads(json.c_str(), JSON_DECODE_ANY | JSON_ALLOW_NUL, &error);
        ASSERT_NE(value, nullptr) << error.text << " in " << json;
        EXPECT_EQ(std::string(json_string_value(value), json_string_length(value)), text);
        json_decref(value);
    }
}

TEST(wString, RemoveJSONUnsafeKeepsTheWhitelist)
{
    Str a(16, std::string("a\"b\\c\x01\0d\xc3\xa5^~", 12));
    // Returns the new length. Of 12 bytes the quote, the backslash, 0x01, NUL and ^ go; ^ is
    // dropped although JSON would allow it.
    EXPECT_EQ(wString_RemoveJSONUnsafe(&a), 7);
    EXPECT_EQ(a.str(), "abcd\xc3\xa5~");
    ExpectSound(a.s);
}

TEST(wString, CaseMapping)
{
    Str a(16, "\xc3\xa5\xc3\xa4\xc3\xb6 x");
    // The result fits characters, not bytes: three two-byte letters and x make 4, and the blank is
    // not counted.
    EXPECT_EQ(wString_toUpper(&a), 4);
    EXPECT_EQ(a.str(), "\xc3\x85\xc3\x84\xc3\x96 X");
    EXPECT_EQ(wString_toLower(&a), 4);
    EXPECT_EQ(a.str(), "\xc3\xa5\xc3\xa4\xc3\xb6 x");
}

TEST(wString, ConvertEncodingFromLatin1)
{
    Str utf8(16, "\xe5");
    // The encoding field decides, not the bytes: a lone 0xE5 is not valid UTF-8, yet it stays
    // because the field already says 0.
    EXPECT_EQ(wString_ConvertEncoding(&utf8, 0), 1);  // already UTF-8
    EXPECT_EQ(utf8.str(), "\xe5");

    Str a(16, "a\xe5 b\xff");
    a.s.encoding = 1;
    EXPECT_EQ(wString_ConvertEncoding(&a, 1), 1);
    EXPECT_EQ(wString_ConvertEncoding(&a, 0), 0);
    EXPECT_EQ(a.str(), "a\xc3\xa5 b\xc3\xbf");
    ExpectSound(a.s);

    Str grow(16, std::string(15, '\xe4'));  // 30 bytes converted: needs growth
    grow.s.encoding = 1;
    EXPECT_EQ(wString_ConvertEncoding(&grow, 0), 0);
    std::string expected;
    for (int i = 0; i < 15; ++i)
        expected += "\xc3\xa4";
    EXPECT_EQ(grow.str(), expected);
    ExpectSound(grow.s);

    // Each 0xE5 becomes two bytes and x stays one, so 7 bytes and the NUL fill the array exactly.
    // A limit of 7 must be refused before a single byte is changed.
    char text[8] = "\xe5\xe5\xe5x";
    EXPECT_EQ(Internal_wString_iso8859_1_to_utf8(text, 7), 8);  // 7 bytes do not fit below 7
    EXPECT_STREQ(text, "\xe5\xe5\xe5x");
    EXPECT_EQ(Internal_wString_iso8859_1_to_utf8(text, 8), 0);
    EXPECT_STREQ(text, "\xc3\xa5\xc3\xa5\xc3\xa5x");
}

TEST(wString, HexAndBase64)
{
    Str a(4, ">");
    const uint8_t bytes[] = {0x00, 0xab, 0x10};
    EXPECT_EQ(wString_AppendAsHex(&a, bytes, 3), 0);
    EXPECT_EQ(a.str(), ">00ab10");
    EXPECT_EQ(wString_AppendAsBase64(&a, (const uint8_t*)"foobar", 6), 0);
    EXPECT_EQ(a.str(), ">00ab10Zm9vYmFy");
    EXPECT_EQ(wString_AppendAsBase64(&a, (const uint8_t*)"f", 1), 0);
    EXPECT_EQ(a.str(), ">00ab10Zm9vYmFyZg==");
    ExpectSound(a.s);

    Str b(4);
    // Despite the similar names, AppendAsBase64 encodes and AppendBase64 decodes.
    EXPECT_EQ(wString_AppendBase64(&b, "Zm9vYg==", 8), 0);
    EXPECT_EQ(b.str(), "foob");
    EXPECT_EQ(wString_AppendBase64(&b, "YmFyCg", 4), 0);  // at most len characters
    EXPECT_EQ(b.str(), "foobbar");
    ExpectSound(b.s);
}

TEST(wString, ScriptValues)
{
    const std::string pad(11, '.');  // the scan stops strlen(name) + 11 before the end
    struct Case {
        std::string text;
        int found;
        const char* value;
    } cases[] = {
        {" var x = \"v\";" + pad, 0, "v"},
        {" var x = \"v\";" + pad.substr(1), 1, ""},
        {"<script>\n\tvar name = \"a b\";\nvar x = \"\";" + pad, 0, ""},
        {"\tvar x = \"tab\";" + pad, 0, "tab"},
        {"\nvar x = \"lf\";" + pad, 0, "lf"},
        {"var x = \"start\";" + pad, 1, ""},
        {" var xy = \"other\";" + pad, 1, ""},
        {" var x =\"tight\";" + pad, 1, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        Str a(16, c.text), out(16, "before");
        // On success out is replaced, even by an empty value; on failure it keeps its old text, so
        // the return code alone tells an empty value from a missing variable.
        EXPECT_EQ(wString_GetJSStringValue(&a, "x", &out), c.found);
        EXPECT_EQ(out.str(), c.found == 0 ? c.value : "before");
        EXPECT_EQ(a.str(), c.text);
    }
    // The extra dot leaves 12 characters behind the semicolon that ends the number, as many as the
    // found string rows have behind their closing quote.
    Str ints(16, "var a = 1; var n = -42;" + pad + ".");
    int n = 0;
    EXPECT_EQ(wString_GetJSIntValue(&ints, "n", &n), 0);
    EXPECT_EQ(n, -42);
    EXPECT_EQ(wString_GetJSIntValue(&ints, "a", &n), 1);  // no blank before var
}

// Counts one level only: a subfolder is one entry, and what it contains is not counted.
int Entries(const std::string& folder)
{
    auto it = std::filesystem::directory_iterator(folder);
    return (int)std::distance(it, std::filesystem::directory_iterator());
}

// A monotonic clock that jumps 10 s on every read, to run any budget out.
struct RunawayClock {
    // Static because Read is a plain function without an object. The value carries over from one
    // RunawayClock to the next, so it never runs backwards.
    static inline int64_t seconds = 1000;
    static int Read(clockid_t clock, timespec* ts)
    {
        ts->tv_sec = clock == CLOCK_MONOTONIC ? (seconds += 10) : 1767225600;
        ts->tv_nsec = 0;
        return 0;
    }
    static int Set(const timeval*) { return -1; }
    SystemClock_Source source{Read, Set};
    RunawayClock() { SystemClock_SetSource(&source); }
    ~RunawayClock() { SystemClock_SetSource(nullptr); }
};

TEST(wStringFile, SaveAndReadBack)
{
    vt::TempDir dir;
    // The blank after \xff ends the hex escape, which would otherwise swallow the b of binary. CR
    // LF, NUL and 0xFF must all reach the disk unchanged.
    std::string content("line\r\n\0\xff binary", 15);
    Str a(16, content);
    EXPECT_EQ(wString_SaveToFile(&a, "out.bin", 2), 0);
    EXPECT_EQ(vt::ReadFile(dir / "out.bin"), content);

    Str b(8, "have:");
    EXPECT_EQ(wString_ReadFromFile(&b, "out.bin", 0), 0);  // appends
    EXPECT_EQ(b.str(), "have:" + content);
    ExpectSound(b.s);

    Str shorter(16, "short");
    EXPECT_EQ(wString_SaveToFile(&shorter, ".//out.bin", 2), 0);  // replaces, through the resolver
    EXPECT_EQ(vt::ReadFile(dir / "out.bin"), "short");
    EXPECT_EQ(wString_AppendToFile(&shorter, "out.bin", 2), 0);
    EXPECT_EQ(vt::ReadFile(dir / "out.bin"), "shortshort");

    mkdir("sub", 0755);
    EXPECT_EQ(wString_SaveToFilename(&shorter, "sub", "f.txt", 2), 0);
    Str c(16);
    EXPECT_EQ(wString_ReadFromFilename(&c, "sub", "f.txt", 2), 0);
    EXPECT_EQ(c.str(), "short");
    EXPECT_EQ(vt::ReadFile(dir / "sub/f.txt"), "short");

    // The two are out.bin and sub.
    EXPECT_EQ(Entries(dir.path()), 2);  // no temporary left behind
}

TEST(wStringFile, ReadFailures)
{
    vt::TempDir dir;
    vt::WriteFile(dir / "empty", "");
    Str a(16, "keep");
    EXPECT_EQ(wString_ReadFromFile(&a, "missing", 2), -1);
    EXPECT_EQ(wString_ReadFromFile(&a, "empty", 2), -2);
    EXPECT_EQ(a.str(), "keep");
    // A failed read must not have grown the block either.
    EXPECT_EQ(a.s.capacity, 16u);
    std::string long_path(1100, 'p');
    EXPECT_EQ(wString_SaveToFile(&a, long_path.c_str(), 2), -2);  // would be cut to another name
    EXPECT_EQ(wString_ReadFromFile(&a, long_path.c_str(), 2), -1);
    EXPECT_EQ(wString_SaveToFile(&a, "no/such/folder/f", 2), -2);
}

TEST(wStringFile, ReadOnlyFilesCanBeRead)
{
    vt::TempDir dir;
    // The child below runs under another user id and needs search permission on the folder to
    // reach the file.
    chmod(dir.path().c_str(), 0755);
    vt::WriteFile(dir / "ro.txt", "read\nonly");
    chmod((dir / "ro.txt").c_str(), 0444);
    // Returns a bool instead of using EXPECT, since a failure recorded in the forked child would
    // never reach the parent's results.
    auto attempt = [] {
        wString s;
        wString_Initialize(&s, 16);
        int read = wString_ReadFromFile(&s, "ro.txt", 2);
        bool same = std::string(s.buffer, s.length) == "read\nonly";
        int opened = wString_OpenFile(&s, "ro.txt");
        wString_Dispose(&s);
        return read == 0 && same && opened == 0;
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(attempt());
        return;
    }
    // Root may write anything; read as an ordinary user in a child.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. The
        // access check proves that write permission is really gone, without which the read would
        // show nothing.
        bool ok = setgid(65534) == 0 && setuid(65534) == 0 && access("ro.txt", W_OK) != 0 && attempt();
        // _exit leaves at once, so the child neither returns into the test runner nor flushes
        // output buffers inherited from the parent.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(wStringFile, BudgetRunsOut)
{
    vt::TempDir dir;
    vt::WriteFile(dir / "kept", "previous");
    Str a(16, "new content");
    {
        // The inner block ends this clock before the next one is installed; its destructor resets
        // the source and would otherwise undo the later clock.
        RunawayClock clock;
        EXPECT_EQ(wString_SaveToFile(&a, "kept", 5), -4);
        Str b(16);
        EXPECT_EQ(wString_ReadFromFile(&b, "kept", 5), -4);
        EXPECT_EQ(b.str(), "");
    }
    EXPECT_EQ(vt::ReadFile(dir / "kept"), "previous");  // the old file stays whole
    EXPECT_EQ(Entries(dir.path()), 1);
    vt::FakeClock still;
    EXPECT_EQ(wString_SaveToFile(&a, "kept", 1), 0);
    EXPECT_EQ(vt::ReadFile(dir / "kept"), "new content");
}

TEST(wStringFile, ReadLine)
{
    vt::TempDir dir;
    // CR LF, LF CR and a lone CR each end one line. The closing d has no line end, so its call
    // returns -1 although the text was read; a caller stopping at -1 must still look at the
    // string.
    vt::WriteFile(dir / "lines", "a\r\nb\n\rc\rd");
    vt::WriteFile(dir / "tail", "x\r");
    struct Case {
        const char* file;
        std::vector<std::string> lines;
    } cases[] = {
        {"lines", {"a", "b", "c"}}, {"tail", {"x"}},  // a line end closing the file is not read again
    };
    const char* last[] = {"d", ""};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].file);
        Str a(16);
        EXPECT_EQ(wString_CloseFile(&a), 1);
        ASSERT_EQ(wString_OpenFile(&a, cases[i].file), 0);
        FILE* open = a.s.file;
        // Opening again while a file is open returns 1 and keeps the handle, so the first FILE is
        // not lost.
        EXPECT_EQ(wString_OpenFile(&a, cases[i].file), 1);
        EXPECT_EQ(a.s.file, open);
        for (auto& line : cases[i].lines) {
            wString_Clear(&a);
            EXPECT_EQ(wString_ReadLine(&a), (int)line.size());
            EXPECT_EQ(a.str(), line);
        }
        wString_Clear(&a);
        vt::CaptureStdout out;
        EXPECT_EQ(wString_ReadLine(&a), -1);
        EXPECT_EQ(a.str(), last[i]);  // kept, though the call reports the end
        EXPECT_NE(out.Take().find("FOUND EOF!\r\n"), std::string::npos);
        EXPECT_EQ(wString_CloseFile(&a), 0);
        EXPECT_EQ(a.s.file, nullptr);
    }
    Str none(16);
    EXPECT_EQ(wString_OpenFile(&none, "missing"), -1);
}

TEST(wString, Print)
{
    vt::FakeClock clock;
    Str a(16, "ab");
    vt::CaptureStdout out;
    wString_Print(&a, "t", 0);
    // Mode 1 prints a dump headed by length and capacity, 2/16 here, with the bytes in hex: 61 and
    // 62 for "ab". It has to cope with a null label.
    wString_Print(&a, nullptr, 1);
    std::string text = out.Take();
    EXPECT_NE(text.find("t = \"ab\"\r\n"), std::string::npos);
    EXPECT_NE(text.find("---------------wString data(2/16)---------------\r\n"), std::string::npos);
    EXPECT_NE(text.find("61:"), std::string::npos);
    EXPECT_NE(text.find("62:"), std::string::npos);
    EXPECT_NE(text.find("\r\n------------------------------------------\r\n\r\n"), std::string::npos);
}

}  // namespace
