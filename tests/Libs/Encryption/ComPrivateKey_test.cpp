// The private key record: its image byte for byte, malformed images, the lock
// sizes and the lock states with what a save then writes (or refuses), the
// passphrase and its file, secrets never printed, a locked file opened by
// python and openssl alone, and a second process that loads, unlocks, signs
// and exports a public record that verifies here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/Encryption/KRX_AES.h"
#include "Libs/File.h"
#include "Libs/MD5.h"
#include "KeyImages.h"
#include "support/Shell.h"
#include "support/Support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The id also names the files: certs/<id>.private for the record and <id>.pwd for its passphrase.
constexpr char kId[] = "5e5e5e5e-1234-4abc-8def-0123456789ab";
// One test puts this between single quotes on a shell command line, so it must not contain one
// itself.
constexpr char kPass[] = "Pw!{correct-horse}";

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Serializes the record. The length goes in as the room and comes back as the image size; a
// positive result means success.
Bytes Image(ComPrivateKey* r)
{
    Bytes img(4096);
    uint32_t n = uint32_t(img.size());
    EXPECT_GT(ComPrivateKey_ToBytes(r, img.data(), &n), 0);
    img.resize(n);
    return img;
}

// Returns the number of bytes read or a negative code. The length is passed through a copy because
// the call takes its address.
int Parse(ComPrivateKey* r, const Bytes& img)
{
    uint32_t n = uint32_t(img.size());
    return ComPrivateKey_FromBytes(r, img.data(), &n);
}

// Makes the length and CRC fit a hand-built or edited image. Another seed gives a frame that is
// well formed but that the private parser refuses with -4.
Bytes Reframe(const Bytes& img, uint16_t seed = COMPRIVATEKEY_CRC_SEED) { return vt::Reframe(img, seed); }

Bytes PrivateDer(ComKey* key) { return vt::KeyDer(key, COMKEY_PRIVATE); }

// One 1024-bit key generated for the suite; each test starts from a copy of
// its unlocked image.
class ComPrivateKeyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ComPrivateKey r;
        ASSERT_EQ(ComPrivateKey_Initialize(&r, nullptr), 0);
        // Without a passphrase the key stays unlocked, so the image kept for the suite holds the
        // clear DER.
        ASSERT_EQ(ComPrivateKey_Generate(&r, 1, kId, nullptr), 0);
        clear_ = new Bytes(Image(&r));
        der_ = new Bytes(PrivateDer(r.key));
        ComPrivateKey_Dispose(&r);
    }
    static void TearDownTestSuite()
    {
        delete clear_;
        delete der_;
    }
    void SetUp() override
    {
        ASSERT_EQ(ComPrivateKey_Initialize(&r_, nullptr), 0);
        // Starting from the parsed image gives each test the same key in a record of its own, so
        // locking or changing r_ does not reach the next test.
        ASSERT_GT(Parse(&r_, *clear_), 0);
    }
    void TearDown() override { ComPrivateKey_Dispose(&r_); }

    // The suite's key, locked, in its file, with its passphrase file.
    static void StoreLocked(ComPrivateKey* t)
    {
        // Needs a certs directory in the working directory. Locking has to come before saving,
        // since a record with clear key data is refused with -5. A failed ASSERT leaves just this
        // helper, not the calling test.
        ASSERT_EQ(ComPrivateKey_Initialize(t, nullptr), 0);
        ASSERT_GT(Parse(t, *clear_), 0);
        ASSERT_EQ(ComPrivateKey_Lock(t, kPass), 0);
        ASSERT_EQ(ComPrivateKey_Save(t), 0);
        ASSERT_EQ(ComPrivateKey_SavePassphrase(kId, kPass), 0);
    }

    ComPrivateKey r_;
    // Both are owned by the suite: allocated in SetUpTestSuite and deleted in TearDownTestSuite.
    static Bytes* clear_;
    static Bytes* der_;
};
Bytes* ComPrivateKeyTest::clear_;
Bytes* ComPrivateKeyTest::der_;

