// Crypto set-up (once, retried after a failure, silent afterwards) and the
// random source (writes exactly what it is asked, differs across a fork).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Libs/Encryption/KRX_RSA.h"
#include "support/Support.h"

namespace {

// Takes every free slot of a descriptor table, as other users of the library
// might, and gives them back at the end of the scope.
template <class Desc, int (*Register)(const Desc*), int (*Unregister)(const Desc*)>
class TableFiller {
public:
    explicit TableFiller(const Desc& model) : names_(64), descs_(64, model)
    {
        for (size_t i = 0; i < descs_.size(); i++) {
            names_[i] = "filler" + std::to_string(i);
            descs_[i].name = names_[i].c_str();
            if (Register(&descs_[i]) < 0)
                break;
            used_ = i + 1;
        }
    }
    ~TableFiller()
    {
        for (size_t i = 0; i < used_; i++)
            Unregister(&descs_[i]);
    }

private:
    std::vector<std::string> names_;
    std::vector<Desc> descs_;
    size_t used_ = 0;
};
using PrngFiller = TableFiller<ltc_prng_descriptor, register_prng, unregister_prng>;
using HashFiller = TableFiller<ltc_hash_descriptor, register_hash, unregister_hash>;

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(KRX_RSA, FailedSetUpIsRetriedInFullThenRunsOnceSilently)
{
    if (g_KRX_RSALib_Initialized)
        GTEST_SKIP() << "needs a process in which nothing has set the library up";
    int noPrng, noHash, flagAfterFailures, first, again;
    std::string started, later;
    {
        vt::CaptureStdout out;  // gtest prints to stdout too: assert after the capture
        {
            PrngFiller full(yarrow_desc);
            noPrng = KRX_RSA_InitializeLib();
        }
        {
            HashFiller full(sha1_desc);
            noHash = KRX_RSA_InitializeLib();
        }
        flagAfterFailures = g_KRX_RSALib_Initialized;
        first = KRX_RSA_InitializeLib();
        started = out.Take();
        again = KRX_RSA_InitializeLib();
        later = out.Take();
    }
    EXPECT_EQ(noPrng, -1);
    EXPECT_EQ(noHash, -2);
    EXPECT_EQ(flagAfterFailures, 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(Count(started, "KRX_RSA_InitializeLib\r\n"), 3u) << started;
    EXPECT_EQ(again, 0);
    EXPECT_EQ(later, "") << "a call after success prints nothing";
    EXPECT_EQ(g_KRX_RSALib_Initialized, 1);
    EXPECT_STREQ(prng_descriptor[g_KRX_Internal.prngIndex].name, "krx_random");
    EXPECT_STREQ(hash_descriptor[g_KRX_Internal.hashIndex].name, "sha1");
}

TEST(KRX_RSA, RandomSourceFillsExactlyTheBytesAskedFor)
{
    std::vector<uint8_t> buf(4096 + 32, 0xA5);
    uint8_t* inner = buf.data() + 16;
    EXPECT_EQ(s_read_KRX_ChosenRandomFunc(inner, 0), 0);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0xA5; }));

    EXPECT_EQ(s_read_KRX_ChosenRandomFunc(inner, 4096), 0);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + 16, [](uint8_t b) { return b == 0xA5; }));
    EXPECT_TRUE(std::all_of(buf.end() - 16, buf.end(), [](uint8_t b) { return b == 0xA5; }));
    // 4096 random bytes take every value of a byte with overwhelming likelihood.
    std::vector<bool> seen(256);
    for (int i = 0; i < 4096; i++)
        seen[inner[i]] = true;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

TEST(KRX_RSA, ForkedProcessesDrawDifferentBytes)
{
    uint8_t warm[16];
    s_read_KRX_ChosenRandomFunc(warm, sizeof warm);  // state exists before the fork
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint8_t mine[32];
        s_read_KRX_ChosenRandomFunc(mine, sizeof mine);
        _exit(write(fds[1], mine, sizeof mine) == sizeof mine ? 0 : 1);
    }
    uint8_t mine[32], theirs[32];
    s_read_KRX_ChosenRandomFunc(mine, sizeof mine);
    ASSERT_EQ(read(fds[0], theirs, sizeof theirs), ssize_t(sizeof theirs));
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_NE(memcmp(mine, theirs, sizeof mine), 0);
}

}  // namespace
