/*
 * Checks SHA-256 and SHA-512 against fixed vectors, hashlib and the coreutils programs. Hash takes
 * one algorithm's context, digest size and functions as template arguments, and Sha256 and Sha512
 * add its name, so the typed tests run one body for both. That name serves twice: as the hashlib
 * function and, with "sum" appended, as the shell command. The file tests also cover paths that
 * must fail, such as a folder, a FIFO and a file shorter than its stated size.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Libs/Encryption/SHA2.h"
#include "Tools.h"
#include "support/Support.h"

namespace {

const uint8_t* Text(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The two functions behind one shape, fed in the pieces given, then the rest.
template <class Ctx, size_t N, void (*Init)(Ctx*), auto Update, auto Final, auto File>
struct Hash {
    // Pieces are capped at what is left, so a list that adds up to more than n cannot read past
    // the message. The closing Update runs in any case, with 0 bytes when the pieces already
    // covered everything.
    static std::string Digest(const uint8_t* p, size_t n, const std::vector<size_t>& pieces = {})
    {
        Ctx ctx;
        Init(&ctx);
        size_t off = 0;
        for (size_t piece : pieces) {
            Update(&ctx, p + off, std::min(piece, n - off));
            off += std::min(piece, n - off);
        }
        Update(&ctx, p + off, n - off);
        uint8_t out[N];
        Final(&ctx, out);
        return vt::ToHex(out, N);
    }
    // Passes on the file function's own result; hex means something only when that is 0.
    static int HashFile(const std::string& path, std::string& hex)
    {
        uint8_t out[N];
        int r = File(path.c_str(), out);
        hex = vt::ToHex(out, N);
        return r;
    }
};
struct Sha256 : Hash<sha256_hash_context, SHA256_DIGEST_SIZE, sha256_hash_init, sha256_hash_update, sha256_hash_final,
                     sha256_hash_file> {
    static constexpr const char* kName = "sha256";
};
struct Sha512 : Hash<sha512_context, SHA512_DIGEST_SIZE, sha512_init, sha512_update, sha512_finish, sha512_file> {
    static constexpr const char* kName = "sha512";
};

// The fixture holds nothing; it is there so that TYPED_TEST can run its body once for each type in
// Both.
template <class T>
class SHA2 : public testing::Test {};
using Both = testing::Types<Sha256, Sha512>;
TYPED_TEST_SUITE(SHA2, Both);

}  // namespace

TEST(SHA2, Fips180Examples)
{
    const std::string million(1000000, 'a');
    struct Case {
        std::string message;
        const char* sha256;
        const char* sha512;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
         "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
         "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", nullptr},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         nullptr,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
         "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
         "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 60));
        // A null digest skips that algorithm. The 56-byte message is the shortest whose SHA-256
        // padding spills into a second 64-byte block; 112 bytes is the same edge for the 128-byte
        // block of SHA-512.
        if (c.sha256) {
            EXPECT_EQ(Sha256::Digest(Text(c.message), c.message.size()), c.sha256);
        }
        if (c.sha512) {
            EXPECT_EQ(Sha512::Digest(Text(c.message), c.message.size()), c.sha512);
        }
    }
}

TYPED_TEST(SHA2, AgreesWithHashlibAcrossPaddingBoundariesAndSplits)
{
    const int last = 300;  // covers 55/56/63/64 and 111/112/127/128 and several blocks
    const auto m = vt::SweepMessage(last);
    auto expected = vt::HashlibSweep(TypeParam::kName, last);
    ASSERT_EQ(expected.size(), size_t(last + 1));
    // The fixed seed gives the same splits on each run, so a failure can be repeated.
    std::mt19937 gen(3);
    for (int n = 0; n <= last; n++) {
        SCOPED_TRACE(n);
        EXPECT_EQ(TypeParam::Digest(m.data(), size_t(n)), expected[size_t(n)]);
        std::vector<size_t> pieces;
        for (size_t left = size_t(n); left;) {
            // The draw is 0 to 139, so a piece can be empty or longer than the 128-byte SHA-512
            // block. An empty one leaves the remainder as it was and the loop draws again.
            size_t piece = std::min<size_t>(left, gen() % 140);
            pieces.push_back(piece);
            left -= piece;
        }
        EXPECT_EQ(TypeParam::Digest(m.data(), size_t(n), pieces), expected[size_t(n)]);
    }
}

TYPED_TEST(SHA2, FileDigestsMatchCoreutils)
{
    vt::TempDir dir;
    std::mt19937 gen(11);
    // The odd length makes the file end in a partial block for both algorithms.
    std::string big(10 * 1000 * 1000 + 17, '\0');
    for (char& c : big)
        c = char(gen());
    vt::WriteFile(dir / "empty", "");
    vt::WriteFile(dir / "big", big);
    ASSERT_EQ(chmod((dir / "big").c_str(), 0444), 0);  // hashing needs no write access
    for (const char* name : {"empty", "big"}) {
        SCOPED_TRACE(name);
        std::string path = dir / name, hex;
        ASSERT_EQ(TypeParam::HashFile(path, hex), 0);
        // The tool prints the digest first and the file name after it, so only the leading 64 or
        // 128 characters are compared.
        EXPECT_EQ(hex, vt::Shell(std::string(TypeParam::kName) + "sum " + path).substr(0, hex.size()));
    }

    std::string hex;
    EXPECT_EQ(TypeParam::HashFile(dir / "missing", hex), -1);
    EXPECT_EQ(TypeParam::HashFile(dir.path(), hex), -1);
    // A FIFO with no writer fails at once instead of blocking the caller.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(TypeParam::HashFile(dir / "fifo", hex), -1);
}

TYPED_TEST(SHA2, FileEndingBeforeItsSizeFails)
{
    // Attribute files claim a size of a page and hold a few bytes: the read
    // comes up short just as for a file that shrinks while it is hashed.
    const std::string path = "/sys/kernel/cpu_byteorder";
    struct stat st;
    // Skips where the file is absent, unreadable or claims 64 bytes or less, since a short read
    // would then not be certain.
    if (stat(path.c_str(), &st) != 0 || st.st_size <= 64 || access(path.c_str(), R_OK) != 0)
        GTEST_SKIP() << "no attribute file that overstates its size";
    std::string hex;
    EXPECT_EQ(TypeParam::HashFile(path, hex), -1);
}
