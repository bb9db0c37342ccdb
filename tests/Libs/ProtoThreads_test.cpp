#include <gtest/gtest.h>

#include "Libs/ProtoThreads.h"
#include "support/Support.h"

namespace {

int g_calls[PROTOTHREADS_SLOTS];

// Runs twice, then finishes.
void TwoSteps(ProtoThread* slot)
{
    g_calls[slot - g_Protothreads]++;
    if (++slot->state == 2)
        slot->state = -1;
}

}  // namespace

TEST(ProtoThreads, FinishedSlotIsPrintedFreedAndReused)
{
    ProtoThreads_Init();
    vt::CaptureStdout out;
    for (int i = 0; i < PROTOTHREADS_SLOTS; i++)
        ASSERT_EQ(ProtoThreads_Create(TwoSteps, uint64_t(i)), i);
    EXPECT_EQ(ProtoThreads_Create(TwoSteps, 99), -1);
    EXPECT_EQ(g_Protothreads[3].value, 3u);
    EXPECT_NE(out.Take().find("Creating thread 7\n"), std::string::npos);

    EXPECT_EQ(ProtoThreads_Run(), 8);
    EXPECT_EQ(ProtoThreads_Run(), 8);  // every state is -1 now
    EXPECT_EQ(ProtoThreads_Run(), 0);  // ... so none is called again
    std::string text = out.Take();
    EXPECT_NE(text.find("Thread 0 finished\n"), std::string::npos);
    EXPECT_NE(text.find("Thread 7 finished\n"), std::string::npos);
    EXPECT_EQ(g_calls[0], 2);
    EXPECT_EQ(g_Protothreads[0].fn, nullptr);

    EXPECT_EQ(ProtoThreads_Create(TwoSteps, 5), 0);  // the lowest free slot
    EXPECT_EQ(ProtoThreads_Run(), 1);
    ProtoThreads_Init();
    EXPECT_EQ(ProtoThreads_Run(), 0);
}
