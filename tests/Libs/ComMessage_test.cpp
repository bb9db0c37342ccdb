/*
 * Drives a message record through callbacks, body storage, header copies, JSON reading, the header
 * check value, printing and hook records. Most tests hold the record in Msg, which initialises it
 * and disposes of it with the scope, and fill the body through Append. The buffer counts written
 * and unread bytes separately, so several tests move the read position to show which count an
 * operation uses. ExactBody instead places the body against an inaccessible page to catch reads
 * beyond its end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "Libs/ComMessage.h"
#include "Libs/JSON/JSON.h"
#include "support/Support.h"

namespace {

// A message that releases its body at the end of the scope.
struct Msg {
    ComMessage m{};
    explicit Msg(int32_t bodySize, ComMessage_Type type = ComMessage_Type_Request)
    {
        // EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(ComMessage_Initialize(&m, type, bodySize), 0);
    }
    ~Msg() { ComMessage_Dispose(&m); }
};

void Append(ComMessage& m, const std::string& bytes)
{
    // A failed ASSERT leaves this helper, but the calling test goes on.
    ASSERT_EQ(Buffer_AddBuffer(&m.buffer, bytes.data(), uint32_t(bytes.size())), 0);
}

// Starts at the first stored byte and takes the written size, so bytes already read are included.
std::string Body(const ComMessage& m) { return std::string((const char*)m.buffer.m_Data, m.buffer.m_DataSize); }

// ---- Callbacks

struct Recorder {
    std::vector<int> calls;  // slot numbers in call order
    // These hold the arguments of the latest call and keep their initial values when no callback
    // runs.
    ComMessage_Event event{};
    ComMessage* other = nullptr;
    uint64_t now = 0;
};

// Passed as the user pointer, so Answer knows which registration it runs for. The Recorder is
// shared by the slots and has to outlive the events.
struct SlotUser {
    Recorder* rec;
    int slot;
    int answer;
};

// Notes the call and returns the preset answer: 0 lets the next callback be asked, another value
// ends the round.
int Answer(void* user, ComMessage_Event event, ComMessage*, ComMessage* other, uint64_t now)
{
    auto* u = static_cast<SlotUser*>(user);
    u->rec->calls.push_back(u->slot);
    u->rec->event = event;
    u->rec->other = other;
    u->rec->now = now;
    return u->answer;
}

TEST(ComMessageCallbacks, AskedFromTheLastFilledSlotUntilOneAnswers)
{
    constexpr int kEmpty = -999;
    // In {5, 0, 7, 0} slot 3 answers 0, then slot 2 answers 7 and ends the round, so slot 0 is not
    // asked. With {-2, kEmpty, 0} the free slot 1 is passed over and -2 comes back as the result.
    const struct {
        std::vector<int> answers;  // per slot from 0; kEmpty leaves the slot free
        int result;
        std::vector<int> calls;
    } cases[] = {
        {{3, 1}, 1, {1}},          {{3, 0}, 3, {1, 0}},           {{}, 0, {}}, {{0, 0, 0, 0}, 0, {3, 2, 1, 0}},
        {{5, 0, 7, 0}, 7, {3, 2}}, {{-2, kEmpty, 0}, -2, {2, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.answers));
        Msg msg(0);
        Recorder rec;
        // Sized up front because the message keeps these addresses, and a vector that grew would
        // move its elements.
        std::vector<SlotUser> users(4);
        for (size_t i = 0; i < c.answers.size(); ++i) {
            users[i] = {&rec, int(i), c.answers[i]};
            ASSERT_EQ(ComMessage_SetCallback(&msg.m, &Answer, &users[i]), 0);
        }
        // Slots are freed after all are registered. Freed earlier, the gap would be taken by the
        // next registration and the slot numbers would shift.
        for (size_t i = 0; i < c.answers.size(); ++i)
            if (c.answers[i] == kEmpty)
                ComMessage_RemoveCallback(&msg.m, &users[i]);
        ComMessage other{};
        // The time needs more than 32 bits, so a cut on the way to the callback would show.
        EXPECT_EQ(ComMessage_EventCallback(&msg.m, ComMessage_Event_RESPONSE, &other, 123456789012ull), c.result);
        EXPECT_EQ(rec.calls, c.calls);
        if (!c.calls.empty()) {
            EXPECT_EQ(rec.event, ComMessage_Event_RESPONSE);
            EXPECT_EQ(rec.other, &other);
            EXPECT_EQ(rec.now, 123456789012ull);
        }
    }
}

TEST(ComMessageCallbacks, FourSlotsAndAFreedSlotIsReused)
{
    Msg msg(0);
    Recorder rec;
    SlotUser users[5] = {{&rec, 0, 0}, {&rec, 1, 0}, {&rec, 2, 0}, {&rec, 3, 0}, {&rec, 4, 0}};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(ComMessage_SetCallback(&msg.m, &Answer, &users[i]), 0);
    EXPECT_EQ(ComMessage_SetCallback(&msg.m, &Answer, &users[4]), -1);

    ComMessage_CallbackSlot* slot = nullptr;
    // 0 means found and 1 not found. The slot pointer refers to the message's own array, not to a
    // copy.
    EXPECT_EQ(ComMessage_GetCallback(&msg.m, &users[2], &slot), 0);
    EXPECT_EQ(slot, &msg.m.callbacks[2]);
    EXPECT_EQ(ComMessage_GetCallback(&msg.m, &users[4], &slot), 1);

    EXPECT_EQ(ComMessage_RemoveCallback(&msg.m, &users[2]), 0);
    EXPECT_EQ(ComMessage_GetCallback(&msg.m, &users[2], &slot), 1);
    EXPECT_EQ(ComMessage_SetCallback(&msg.m, &Answer, &users[4]), 0);
    EXPECT_EQ(ComMessage_GetCallback(&msg.m, &users[4], &slot), 0);
    EXPECT_EQ(slot, &msg.m.callbacks[2]);
}

TEST(ComMessageCallbacks, RemoveClearsEverySlotOfTheUser)
{
    Msg msg(0);
    Recorder rec;
    SlotUser a{&rec, 0, 0}, b{&rec, 1, 0};
    ComMessage_SetCallback(&msg.m, &Answer, &a);
    ComMessage_SetCallback(&msg.m, &Answer, &b);
    // a now holds slots 0 and 2 with b between them. Removal goes by user pointer, so both of a's
    // slots are cleared and the event reaches b alone.
    ComMessage_SetCallback(&msg.m, &Answer, &a);
    ComMessage_RemoveCallback(&msg.m, &a);
    ComMessage_EventCallback(&msg.m, ComMessage_Event_SENT, nullptr, 0);
    EXPECT_EQ(rec.calls, std::vector<int>{1});
}

// ---- Body storage and copies

TEST(ComMessageBody, InitializeGivesNoneGrowableOrFixedBodies)
{
    // A size of 0 gives no storage, -1 a growable body that starts at 64 bytes, and 100 a fixed
    // one. Appending 1000 bytes forces the growable body past its first capacity.
    const struct {
        int32_t bodySize;
        uint32_t capacity;
        uint8_t expandable;
        uint32_t fits;  // bytes that can be appended in total
    } cases[] = {
        {0, 0, 0, 0},
        {-1, 64, 1, 1000},
        {100, 100, 0, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bodySize);
        ComMessage* m = nullptr;
        ASSERT_EQ(ComMessage_InitializePtr(ComMessage_Type_Ack, c.bodySize, &m), 0);
        EXPECT_EQ(m->type, ComMessage_Type_Ack);
        EXPECT_EQ(m->buffer.m_Capacity, c.capacity);
        EXPECT_EQ(m->buffer.m_Expandable, c.expandable);
        const std::string bytes(c.fits, 'x');
        if (c.fits) {
            EXPECT_EQ(Buffer_AddBuffer(&m->buffer, bytes.data(), c.fits), 0);
        }
        // One byte beyond what fits: a fixed body refuses it with -1 instead of growing.
        EXPECT_EQ(Buffer_AddUInt8(&m->buffer, 1), c.expandable ? 0 : -1);
        EXPECT_EQ(Buffer_AddUInt32(&m->buffer, 1), c.expandable ? 0 : -1);
        ComMessage_DisposePtr(&m);
        EXPECT_EQ(m, nullptr);
        ComMessage_DisposePtr(&m);  // a cleared pointer is left alone
    }
}

// Fills every field of a message with a value that differs from the zeroed record.
void FillAll(ComMessage& m, int seed)
{
    m.type = ComMessage_Type_ServiceRequest;
    m.state = ComMessage_State_WAITING;
    m.proto = ComMessage_ProtoType_VODU;
    m.content = ComMessage_Content_JSON;
    ComValue* values[] = {&m.id,       &m.src,     &m.dst,    &m.sequence,  &m.network,
                          &m.function, &m.channel, &m.method, &m.segment.id};
    // The text differs by field as well as by seed, so fields mixed up in a copy would not compare
    // equal. For seed 1, id gets v1-0.
    for (ComValue* v : values)
        ComValue_SetString(v, ("v" + std::to_string(seed) + "-" + std::to_string(v - &m.id)).c_str(), 0);
    // Adding the seed keeps two filled messages apart: retry, for example, is 3 for seed 1 and 4
    // for seed 2.
    m.segment.size = 1000u + seed;
    m.segment.address = 200u + seed;
    m.timeout = 2000u + seed;
    m.time = 3000u + seed;
    m.highSpeed = 1;
    m.retries = 4 + seed;
    m.retry = uint8_t(2 + seed);
    m.nextResendTime = 5000u + seed;
    m.hops = uint8_t(6 + seed);
    m.cryptography = {1, 1, 1, 1, 1, 1};
    memset(m.signerKeyId, 0x40 + seed, sizeof m.signerKeyId);
}

TEST(ComMessageBody, SetCopiesTheHeaderOnly)
{
    Msg src(-1), dst(8);
    FillAll(src.m, 1);
    Append(src.m, "source");
    // FillAll gave the source other values, such as timeout 2001 against 11 here, so an overwrite
    // of the target's delivery state would be seen.
    dst.m.state = ComMessage_State_RECEIVED;
    dst.m.timeout = 11;
    dst.m.time = 12;
    dst.m.retries = 13;
    dst.m.nextResendTime = 14;
    // Serves as an address to recognise. Answer would treat it as a SlotUser, so no event may be
    // raised on dst in this test.
    int user = 0;
    ComMessage_SetCallback(&dst.m, &Answer, &user);
    Append(dst.m, "keep");

    ComMessage_Set(&dst.m, &src.m);

    EXPECT_EQ(dst.m.type, src.m.type);
    EXPECT_EQ(dst.m.proto, src.m.proto);
    EXPECT_EQ(dst.m.content, src.m.content);
    EXPECT_EQ(dst.m.highSpeed, 1);
    EXPECT_EQ(dst.m.hops, src.m.hops);
    EXPECT_EQ(dst.m.retry, src.m.retry);
    EXPECT_EQ(dst.m.segment.size, src.m.segment.size);
    EXPECT_EQ(dst.m.segment.address, src.m.segment.address);
    EXPECT_EQ(0, memcmp(&dst.m.cryptography, &src.m.cryptography, sizeof src.m.cryptography));
    EXPECT_EQ(0, memcmp(dst.m.signerKeyId, src.m.signerKeyId, 16));
    // Member pointers let one check run over these fields. segment.id is nested, which a member
    // pointer cannot name, so it is compared separately.
    for (auto field : {&ComMessage::id, &ComMessage::src, &ComMessage::dst, &ComMessage::sequence, &ComMessage::network,
                       &ComMessage::function, &ComMessage::channel, &ComMessage::method})
        EXPECT_EQ(ComValue_Compare(&(dst.m.*field), &(src.m.*field)), 0);
    EXPECT_EQ(ComValue_Compare(&dst.m.segment.id, &src.m.segment.id), 0);

    // From here on come the parts that belong to the target and have to survive, its callbacks and
    // body included.
    EXPECT_EQ(dst.m.state, ComMessage_State_RECEIVED);
    EXPECT_EQ(dst.m.timeout, 11u);
    EXPECT_EQ(dst.m.time, 12u);
    EXPECT_EQ(dst.m.retries, 13);
    EXPECT_EQ(dst.m.nextResendTime, 14u);
    EXPECT_EQ(dst.m.callbacks[0].user, &user);
    EXPECT_EQ(Body(dst.m), "keep");
}

TEST(ComMessageBody, CopyTakesEveryWrittenByteOrEmptiesAFixedBodyTooSmall)
{
    Msg src(-1);
    FillAll(src.m, 2);
    Append(src.m, "0123456789");
    // Six bytes remain unread in the source, yet the copy has to hold all ten, and all ten unread.
    Buffer_ForwardRead(&src.m.buffer, 4);  // the read position does not matter

    Msg grow(-1);
    Append(grow.m, "old");
    ComMessage_Copy(&grow.m, &src.m);
    EXPECT_EQ(Body(grow.m), "0123456789");
    EXPECT_EQ(grow.m.buffer.m_UnreadSize, 10u);
    EXPECT_EQ(grow.m.hops, src.m.hops);

    // Ten bytes do not fit in 4 and a fixed body cannot grow. The result is an empty body, neither
    // the old xy nor the first four digits.
    Msg small(4);
    Append(small.m, "xy");
    ComMessage_Copy(&small.m, &src.m);
    EXPECT_EQ(small.m.buffer.m_DataSize, 0u);
    EXPECT_EQ(small.m.hops, src.m.hops);  // the header is copied anyway

    // The same misfit as above, which Clone reports with -1.
    EXPECT_EQ(ComMessage_Clone(&small.m, &src.m), -1);
    EXPECT_EQ(ComMessage_Clone(&grow.m, &src.m), 0);

    Msg empty(0), none(0);
    EXPECT_EQ(ComMessage_Clone(&none.m, &empty.m), 0);  // an empty body fits anywhere
}

TEST(ComMessageBody, AllocReplacesTheBodyWithAFixedOne)
{
    Msg msg(-1);
    Append(msg.m, "abc");
    ASSERT_EQ(ComMessage_Alloc(&msg.m, 3), 0);  // the growable body is released (ASan checks)
    EXPECT_EQ(msg.m.buffer.m_Capacity, 3u);
    EXPECT_EQ(msg.m.buffer.m_Expandable, 0);
    Append(msg.m, "xyz");
    EXPECT_EQ(Buffer_AddUInt8(&msg.m.buffer, 1), -1);
    // Reset brings the data size to 0, Free the capacity. Msg still disposes of the message
    // afterwards, so Dispose has to cope with a body that is already freed.
    ComMessage_Reset(&msg.m);
    EXPECT_EQ(msg.m.buffer.m_DataSize, 0u);
    ComMessage_Free(&msg.m);
    EXPECT_EQ(msg.m.buffer.m_Capacity, 0u);
}

TEST(ComMessageBody, MethodStringLimitsAndClearing)
{
    Msg msg(0);
    const std::string max(128, 'm');
    // 128 characters is the longest name accepted; its closing NUL sits at index 128.
    ASSERT_EQ(ComMessage_SetMethodString(&msg.m, max.c_str()), 0);
    EXPECT_EQ(msg.m.method.type, ComValue_Type_STRING);
    EXPECT_EQ(std::string(msg.m.method.value.text), max);

    // One character too many is refused whole, not cut. The temporary string lives until the call
    // has returned, so its c_str() stays valid.
    EXPECT_EQ(ComMessage_SetMethodString(&msg.m, std::string(129, 'n').c_str()), -1);
    EXPECT_EQ(std::string(msg.m.method.value.text), max);  // unchanged

    ASSERT_EQ(ComMessage_SetMethodString(&msg.m, "Ping"), 0);
    EXPECT_STREQ(ComValue_ToString(&msg.m.method), "STRING(Ping)");
    // Ping fills indexes 0 to 3, so 4 to 128 cover its NUL and the tail of the longer name.
    for (int i = 4; i <= 128; ++i)
        ASSERT_EQ(msg.m.method.value.text[i], 0) << i;  // nothing of the longer name is left

    ASSERT_EQ(ComMessage_SetMethodString(&msg.m, ""), 0);
    EXPECT_EQ(msg.m.method.type, ComValue_Type_NONE);
    EXPECT_EQ(msg.m.method.value.text[0], 0);
}

TEST(ComMessageBody, TaggedValuesRoundTripThroughTheBody)
{
    Msg msg(-1);
    ComValue in{}, out{};
    ComValue_SetString(&in, "hello", 0);
    // The write appends the bytes and the first read consumes them, so a second read gives -2.
    ASSERT_EQ(ComMessage_WriteValue(&msg.m, &in), 0);
    ASSERT_EQ(ComMessage_ReadValue(&msg.m, &out), 0);
    EXPECT_EQ(ComValue_Compare(&in, &out), 0);
    EXPECT_EQ(ComMessage_ReadValue(&msg.m, &out), -2);  // nothing unread
}

// ---- ReadJSON

// A body whose last byte ends a page followed by an inaccessible one: the
// JSON library is not instrumented, so a read past the body must fault.
struct ExactBody {
    uint8_t* pages = nullptr;
    long page = sysconf(_SC_PAGESIZE);
    ComMessage m{};
    ExactBody(const std::string& bytes, ComMessage_Content content, uint32_t skip = 0)
    {
        // Two pages: the body goes at the end of the first, and the second becomes the guard.
        void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(map, MAP_FAILED);
        pages = static_cast<uint8_t*>(map);
        EXPECT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
        // Ends the storage exactly at the guard: a 7-byte body starts 7 bytes before it, an empty
        // one at the guard itself. A body must not be longer than one page.
        uint8_t* storage = pages + page - bytes.size();
        memcpy(storage, bytes.data(), bytes.size());
        // The buffer is pointed at this storage, ForwardWrite counts the bytes as written, and
        // ForwardRead then skips the first ones.
        Buffer_Set(&m.buffer, storage, uint32_t(bytes.size()));
        Buffer_ForwardWrite(&m.buffer, uint32_t(bytes.size()));
        Buffer_ForwardRead(&m.buffer, skip);
        m.content = content;
    }
    // The storage belongs to the mapping, so it is unmapped here and the message is not disposed
    // of. The object must not be copied, or the pages would be unmapped twice.
    ~ExactBody() { munmap(pages, 2 * page); }
};

TEST(ComMessageReadJSON, ParsesTheUnreadTextAndNeverReadsPastTheBody)
{
    using namespace std::string_literals;
    const struct {
        // The s suffix keeps NULs in the literals: {"a":1} is 7 bytes, and 8 with the \0 written
        // after it.
        std::string body;
        ComMessage_Content content;
        uint32_t skip;
        const char* dump;  // compact text of the document, NULL for no document
    } cases[] = {
        {"{\"a\":1}\0"s, ComMessage_Content_JSON, 0, "{\"a\":1}"},
        {"{\"a\":1}"s, ComMessage_Content_JSON, 0, "{\"a\":1}"},  // a peer left the NUL out
        {"[1,2]"s, ComMessage_Content_JSON, 0, "[1,2]"},
        {"XY[true]\0"s, ComMessage_Content_JSON, 2, "[true]"},          // from the read position
        {"{\"a\":1}\0tail"s, ComMessage_Content_JSON, 0, "{\"a\":1}"},  // the text ends at its NUL
        {"{\"a\":"s, ComMessage_Content_JSON, 0, nullptr},
        {"{\"a\":1}x"s, ComMessage_Content_JSON, 0, nullptr},
        {"\0"s, ComMessage_Content_JSON, 0, nullptr},
        {""s, ComMessage_Content_JSON, 0, nullptr},
        {"{\"a\":1}\0"s, ComMessage_Content_RAW, 0, nullptr},
        {"{\"a\":1}\0"s, ComMessage_Content_STRING, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(vt::ToHex(c.body.data(), c.body.size()));
        ExactBody b(c.body, c.content, c.skip);
        json_t* doc = ComMessage_ReadJSON(&b.m);
        if (!c.dump) {
            EXPECT_EQ(doc, nullptr);
            continue;
        }
        ASSERT_NE(doc, nullptr);
        // jansson_dumps allocates the text, so it is freed here, and the reference that ReadJSON
        // returned is given back too.
        char* text = jansson_dumps(doc, JSON_COMPACT);
        EXPECT_STREQ(text, c.dump);
        free(text);
        jansson_decref(doc);
        // For the row that skips 2 of its 9 bytes, 7 must still be unread.
        EXPECT_EQ(b.m.buffer.m_UnreadSize, c.body.size() - c.skip);  // reading JSON consumes nothing
    }
}

TEST(ComMessageReadJSON, NoBodyStorageGivesNull)
{
    Msg msg(0);
    // With the content set to JSON, the result is null because of the missing storage and not
    // because of the content type.
    msg.m.content = ComMessage_Content_JSON;
    EXPECT_EQ(ComMessage_ReadJSON(&msg.m), nullptr);
}

// ---- Header check value

// Bitwise CRC-32 (reflected 0xEDB88320), continuing from a previous result.
uint32_t RefCrc32(uint32_t previous, const std::string& bytes)
{
    // Undoes the closing inversion of the previous result, so chained calls equal one call over
    // the joined bytes. A previous value of 0 starts from all ones.
    uint32_t c = ~previous;
    for (unsigned char b : bytes) {
        c ^= b;
        // One step per bit, lowest first; the polynomial is applied when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

TEST(ComMessageHeaderCRC, ChainsTheAddressTextsWithTheirNulsFromTheRetry)
{
    // The well-known CRC-32 check value for these nine digits.
    EXPECT_EQ(RefCrc32(0, "123456789"), 0xCBF43926u);  // the reference itself

    Msg msg(0);
    msg.m.retry = 2;
    msg.m.id.type = ComValue_Type_UI16;
    msg.m.id.value.u16 = 5;
    ComValue_SetString(&msg.m.src, "a", 0);
    ComValue_SetString(&msg.m.dst, "b", 0);
    msg.m.network.type = ComValue_Type_UI8;
    msg.m.network.value.u8 = 1;
    ComValue_SetString(&msg.m.function, "Core", 0);
    ComMessage_SetMethodString(&msg.m, "Ping");  // channel stays NONE

    // RefCrc32 inverts its first argument, so passing ~2 starts the register at the retry value 2
    // itself.
    uint32_t expected = ~uint32_t(2);
    // The order is id, src, dst, network, function, channel, method. strlen + 1 takes in each
    // closing NUL, and the unset channel still adds its text NONE().
    for (const char* text : {"UI16(5)", "STRING(a)", "STRING(b)", "UI8(1)", "STRING(Core)", "NONE()", "STRING(Ping)"})
        expected = RefCrc32(expected, std::string(text, strlen(text) + 1));
    const uint32_t crc = ComMessage_GetHeaderCRC(&msg.m);
    EXPECT_EQ(crc, expected);

    // Not covered: sequence and segment.id.
    ComValue_SetString(&msg.m.sequence, "7", 0);
    ComValue_SetString(&msg.m.segment.id, "8", 0);
    EXPECT_EQ(ComMessage_GetHeaderCRC(&msg.m), crc);

    // Covered: the retry and every address value.
    ComMessage changed = msg.m;
    changed.retry = 3;
    EXPECT_NE(ComMessage_GetHeaderCRC(&changed), crc);
    for (auto field : {&ComMessage::id, &ComMessage::src, &ComMessage::dst, &ComMessage::network, &ComMessage::function,
                       &ComMessage::channel, &ComMessage::method}) {
        // Restores the field changed in the previous round, so each check differs from msg.m in
        // one value.
        changed = msg.m;
        ComValue_SetString(&(changed.*field), "other", 0);
        EXPECT_NE(ComMessage_GetHeaderCRC(&changed), crc);
    }
}

// ---- Print

TEST(ComMessagePrint, ExactLines)
{
    vt::FakeClock clock;  // the stamp of every line: 2026-01-01 00:00:00
    const std::string S = "2026-01-01 00:00:00: ";
    Msg msg(-1, ComMessage_Type_Request);
    msg.m.state = ComMessage_State_WAITING;
    msg.m.proto = ComMessage_ProtoType_VODU;
    msg.m.content = ComMessage_Content_JSON;
    msg.m.highSpeed = 1;
    msg.m.hops = 3;
    msg.m.retry = 1;
    // 1500 milliseconds print as second 00:00:01, with the remainder dropped.
    msg.m.time = 1500;
    msg.m.id.type = ComValue_Type_UI16;
    msg.m.id.value.u16 = 5;
    ComValue_SetString(&msg.m.function, "Core", 0);
    ComMessage_SetMethodString(&msg.m, "Ping");
    msg.m.segment.address = 7;
    msg.m.segment.size = 9;
    msg.m.cryptography.RSA_Validated = 1;
    msg.m.cryptography.AES_Decrypted = 2;  // only 1 reads as true
    Append(msg.m, "abc");
    // With one byte read, BODY shows the two unread bytes 62:63 and RAW all three written ones.
    Buffer_ForwardRead(&msg.m.buffer, 1);

    vt::CaptureStdout out;
    ComMessage_Print("T", &msg.m);
    const std::string expected =
        S + "\r\n-----------T-------------\r\n" + S + "type(8): Request\r\n" + S + "state(2): WAITING\r\n" + S +
        "proto(1): VODU\r\n" + S + "content(2): JSON\r\n" + S + "highSpeed: True\r\n" + S + "hops: 3\r\n" + S +
        "retry: 1\r\n" + S + "time: 1500 (1970-01-01 00:00:01)\r\n" + S + "id: UI16(5)\r\n" + S +
        "sequence: NONE()\r\n" + S + "network: NONE()\r\n" + S + "src: NONE()\r\n" + S + "dst: NONE()\r\n" + S +
        "function: STRING(Core)\r\n" + S + "channel: NONE()\r\n" + S + "method: STRING(Ping)\r\n" + S +
        "segment.id: NONE()\r\n" + S + "segment.address: 7\r\n" + S + "segment.size = 9\r\n" + S +
        "cryptography.RSA_Signed: False\r\n" + S + "cryptography.RSA_Validated: True\r\n" + S +
        "cryptography.RSA_Encrypted: False\r\n" + S + "cryptography.RSA_Decrypted: False\r\n" + S +
        "cryptography.AES_Encrypted: False\r\n" + S + "cryptography.AES_Decrypted: False\r\n" +
        // The console adds a line end to formats that lack one; the dumps follow it.
        S + "BODY(2b): \r\n" + "62:63" + S + "\r\nRAW(3b): \r\n" + "61:62:63" + S +
        "\r\n-------------------------------\r\n\r\n";
    EXPECT_EQ(out.Take(), expected);
}

TEST(ComMessagePrint, EmptyBodyAndValuesOutsideTheTables)
{
    vt::FakeClock clock;
    const std::string S = "2026-01-01 00:00:00: ";
    // Zeroed without Initialize, so it holds no body storage and needs no Dispose.
    ComMessage m{};
    m.type = ComMessage_Type(14);
    m.proto = ComMessage_ProtoType(10);  // the table's closing NULL
    vt::CaptureStdout out;
    ComMessage_Print("E", &m);
    const std::string text = out.Take();
    EXPECT_NE(text.find(S + "type(14): UNKNOWN\r\n"), std::string::npos);
    EXPECT_NE(text.find(S + "proto(10): UNKNOWN\r\n"), std::string::npos);
    // An empty body adds no bytes after either heading, so the next stamp follows directly.
    EXPECT_NE(text.find(S + "BODY(0b): \r\n" + S + "\r\nRAW(0b): \r\n" + S + "\r\n---"), std::string::npos);
}

TEST(ComMessagePrint, ADecryptedBodyShowsItsSizeOnly)
{
    // Either flag alone has to hide the body.
    for (int aes : {0, 1}) {
        SCOPED_TRACE(aes ? "AES" : "RSA");
        Msg msg(-1, ComMessage_Type_Request);
        (aes ? msg.m.cryptography.AES_Decrypted : msg.m.cryptography.RSA_Decrypted) = 1;
        Append(msg.m, "secret");
        vt::CaptureStdout out;
        ComMessage_Print("D", &msg.m);
        const std::string text = out.Take();
        // The clock is not faked here, so the search texts leave out the stamp.
        EXPECT_NE(text.find("BODY(6b): "), std::string::npos);
        EXPECT_EQ(text.find("73:65"), std::string::npos);  // "se" as the dump would show it
    }
}

// ---- Hook records

int Next(void*, ComMessage*, uint64_t) { return 1; }
int Received(void*, ComMessage*, uint64_t) { return 0; }
int Size(void*, ComMessage*) { return 500; }

TEST(ComMessageHooks, LowerLayerPullsThroughFuncOutAndUpperSizesThroughFuncIn)
{
    int upper = 0, lower = 0;
    // Both records start without values, so the checks also show that Set writes each field, the
    // null json included.
    ComMessage_FuncOut out;
    ComMessage_FuncIn in;
    ComMessage_FuncOut_Set(&out, &upper, &Next, &Received, nullptr);
    ComMessage_FuncIn_Set(&in, &lower, &Size);
    EXPECT_EQ(out.user, &upper);
    // The stored user goes back in as the first argument, which is how a callback finds its owner.
    EXPECT_EQ(out.next(out.user, nullptr, 0), 1);
    EXPECT_EQ(out.received, &Received);
    EXPECT_EQ(out.json, nullptr);
    EXPECT_EQ(in.user, &lower);
    EXPECT_EQ(in.GetMaxSize(in.user, nullptr), 500);
    // Clear nulls the user along with the function pointers, so no stale owner is left behind.
    ComMessage_FuncOut_Clear(&out);
    ComMessage_FuncIn_Clear(&in);
    EXPECT_TRUE(!out.user && !out.next && !out.received && !out.json && !in.user && !in.GetMaxSize);
}

}  // namespace