TEST_F(ComPrivateKeyTest, ImagesAreByteExact)
{
    uuid id;
    ASSERT_EQ(uuid_Parse(&id, kId), 0);
    const Bytes& der = *der_;
    const uint16_t d = uint16_t(der.size());
    auto be16 = [](uint16_t v) { return Bytes{uint8_t(v >> 8), uint8_t(v)}; };
    // Fields in order: version 2, payload length, 16 id bytes, mail length, lock type, key bits
    // (0x0400 is 1024), data length, data, CRC. The zeros for length and CRC are placeholders that
    // Reframe fills in.
    Bytes clear = Reframe(vt::Cat(
        {vt::Hex("02 0000"), Bytes(id.bytes, id.bytes + 16), vt::Hex("00 00 0400"), be16(d), der, vt::Hex("0000")}));
    EXPECT_EQ(vt::ToHex(clear_->data(), clear_->size()), vt::ToHex(clear.data(), clear.size()));
    // 22 bytes of fixed payload fields and the data, plus 5 for version, length and CRC.
    EXPECT_EQ(clear_->size(), size_t(22 + d + 5));

    ASSERT_EQ(ComPrivateKey_SetMail(&r_, "me@x"), 0);
    ASSERT_EQ(ComPrivateKey_Lock(&r_, kPass), 0);
    const uint16_t e = r_.keyDataLength;
    // Locking pads to the next multiple of 16 and adds a whole block when the data already ends on
    // one.
    EXPECT_EQ(e, (d / 16 + 1) * 16);
    // A locked image carries 16 bytes of IV and 64 of salt behind the data; a clear one has
    // neither.
    Bytes locked =
        Reframe(vt::Cat({vt::Hex("02 0000"), Bytes(id.bytes, id.bytes + 16), vt::Hex("04"), Bytes{'m', 'e', '@', 'x'},
                         vt::Hex("01 0400"), be16(e), Bytes(r_.keyData, r_.keyData + e), Bytes(r_.iv, r_.iv + 16),
                         Bytes(r_.salt, r_.salt + 64), vt::Hex("0000")}));
    Bytes img = Image(&r_);
    EXPECT_EQ(vt::ToHex(img.data(), img.size()), vt::ToHex(locked.data(), locked.size()));
    // This size is the payload alone, without the 5 frame bytes: 4 are the mail and 80 the IV and
    // salt.
    EXPECT_EQ(ComPrivateKey_GetBytesSize(&r_), 22 + 4 + e + 80);

    // Round trip: the parsed record writes the same image and is locked.
    ComPrivateKey back;
    ASSERT_EQ(ComPrivateKey_Initialize(&back, nullptr), 0);
    EXPECT_EQ(Parse(&back, img), int(img.size()));
    EXPECT_EQ(Image(&back), img);
    EXPECT_FALSE(ComPrivateKey_IsUnlocked(&back));
    EXPECT_STREQ(back.mail, "me@x");
    ComPrivateKey_Dispose(&back);

    // A version 1 image has no mail fields and writes back as version 2.
    Bytes v1 = *clear_;
    v1[0] = 1;
    // Offset 19 is the mail length byte, after 3 header bytes and 16 of id; with no mail set,
    // removing it is all that separates the versions.
    v1.erase(v1.begin() + 19);
    EXPECT_EQ(Parse(&r_, Reframe(v1)), int(v1.size()));
    EXPECT_EQ(Image(&r_), *clear_);
    EXPECT_TRUE(ComPrivateKey_IsUnlocked(&r_));
}

