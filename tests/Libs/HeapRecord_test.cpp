#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Libs/HeapRecord.h"
#include "support/Support.h"

namespace {

struct Record {
    int value;
    uint8_t heap;
    int undone;
};

int s_Setups = 0;  // set-ups run
int s_Undone = 0;  // undo calls
int s_Result = 0;  // what the set-up returns

int Record_Initialize(Record* r, int value)
{
    s_Setups++;
    r->value = value;
    r->undone = 0;
    return s_Result;
}

void Undo(Record* r)
{
    EXPECT_EQ(r->value, 7);  // undo sees what the failed set-up left
    s_Undone++;
}

int32_t Outstanding() { return int32_t(g_total_allocs - g_total_frees); }

void* FailMalloc(size_t) { return nullptr; }
constexpr WAllocator_Source kFailing = {FailMalloc, nullptr};

struct Fresh {
    Fresh() { s_Setups = s_Undone = s_Result = 0; }
};

TEST(HeapRecord, FailedSetUpFreesTheRecordAndLeavesTheOutPointer)
{
    const struct Case {
        const char* name;
        HeapRecord_Rule<Record> rule;
        int setupResult;
        int expected;
        const char* printed;  // nullptr: nothing
        int undos;
    } cases[] = {
        {"common rule", {}, -5, -2, nullptr, 0},
        {"fixed -1", {.failed = -1}, -5, -1, nullptr, 0},
        {"own code", {.failed = HeapRecord_OWN}, -5, -5, nullptr, 0},
        {"positive fails under the common rule", {}, 1, -2, nullptr, 0},
        {"printed and undone", {.log = "Record_Initialize: %i\r\n", .undo = Undo}, -3, -2, "Record_Initialize: -3", 1},
        {"only negative", {.onlyNegativeFails = true, .heap = &Record::heap}, -4, -2, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh fresh;
        s_Result = c.setupResult;
        Record* out = reinterpret_cast<Record*>(0x1);
        const int32_t before = Outstanding();
        int result;
        std::string printed;
        {
            vt::CaptureStdout capture;
            result = HeapRecord_InitializePtr(&out, c.rule, Record_Initialize, 7);
            printed = capture.Take();
        }
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(out, reinterpret_cast<Record*>(0x1));
        EXPECT_EQ(Outstanding(), before);
        EXPECT_EQ(s_Setups, 1);
        EXPECT_EQ(s_Undone, c.undos);
        EXPECT_EQ(printed.find(c.printed ? c.printed : "Record_Initialize") != std::string::npos, c.printed != nullptr)
            << printed;
    }
}

TEST(HeapRecord, SetUpRecordIsHandedOutAndDisposedOnce)
{
    Fresh fresh;
    Record* out = nullptr;
    const int32_t before = Outstanding();
    ASSERT_EQ(HeapRecord_InitializePtr(&out, Record_Initialize, 42), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->value, 42);
    EXPECT_EQ(Outstanding(), before + 1);

    int disposed = 0;
    auto dispose = [&](Record* r) {
        EXPECT_EQ(r->value, 42);
        disposed++;
    };
    HeapRecord_DisposePtr(&out, dispose);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Outstanding(), before);
    HeapRecord_DisposePtr(&out, dispose);                            // a cleared pointer: nothing
    HeapRecord_DisposePtr(static_cast<Record**>(nullptr), dispose);  // no pointer: nothing
    EXPECT_EQ(disposed, 1);
}

TEST(HeapRecord, RuleShapesTheRecordAndTheResult)
{
    Fresh fresh;
    s_Result = 1;  // "loaded"
    Record* out = nullptr;
    ASSERT_EQ(HeapRecord_InitializePtr(&out, {.zeroed = true, .onlyNegativeFails = true, .heap = &Record::heap},
                                       [](Record* r) {
                                           EXPECT_EQ(r->heap, 0);  // zeroed before the set-up
                                           EXPECT_EQ(r->value, 0);
                                           return s_Result;
                                       }),
              1);
    EXPECT_EQ(out->heap, 1);
    HeapRecord_DisposePtr(&out, [](Record*) {});

    // A set-up that returns nothing cannot fail.
    ASSERT_EQ(HeapRecord_InitializePtr(&out, [](Record* r) { r->value = 3; }), 0);
    EXPECT_EQ(out->value, 3);

    // A Dispose that refuses keeps the record; one that frees it itself is only run.
    EXPECT_EQ(HeapRecord_DisposePtrUnlessRefused(
                  &out, +[](Record*) { return 1; }),
              1);
    ASSERT_NE(out, nullptr);
    const int32_t held = Outstanding();
    HeapRecord_ReleasePtr(
        &out, +[](Record* r) { WAllocator_Free(r); });
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Outstanding(), held - 1);  // freed once, by that Dispose
    s_Result = 0;
    ASSERT_EQ(HeapRecord_InitializePtr(&out, Record_Initialize, 1), 0);
    EXPECT_EQ(HeapRecord_DisposePtrUnlessRefused(
                  &out, +[](Record*) { return 0; }),
              0);
    EXPECT_EQ(out, nullptr);
}

TEST(HeapRecord, NoMemoryRunsNoSetUp)
{
    Fresh fresh;
    static int s_NoMemory;
    s_NoMemory = 0;
    Record* out = nullptr;
    WAllocator_SetSource(&kFailing);
    const int r = HeapRecord_InitializePtr(&out, {.noMemory = [] { s_NoMemory++; }}, Record_Initialize, 1);
    const int zeroed = HeapRecord_InitializePtr(&out, {.zeroed = true}, Record_Initialize, 1);
    WAllocator_SetSource(nullptr);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(zeroed, -1);
    EXPECT_EQ(s_NoMemory, 1);
    EXPECT_EQ(s_Setups, 0);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