TEST_F(ComPrivateKeyTest, MalformedImagesAreRefusedWithTheirCodes)
{
    ASSERT_EQ(ComPrivateKey_Lock(&r_, kPass), 0);
    const Bytes locked = Image(&r_);
    const Bytes& clear = *clear_;
    // Passing the seed lets the CRC follow the edited bytes, so a case reaches the check it is
    // meant for and does not stop at the CRC.
    auto edit = [](const Bytes& b, size_t at, const Bytes& with) {
        return vt::Edit(b, at, with, COMPRIVATEKEY_CRC_SEED);
    };
    Bytes saltCut = locked;
    // This erases a single byte, the last of the salt; the two behind it are the CRC.
    saltCut.erase(saltCut.end() - 3);
    Bytes longL = clear;
    // Raises the low length byte without reframing, so the payload claims one byte more than the
    // image has.
    longL[2] += 1;
    // Offsets in a clear image: 20 is the lock type, 21 the key bits, 23 the data length and 25
    // the data. A data length of 1225 is over the limit (-6), while 1224 passes that check and
    // then runs past the payload (-3).
    struct Case {
        const char* name;
        Bytes image;
        int code;
    } const cases[] = {
        {"four bytes", Bytes(clear.begin(), clear.begin() + 4), -1},
        {"version 3", edit(clear, 0, {3}), -2},
        {"L past the end", longL, -3},
        {"CRC of a public image", Reframe(clear, 0xAFAF), -4},
        {"key size 3072", edit(clear, 21, {0x0c, 0x00}), -5},
        {"D 1225", edit(clear, 23, {0x04, 0xc9}), -6},
        {"D past the payload", edit(clear, 23, {0x04, 0xc8}), -3},
        {"salt cut", Reframe(saltCut), -3},
        {"lock type 1 without IV and salt", edit(clear, 20, {1}), -3},
        {"clear data that is no key", edit(clear, 25, Bytes(64, 0xab)), -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPrivateKey t;
        ASSERT_EQ(ComPrivateKey_Initialize(&t, nullptr), 0);
        // The record holds a locked key before the bad image arrives, so the checks below can show
        // that a refused parse leaves it in place.
        ASSERT_GT(Parse(&t, locked), 0);
        EXPECT_EQ(Parse(&t, c.image), c.code);
        // The stored key is kept: it still unlocks with its passphrase.
        EXPECT_EQ(t.lock_type, 1u);
        // Unlocking needs the data, IV and salt together, so success shows that none of the three
        // was overwritten.
        EXPECT_NE(ComPrivateKey_SoftUnlock(&t, kPass), nullptr);
        ComPrivateKey_Dispose(&t);
    }
}

// PKCS#7: a whole block is added to data that fills its last block.
TEST_F(ComPrivateKeyTest, LockPadsToTheNextBlock)
{
    // 608 is 38 full blocks and grows to 624, as does 609. 1216 would grow to 1232, above the 1224
    // bytes a record accepts, so locking fails and the clear length stays.
    struct Case {
        uint16_t length;
        int code;
        uint16_t locked;
    } const cases[] = {{608, 0, 624}, {609, 0, 624}, {1215, 0, 1216}, {1216, -5, 1216}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ComPrivateKey t;
        ASSERT_EQ(ComPrivateKey_Initialize(&t, nullptr), 0);
        ASSERT_GT(Parse(&t, *clear_), 0);
        // The length is set by hand because locking encrypts the bytes as they are and does not
        // ask whether they form a key.
        t.keyDataLength = c.length;
        EXPECT_EQ(ComPrivateKey_Lock(&t, kPass), c.code);
        EXPECT_EQ(t.keyDataLength, c.locked);
        EXPECT_EQ(t.lock_type, c.code == 0 ? 1u : 0u);
        ComPrivateKey_Dispose(&t);
    }
}

TEST_F(ComPrivateKeyTest, GenerateAndLockRefuseBadArguments)
{
    ComPrivateKey t;
    ASSERT_EQ(ComPrivateKey_Initialize(&t, nullptr), 0);
    EXPECT_EQ(ComPrivateKey_Generate(&t, 3, nullptr, nullptr), -1);
    EXPECT_EQ(ComPrivateKey_Generate(&t, 1, "not-an-id", nullptr), -1);
    EXPECT_EQ(ComPrivateKey_Generate(&t, 0, nullptr, nullptr), -3);
    EXPECT_FALSE(ComPrivateKey_IsUnlocked(&t));
    // Generation and locking are separate steps: with an empty passphrase the call reports -5, yet
    // the record now holds a valid key in the clear, as the next checks show.
    EXPECT_EQ(ComPrivateKey_Generate(&t, 1, nullptr, ""), -5);
    EXPECT_FALSE(uuid_IsEmpty(t.id.bytes));  // a random id was given
    EXPECT_TRUE(ComPrivateKey_IsValid(&t));
    EXPECT_EQ(t.lock_type, 0u);
    // Locking demands a passphrase, unlike unlocking, where null or an empty text means the
    // passphrase file.
    EXPECT_EQ(ComPrivateKey_Lock(&t, ""), -3);
    EXPECT_EQ(ComPrivateKey_Lock(&t, nullptr), -3);
    EXPECT_EQ(ComPrivateKey_Lock(&t, kPass), 0);
    // A locked record cannot be locked again; doing so would encrypt data that is already
    // encrypted.
    EXPECT_EQ(ComPrivateKey_Lock(&t, kPass), -1);
    ComPrivateKey_SoftLock(&t);
    ComPrivateKey_Dispose(&t);

    ASSERT_EQ(ComPrivateKey_Initialize(&t, nullptr), 0);
    EXPECT_EQ(ComPrivateKey_Lock(&t, kPass), -2);
    // The mail may have up to 64 characters; a longer one is refused.
    EXPECT_EQ(ComPrivateKey_SetMail(&t, std::string(65, 'm').c_str()), -1);
    EXPECT_EQ(ComPrivateKey_SetMail(&t, std::string(64, 'm').c_str()), 0);
    uint8_t out[16];
    uint32_t n = sizeof out;
    EXPECT_EQ(ComPrivateKey_ToBytes(&t, out, &n), -1);
    ComPrivateKey_Dispose(&t);
}

// From a locked key on file: each row runs a few steps and then saves.
TEST_F(ComPrivateKeyTest, LockStatesAndWhatASaveWrites)
{
    // A soft unlock opens the key in memory and leaves the record's data encrypted, so it can
    // still be saved. A hard unlock puts the clear data into the record, and a save is then
    // refused with -5 until it is locked again.
    enum Step { Soft, SoftWrong, SoftFromFile, Hard, SoftLock, Relock };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        uint32_t lockType;
        bool unlocked;
        int save;
    } const cases[] = {
        {"soft unlock", {Soft}, 1, true, 0},
        {"wrong passphrase", {SoftWrong}, 1, false, 0},
        {"soft unlock from the passphrase file", {SoftFromFile}, 1, true, 0},
        {"soft unlock, soft lock", {Soft, SoftLock}, 1, false, 0},
        {"soft lock, soft unlock again", {Soft, SoftLock, SoftFromFile}, 1, true, 0},
        {"hard unlock", {Hard}, 0, true, -5},
        {"hard unlock, soft lock, re-import", {Hard, SoftLock, SoftWrong}, 0, true, -5},
        {"hard unlock, lock again", {Hard, Relock}, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::TempDir dir;
        // Saving does not get its directory from the helper, so certs has to exist before
        // StoreLocked runs.
        mkdir("certs", 0700);
        ComPrivateKey t;
        StoreLocked(&t);
        const std::string before = vt::ReadFile(dir / ("certs/" + std::string(kId) + ".private"));
        for (Step s : c.steps) {
            ComKey* k = nullptr;
            switch (s) {
            case Soft: k = ComPrivateKey_SoftUnlock(&t, kPass); break;
            // After a hard unlock even a wrong passphrase gives the key back, since clear data
            // needs none; the re-import row relies on this.
            case SoftWrong: k = ComPrivateKey_SoftUnlock(&t, "wrong"); break;
            // The empty text makes the call read the passphrase file that StoreLocked wrote.
            case SoftFromFile: k = ComPrivateKey_SoftUnlock(&t, ""); break;
            case Hard: k = ComPrivateKey_Unlock(&t, kPass); break;
            case SoftLock: ComPrivateKey_SoftLock(&t); break;
            case Relock: EXPECT_EQ(ComPrivateKey_Lock(&t, "another"), 0); break;
            }
            // An unlock returns the record's own key pointer, or null on failure. For the two lock
            // steps k stays null, so this also checks that they drop the key from memory.
            EXPECT_EQ(k, t.key);
        }
        EXPECT_EQ(t.lock_type, c.lockType);
        EXPECT_EQ(ComPrivateKey_IsUnlocked(&t), c.unlocked);
        EXPECT_EQ(ComPrivateKey_Save(&t), c.save);
        const std::string after = vt::ReadFile(dir / ("certs/" + std::string(kId) + ".private"));
        if (c.save != 0) {
            EXPECT_EQ(after, before);  // the clear key never reaches the disk
        }
        ComPrivateKey loaded;
        // 1 means that a record was loaded from its file; without an id the call gives 0. Whatever
        // the steps did, the file must hold a locked key.
        EXPECT_EQ(ComPrivateKey_Initialize(&loaded, kId), 1);
        EXPECT_EQ(loaded.lock_type, 1u);
        EXPECT_FALSE(ComPrivateKey_IsUnlocked(&loaded));
        ComPrivateKey_Dispose(&loaded);
        ComPrivateKey_Dispose(&t);
    }
}

TEST_F(ComPrivateKeyTest, UnlockWithoutPassphraseOrFileFails)
{
    vt::TempDir dir;
    ASSERT_EQ(ComPrivateKey_Lock(&r_, kPass), 0);
    const Bytes locked = Image(&r_);
    // Null sends the call to the passphrase file, and the fresh directory has none.
    EXPECT_EQ(ComPrivateKey_SoftUnlock(&r_, nullptr), nullptr);
    EXPECT_EQ(ComPrivateKey_Unlock(&r_, "wrong"), nullptr);
    // A failed hard unlock must not leave half-decrypted data behind, as the key could then not be
    // recovered from this record.
    EXPECT_EQ(Image(&r_), locked);
    ComKey* k = ComPrivateKey_Unlock(&r_, kPass);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(PrivateDer(k), *der_);
    EXPECT_EQ(Image(&r_), *clear_);  // a hard unlock leaves the clear image in memory
}

TEST_F(ComPrivateKeyTest, PassphrasesAndTheirFile)
{
    // No byte is kept for a terminator: the call fills the full length it is given. A zero left
    // anywhere would fail the character check, since the set does not contain one.
    std::string text(100000, 0);
    ComPrivateKey_GeneratePassphrase(text.data(), uint32_t(text.size()));
    const std::string set = ComPrivateKey_CharacterSet;
    EXPECT_EQ(text.find_first_not_of(set), std::string::npos);
    EXPECT_NE(text.find('}'), std::string::npos);
    EXPECT_NE(text.find('!'), std::string::npos);
    // One byte more than requested and zeroed, so each text is terminated.
    char a[65] = {}, b[65] = {};
    ComPrivateKey_GeneratePassphrase(a, 64);
    ComPrivateKey_GeneratePassphrase(b, 64);
    EXPECT_STRNE(a, b);

    vt::TempDir dir;
    // With the mask off, the mode 0600 must come from the save itself. The file already exists
    // with wider rights, so the save has to narrow those too.
    const mode_t old = umask(0);
    vt::WriteFile(dir / kId + ".pwd", "old");
    chmod((dir / kId + ".pwd").c_str(), 0644);
    EXPECT_STREQ(ComPrivateKey_GetPassphrasePath(kId), (std::string(kId) + ".pwd").c_str());
    EXPECT_EQ(ComPrivateKey_SavePassphrase(kId, a), 0);
    // Put back before the next ASSERT, which could leave the test early with the process-wide mask
    // still changed.
    umask(old);
    struct stat st;
    ASSERT_EQ(stat((dir / kId + ".pwd").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(vt::ReadFile(dir / kId + ".pwd"), a);
    EXPECT_EQ(ComPrivateKey_SavePassphrase(kId, nullptr), -2);
}

// Neither the passphrase, nor the clear DER, nor the derived AES key is
// printed by any operation, in any of the hex forms the system prints.
TEST_F(ComPrivateKeyTest, NoSecretIsPrinted)
{
    vt::TempDir dir;
    mkdir("certs", 0700);
    std::string out;
    KRX_AESKey aes;
    {
        vt::CaptureStdout capture;
        ComPrivateKey_Printf("clear", &r_);
        ASSERT_EQ(ComPrivateKey_Lock(&r_, kPass), 0);
        ComPrivateKey_Printf(nullptr, &r_);
        ASSERT_EQ(ComPrivateKey_SavePassphrase(kId, kPass), 0);
        ASSERT_EQ(ComPrivateKey_Save(&r_), 0);
        EXPECT_NE(ComPrivateKey_SoftUnlock(&r_, kPass), nullptr);
        ComPrivateKey_SoftLock(&r_);
        // Null takes the passphrase from the file saved above, so that path is covered by the
        // capture as well.
        EXPECT_NE(ComPrivateKey_SoftUnlock(&r_, nullptr), nullptr);
        ComPublicKey pub;
        ASSERT_EQ(ComPublicKey_Initialize(&pub, nullptr), 0);
        EXPECT_EQ(ComPrivateKey_ExportPublicKey(&r_, &pub), 0);
        ComPublicKey_Dispose(&pub);
        EXPECT_EQ(ComPrivateKey_Unlock(&r_, "wrong"), nullptr);
        EXPECT_NE(ComPrivateKey_Unlock(&r_, kPass), nullptr);
        ComPrivateKey_Printf(nullptr, &r_);
        // The refusal keeps the locked file on disk, and the reload two lines below depends on it.
        EXPECT_EQ(ComPrivateKey_Save(&r_), -5);
        ComPrivateKey_Dispose(&r_);
        EXPECT_EQ(ComPrivateKey_Initialize(&r_, kId), 1);
        out = capture.Take();
    }
    // Derives the AES key again, outside the capture, so there is a value to search for. The salt
    // comes from the record just reloaded from its file, the one used for locking.
    ASSERT_EQ(KRX_AESKeyGenerateFromPassphrase(reinterpret_cast<const uint8_t*>(kPass), strlen(kPass), r_.salt, 64,
                                               1024, &aes),
              0);
    // Shows that the capture did catch the records' output; searching an empty text would find no
    // secret either.
    EXPECT_NE(out.find("lock_type: AES_256_CBC"), std::string::npos);
    EXPECT_NE(out.find("lock_type: None"), std::string::npos);
    // Turns "aabb" into "aa:bb", the second hex form searched for.
    auto colons = [](const std::string& hex) {
        std::string s;
        for (size_t i = 0; i < hex.size(); i += 2)
            s += (i ? ":" : "") + hex.substr(i, 2);
        return s;
    };
    const Bytes& der = *der_;
    // Twelve bytes are enough to recognize a leak. In the DER of a 1024-bit key, header, version,
    // modulus and public exponent take 4 + 3 + 132 + 5 bytes, so offset 200 lies well inside the
    // private exponent that follows.
    const std::string secrets[] = {
        kPass,
        vt::ToHex(der.data() + 200, 12),  // inside the private exponent
        colons(vt::ToHex(der.data() + 200, 12)),
        vt::ToHex(der.data() + der.size() - 12, 12),  // the CRT coefficient
        vt::ToHex(aes.key, 12),
        colons(vt::ToHex(aes.key, 12)),
    };
    for (const std::string& s : secrets) {
        SCOPED_TRACE(s);
        EXPECT_EQ(out.find(s), std::string::npos);
    }
    KRX_AESKey_Clear(&aes);
}

TEST_F(ComPrivateKeyTest, FilesAreNeverDeleted)
{
    vt::TempDir dir;
    mkdir("certs", 0700);
    const std::string path = std::string("certs/") + kId + ".private";
    EXPECT_STREQ(ComPrivateKey_GetPath(kId), path.c_str());
    EXPECT_EQ(ComPrivateKey_Load(&r_), -1);
    // An empty file has its own code, while content that does not parse gives -5. In each case the
    // file must stay as it was, since it may be the one copy of a key.
    struct Case {
        const char* name;
        std::string content;
        int code;
    } const cases[] = {{"empty", "", -2}, {"garbage", "garbage", -5}, {"cut", Str(*clear_).substr(0, 100), -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::WriteFile(path, c.content);
        EXPECT_EQ(ComPrivateKey_LoadFromFile(&r_, path.c_str()), c.code);
        EXPECT_EQ(vt::ReadFile(path), c.content);
    }

    // This also shows that the failed loads left the record's key usable, because a record without
    // one gives -2 here.
    ASSERT_EQ(ComPrivateKey_Lock(&r_, kPass), 0);
    ASSERT_EQ(ComPrivateKey_Save(&r_), 0);
    Bytes img = Image(&r_);
    EXPECT_EQ(vt::ReadFile(path), Str(img));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the owner's only, like the passphrase
    chmod(path.c_str(), 0400);            // and a read-only key file still loads
    ComPrivateKey again;
    // Initializing with the id already loads the file; the explicit load below then has to work on
    // a filled record.
    ComPrivateKey_Initialize(&again, kId);
    EXPECT_EQ(ComPrivateKey_Load(&again), 0);
    EXPECT_EQ(Image(&again), img);
    ComPrivateKey_Dispose(&again);
    chmod(path.c_str(), 0600);
    uint8_t digest[16];
    // Record and file must give the same digest, which holds as long as the record has not changed
    // since it was saved.
    EXPECT_EQ(ComPrivateKey_GetHash(&r_, digest), 0);
    EXPECT_EQ(ComPrivateKey_ValidateHashFromFile(kId, digest), 0);
    uint8_t fileDigest[16];
    EXPECT_EQ(ComPrivateKey_GetHashFromFile(kId, fileDigest), 0);
    EXPECT_EQ(vt::ToHex(digest, 16), vt::ToHex(fileDigest, 16));

    ComPrivateKey* heap = nullptr;
    EXPECT_EQ(ComPrivateKey_InitializePtr(kId, &heap), 1);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(Image(heap), img);
    ComPrivateKey_DisposePtr(&heap);
    EXPECT_EQ(heap, nullptr);
    EXPECT_EQ(ComPrivateKey_InitializePtr("bad", &heap), -2);
}

// python parses the file and derives the key, openssl decrypts: the modulus
// is the one of the key's public half.
TEST_F(ComPrivateKeyTest, LockedFileOpensWithPythonAndOpenssl)
{
    vt::TempDir dir;
    mkdir("certs", 0700);
    ASSERT_EQ(ComPrivateKey_SetMail(&r_, "dev@site"), 0);
    ASSERT_EQ(ComPrivateKey_Lock(&r_, kPass), 0);
    ASSERT_EQ(ComPrivateKey_Save(&r_), 0);
    // Reads the layout with nothing but the standard library. After the mail come lock type, bits
    // and data length (5 bytes), the data, 16 of IV and 64 of salt, and the assert allows nothing
    // behind them. The AES key is PBKDF2 with MD5, 1024 rounds, 32 bytes.
    vt::WriteFile(dir / "open.py", R"(import hashlib, struct, sys
img = open(sys.argv[1], 'rb').read()
assert img[0] == 2
L, = struct.unpack('>H', img[1:3])
p = img[3:3 + L]
m = p[16]
q = p[17 + m:]
lock, bits, d = q[0], *struct.unpack('>HH', q[1:5])
assert lock == 1 and bits == 1024
data, iv, salt = q[5:5 + d], q[5 + d:21 + d], q[21 + d:85 + d]
assert len(salt) == 64 and 5 + d + 80 == len(q)
open('data.bin', 'wb').write(data)
key = hashlib.pbkdf2_hmac('md5', sys.argv[2].encode(), salt, 1024, 32)
print(key.hex(), iv.hex())
)");
    std::string kv = vt::Sh(std::string("python3 open.py certs/") + kId + ".private '" + kPass + "'");
    // 64 hex digits of key, a blank, 32 of IV and the line end; a script that failed would print
    // something else.
    ASSERT_EQ(kv.size(), 64u + 1 + 32 + 1) << kv;
    std::string key = kv.substr(0, 64), iv = kv.substr(65, 32);
    // openssl prints nothing on success, while a wrong key would normally break the padding and
    // leave an error text.
    EXPECT_EQ(vt::Sh("openssl enc -d -aes-256-cbc -K " + key + " -iv " + iv + " -in data.bin -out clear.der"), "");
    std::string theirs = vt::Sh("openssl rsa -inform DER -in clear.der -noout -modulus");

    ComPublicKey pub;
    ASSERT_EQ(ComPublicKey_Initialize(&pub, nullptr), 0);
    // The record is locked and its image holds no clear public half, so the export must unlock it;
    // the passphrase comes from this file.
    ASSERT_EQ(ComPrivateKey_SavePassphrase(kId, kPass), 0);
    ASSERT_EQ(ComPrivateKey_ExportPublicKey(&r_, &pub), 0);
    Bytes der = vt::KeyDer(pub.key, COMKEY_PUBLIC);
    vt::WriteFile("pub.der", Str(der));
    std::string ours = vt::Sh("openssl rsa -pubin -inform DER -RSAPublicKey_in -in pub.der -noout -modulus");
    EXPECT_EQ(theirs.rfind("Modulus=", 0), 0u) << theirs;
    EXPECT_EQ(theirs, ours);
    EXPECT_STREQ(pub.id.string, kId);
    EXPECT_EQ(pub.keySize, 1u);
    ComPublicKey_Dispose(&pub);
}

// A child process starts from the files alone, as the next start of the
// program would: it loads, unlocks from the passphrase file, signs, and
// exports and self-signs its public record.
TEST_F(ComPrivateKeyTest, AnotherProcessLoadsUnlocksAndSigns)
{
    vt::TempDir dir;
    mkdir("certs", 0700);
    {
        ComPrivateKey fresh;
        ASSERT_EQ(ComPrivateKey_Initialize(&fresh, nullptr), 0);
        // Given a passphrase, generation locks the record as well, so the save below is accepted.
        ASSERT_EQ(ComPrivateKey_Generate(&fresh, 1, kId, kPass), 0);
        ASSERT_EQ(ComPrivateKey_Save(&fresh), 0);
        ASSERT_EQ(ComPrivateKey_SavePassphrase(kId, kPass), 0);
        // Disposed before the fork, so the child inherits no open key and depends on the files.
        ComPrivateKey_Dispose(&fresh);
    }
    const std::string message = "switch light 3 on";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Counts up after each stage that succeeds, so the exit code names the one that failed: 2
        // is the unlock, 3 the signature, 4 the export, 5 the self-signing, 6 the saving. Success
        // sets it to 0.
        int step = 1;
        ComPrivateKey priv;
        ComPublicKey pub;
        uint8_t sig[256];
        uint32_t len = sizeof sig;
        ComKey* key = nullptr;
        if (ComPrivateKey_Initialize(&priv, kId) == 1 && ++step && (key = ComPrivateKey_SoftUnlock(&priv, nullptr)) &&
            ++step &&
            ComKey_CreateSignature(key, reinterpret_cast<const uint8_t*>(message.data()), uint32_t(message.size()), sig,
                                   &len) == 0 &&
            ++step && ComPublicKey_Initialize(&pub, nullptr) == 0 && ComPrivateKey_ExportPublicKey(&priv, &pub) == 0 &&
            ++step && ComPublicKey_Sign(&pub, 1767225600000ull, priv.id.bytes, key) == 0 && ++step &&
            ComPublicKey_Save(&pub) == 0 && File_WriteAtomic("sig.bin", sig, len) == 0)
            step = 0;
        // _exit skips the destructors and exit handlers inherited from the parent, so the child
        // does not remove the shared directory or flush the parent's buffered output twice.
        _exit(step);
    }
    int status = 0;
    // The child must be finished before its files are read; WIFEXITED then tells a crash by signal
    // from an ordinary exit code.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    ComPublicKey pub;
    ASSERT_EQ(ComPublicKey_Initialize(&pub, kId), 1);
    EXPECT_TRUE(pub.isVerified);
    // The child signed the public record with its own id and key, so the signer and the subject
    // are the same.
    EXPECT_TRUE(pub.isSelfSigned);
    EXPECT_EQ(ComPublicKey_Verify(&pub, pub.key), 0);
    std::string sig = vt::ReadFile(dir / "sig.bin");
    EXPECT_EQ(ComKey_VerifySignature(pub.key, reinterpret_cast<const uint8_t*>(message.data()),
                                     uint32_t(message.size()), reinterpret_cast<const uint8_t*>(sig.data()),
                                     uint32_t(sig.size())),
              0);
    // The stored key stayed locked: the soft unlock wrote nothing back.
    ComPrivateKey stored;
    EXPECT_EQ(ComPrivateKey_Initialize(&stored, kId), 1);
    EXPECT_EQ(stored.lock_type, 1u);
    ComPrivateKey_Dispose(&stored);
    ComPublicKey_Dispose(&pub);
}

}  // namespace
