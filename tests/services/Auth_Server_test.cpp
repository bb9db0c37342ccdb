/*
 * Exercises account ids and key lookups of the authentication server against real key files, and
 * its start-up with different key pairs on disk. The id tests work on plain 16-byte arrays and
 * need no server. The lookup tests share a fixture that generates one key, stores it under several
 * ids and mails, and points a bare server struct at the folders. The start-up test goes through
 * the real initialiser, so it needs the state machine worker up first. Paths are relative, so each
 * temporary folder must exist before the first file call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>

#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "core/StateMachineWorker.h"
#include "services/Auth_Server.h"
#include "services/Auth_Server_Memory.h"
#include "support/Support.h"

namespace {

// Recomputes the check after a test has changed an id by hand and stores it high byte first in
// bytes 8 and 9. A check of 0x1234 becomes 0x12, 0x34.
void Sign(uint8_t id[16])
{
    uint16_t check = Auth_Server_IDCheck(id);
    id[8] = uint8_t(check >> 8);
    id[9] = uint8_t(check);
}

}  // namespace

TEST(Auth_Server, FreshIdsPassAndCarryTheirKind)
{
    // Ids are collected as strings of explicit length 16, so a zero byte inside one does not cut
    // it short and make two different ids look alike.
    std::set<std::string> seen;
    for (int i = 0; i < 1000; i++) {
        uint8_t id[16];
        Auth_Server_GenerateID(id);
        ASSERT_EQ(Auth_Server_ValidateID(id), 0);
        EXPECT_EQ(id[6] >> 4, 9);
        seen.insert(std::string((char*)id, 16));
    }
    EXPECT_EQ(seen.size(), 1000u);
    uint8_t id[16];
    Auth_Server_GenerateID(id);
    // 0x12 has 1 in its high nibble where a fresh id has 9. The result is -1, distinct from the -2
    // for a wrong check, and the check is deliberately not recomputed here.
    id[6] = 0x12;
    EXPECT_EQ(Auth_Server_ValidateID(id), -1);
}

// With a seed of all ones (bytes 4 and 5 against the constant) the check keeps
// every bit of the CRC, which catches every single-bit error.
TEST(Auth_Server, EveryFlippedBitIsCaughtUnderAFullSeed)
{
    uint8_t id[16];
    Auth_Server_GenerateID(id);
    // The seed is byte 4 together with byte 5 XORed with the constant. 0xff and 0xff ^ constant
    // therefore give 0xff, 0xff, while 0 and the constant itself, used further down, give 0, 0.
    id[4] = 0xff;
    id[5] = uint8_t(0xff ^ AUTH_SERVER_ID_CHECK);
    // Changing bytes 4 and 5 changes the seed, so the check must be written again before the id
    // counts as valid.
    Sign(id);
    ASSERT_EQ(Auth_Server_ValidateID(id), 0);
    // Bytes 4 and 5 stay out because they form the seed, byte 6 because it carries the kind, and 8
    // and 9 because they hold the check itself.
    for (int byte : {0, 1, 2, 3, 10, 11, 12, 13, 14, 15})
        for (int bit = 0; bit < 8; bit++) {
            // Each round flips one bit in a new copy, so errors never add up across rounds.
            uint8_t flipped[16];
            memcpy(flipped, id, 16);
            flipped[byte] ^= uint8_t(1 << bit);
            EXPECT_EQ(Auth_Server_ValidateID(flipped), -2) << byte << "/" << bit;
        }
    // The stored form's seed rule: a seed of zero leaves the check zero.
    id[4] = 0;
    id[5] = AUTH_SERVER_ID_CHECK;
    EXPECT_EQ(Auth_Server_IDCheck(id), 0);
}

namespace {

constexpr const char* kServerId = "4033336a-6b8c-6bdd-c742-9e6b481b65a1";
constexpr const char* kSignedId = "11111111-2222-9333-8444-555555555555";
constexpr const char* kUnsignedId = "66666666-7777-9888-8999-aaaaaaaaaaaa";

// Key folders in a temporary root: one signed account, one awaiting its
// code, the server's own pair in the device key folder and a broken file.
struct KeyFolders {
    // Declared first, so the folder exists before the constructor body creates anything and is
    // removed after the other members are gone.
    vt::TempDir dir;
    // The server's root points into this array, so a copied fixture would still point at the
    // original's text.
    char root[8] = "root";
    Auth_Server server{};
    KeyFolders()
    {
        server.root = root;
        // The root comes before its subfolders because mkdir creates one level at a time.
        for (const char* folder : {"root", "root/signed", "root/unsigned", "certs"})
            mkdir(folder, 0700);
        // One key pair serves all three identities: Store overwrites its id and mail each time.
        // Only the ids, mails and folders differ, so a lookup cannot be told apart by key
        // material.
        ComPrivateKey key;
        EXPECT_EQ(ComPrivateKey_Initialize(&key, nullptr), 0);
        EXPECT_EQ(ComPrivateKey_Generate(&key, 1, kServerId, "passphrase"), 0);
        EXPECT_NE(ComPrivateKey_SoftUnlock(&key, "passphrase"), nullptr);
        Store(&key, kSignedId, "ann@example.com", "root/signed");
        Store(&key, kUnsignedId, "bo@example.com", "root/unsigned");
        Store(&key, kServerId, "", "certs");
        ComPrivateKey_Dispose(&key);
        // The name is a well-formed id in the signed folder, so a search by mail comes across this
        // file and has to get past its content.
        vt::WriteFile("root/signed/00000000-0000-9000-8000-000000000001.public", "not a key image");
    }
    // Writes the public and private half under the given id. It is a separate void function
    // because the ASSERT macros return from the function they stand in, which a constructor does
    // not allow. A failure ends only this call, and the caller carries on.
    static void Store(ComPrivateKey* key, const char* id, const char* mail, const std::string& folder)
    {
        ASSERT_EQ(uuid_Parse(&key->id, id), 0);
        ASSERT_EQ(ComPrivateKey_SetMail(key, mail), 0);
        ComPublicKey pub;
        ASSERT_EQ(ComPublicKey_Initialize(&pub, nullptr), 0);
        ASSERT_EQ(ComPrivateKey_ExportPublicKey(key, &pub), 0);
        ASSERT_EQ(ComPublicKey_SetMail(&pub, mail), 0);
        ASSERT_EQ(ComPublicKey_SaveToFile(&pub, (folder + "/" + id + ".public").c_str()), 0);
        ASSERT_EQ(ComPrivateKey_SaveToFile(key, (folder + "/" + id + ".private").c_str()), 0);
        ComPublicKey_Dispose(&pub);
    }
};

}  // namespace

// Searches by id and by mail; the server's private key is never found, a
// broken file is passed over and left in place.
TEST(Auth_Server, KeySearchesByIdAndMail)
{
    KeyFolders f;
    ComPublicKey* pub = nullptr;
    ComPrivateKey* priv = nullptr;

    ASSERT_EQ(Auth_Server_SearchPublicKey(&f.server, kSignedId, &pub), 0);
    EXPECT_STREQ(pub->mail, "ann@example.com");
    EXPECT_STREQ(pub->id.string, kSignedId);
    ComPublicKey_DisposePtr(&pub);
    ASSERT_EQ(Auth_Server_SearchPublicKey(&f.server, kServerId, &pub), 0);  // public: the device key folder
    EXPECT_STREQ(pub->id.string, kServerId);
    ComPublicKey_DisposePtr(&pub);
    // The private file does exist in the certs folder, yet the search reports -1. The next line
    // shows the same for an account that is still unsigned.
    EXPECT_EQ(Auth_Server_SearchPrivateKey(&f.server, kServerId, &priv), -1);
    EXPECT_EQ(Auth_Server_SearchPrivateKey(&f.server, kUnsignedId, nullptr), -1);
    ASSERT_EQ(Auth_Server_SearchPrivateKey(&f.server, kSignedId, &priv), 0);
    EXPECT_STREQ(priv->mail, "ann@example.com");
    ComPrivateKey_DisposePtr(&priv);

    ASSERT_EQ(Auth_Server_SearchPrivateKey(&f.server, "ann@example.com", &priv), 0);
    EXPECT_STREQ(priv->id.string, kSignedId);
    ComPrivateKey_DisposePtr(&priv);
    EXPECT_EQ(Auth_Server_SearchPublicKey(&f.server, "ann@example.com", nullptr), 0);
    EXPECT_EQ(Auth_Server_SearchPublicKey(&f.server, "Ann@example.com", nullptr), -3);  // exact mail
    EXPECT_EQ(Auth_Server_SearchPublicKey(&f.server, "bo@example.com", nullptr), -3);   // signed only
    EXPECT_EQ(vt::ReadFile("root/signed/00000000-0000-9000-8000-000000000001.public"), "not a key image");

    // Neither id nor mail: no folder is read.
    f.server.root = nullptr;
    // The text has no @ and is no id, so the answer is -1 and not the -3 of a mail that was looked
    // for and not found.
    EXPECT_EQ(Auth_Server_SearchPublicKey(&f.server, "ann.example.com", nullptr), -1);
    EXPECT_EQ(Auth_Server_SearchPrivateKey(&f.server, nullptr, nullptr), -1);
}

TEST(Auth_Server, MailsAndIdsMapBothWays)
{
    KeyFolders f;
    // The last argument of the mail lookup picks the folders: 0 takes both, 1 signed only, 2
    // unsigned only. A result of 0 means found and 1 means not found, so the unsigned mail gives
    // 0, 1, 0 for the three values.
    uuid id{};
    EXPECT_EQ(Auth_Server_MailToID(&f.server, "bo@example.com", id.bytes, 0), 0);
    // The lookup was handed only the bytes, so the text form has to be rebuilt before it is
    // compared.
    uuid_Update(&id);
    EXPECT_STREQ(id.string, kUnsignedId);
    EXPECT_EQ(Auth_Server_MailToID(&f.server, "bo@example.com", nullptr, 1), 1);
    EXPECT_EQ(Auth_Server_MailToID(&f.server, "bo@example.com", nullptr, 2), 0);
    EXPECT_EQ(Auth_Server_MailToID(&f.server, "ann@example.com", nullptr, 2), 1);
    EXPECT_EQ(Auth_Server_MailToID(&f.server, "nobody@example.com", nullptr, 0), 1);
    EXPECT_EQ(Auth_Server_MailToID_Path(&f.server, "ann@example.com", nullptr, "root/signed"), 0);

    char mail[16];
    ASSERT_EQ(uuid_Parse(&id, kUnsignedId), 0);
    EXPECT_EQ(Auth_Server_IDtoMail(&f.server, id.bytes, mail, sizeof mail), 0);
    EXPECT_STREQ(mail, "bo@example.com");
    EXPECT_EQ(Auth_Server_IDtoMail(&f.server, id.bytes, mail, 14), -2);  // no room for the NUL
    ASSERT_EQ(uuid_Parse(&id, kServerId), 0);
    EXPECT_EQ(Auth_Server_IDtoMail(&f.server, id.bytes, mail, sizeof mail), -3);
}

// A remembered mail serves without a stat for up to a second; then a changed or
// removed key file shows.
TEST(Auth_Server, RememberedMailsFollowTheirFilesWithinASecond)
{
    vt::FakeClock clock;
    KeyFolders f;
    // Destroyed before the fixture, which is declared earlier, so the server's pointer to it is
    // cleared at the end of the test.
    Auth_Server_Memory memory;
    f.server.memory = &memory;
    uuid id{};
    ASSERT_EQ(uuid_Parse(&id, kUnsignedId), 0);
    char mail[32];
    // This first lookup reads the key file and fills the memory that the later lookups are
    // measured against.
    EXPECT_EQ(Auth_Server_IDtoMail(&f.server, id.bytes, mail, sizeof mail), 0);
    EXPECT_STREQ(mail, "bo@example.com");
    ComPrivateKey key;
    ASSERT_EQ(ComPrivateKey_Initialize(&key, nullptr), 0);
    ASSERT_EQ(ComPrivateKey_Generate(&key, 1, kUnsignedId, "passphrase"), 0);
    ASSERT_NE(ComPrivateKey_SoftUnlock(&key, "passphrase"), nullptr);
    // Replaces both files of the same id with a new key and another mail, so only the content
    // behind the id changes.
    KeyFolders::Store(&key, kUnsignedId, "cy@example.com", "root/unsigned");
    ComPrivateKey_Dispose(&key);
    clock.Advance(1000);
    EXPECT_EQ(Auth_Server_IDtoMail(&f.server, id.bytes, mail, sizeof mail), 0);
    EXPECT_STREQ(mail, "cy@example.com");
    // Only the public file goes and the private one stays. The -3 that follows shows that the mail
    // is taken from the public file.
    std::filesystem::remove(std::string("root/unsigned/") + kUnsignedId + ".public");
    clock.Advance(1000);
    EXPECT_EQ(Auth_Server_IDtoMail(&f.server, id.bytes, mail, sizeof mail), -3);
    f.server.memory = nullptr;
}

// The server starts only with its own self-signed pair, and a failed start
// leaves nothing behind.
TEST(Auth_Server, StartsOnlyWithItsSelfSignedPair)
{
    vt::TempDir dir;
    StateMachineWorker_Initialize();
    Auth_Server* server = nullptr;
    EXPECT_EQ(Auth_Server_InitializePtr("", &server), -6);
    // The three folders checked next are there although this start failed, so they are created
    // before the key pair is judged.
    EXPECT_EQ(Auth_Server_InitializePtr("data", &server), -12);  // no pair at all
    EXPECT_TRUE(std::filesystem::is_directory("data/signed"));
    EXPECT_TRUE(std::filesystem::is_directory("data/unsigned"));
    EXPECT_TRUE(std::filesystem::is_directory("data/nodes"));

    // The pair, first signed by another key, then by itself.
    mkdir("certs", 0700);
    ComPrivateKey key, other;
    ComPublicKey pub;
    ASSERT_EQ(ComPrivateKey_Initialize(&key, nullptr), 0);
    ASSERT_EQ(ComPrivateKey_Initialize(&other, nullptr), 0);
    ASSERT_EQ(ComPrivateKey_Generate(&key, 1, kServerId, "passphrase"), 0);
    // Generated without a passphrase, so its key is used for signing below without an unlock,
    // unlike the server's key.
    ASSERT_EQ(ComPrivateKey_Generate(&other, 1, kSignedId, nullptr), 0);
    ASSERT_NE(ComPrivateKey_SoftUnlock(&key, "passphrase"), nullptr);
    ASSERT_EQ(ComPublicKey_Initialize(&pub, nullptr), 0);
    ASSERT_EQ(ComPrivateKey_ExportPublicKey(&key, &pub), 0);
    ASSERT_EQ(ComPrivateKey_Save(&key), 0);
    // Only the private half has been saved at this point, which gives -13. With no pair at all it
    // was -12.
    EXPECT_EQ(Auth_Server_InitializePtr("data", &server), -13);
    // The signature is well formed but comes from a foreign id, so the start is refused with -12
    // until the key signs itself.
    ASSERT_EQ(ComPublicKey_Sign(&pub, 0, other.id.bytes, other.key), 0);
    ASSERT_EQ(ComPublicKey_Save(&pub), 0);
    EXPECT_EQ(Auth_Server_InitializePtr("data", &server), -12);
    ASSERT_EQ(ComPublicKey_Sign(&pub, 0, key.id.bytes, key.key), 0);
    ASSERT_EQ(ComPublicKey_Save(&pub), 0);
    // None of the failed starts may have left a pointer in the caller's variable.
    EXPECT_EQ(server, nullptr);

    ASSERT_EQ(Auth_Server_InitializePtr("data", &server), 0);
    EXPECT_STREQ(server->root, "data");
    EXPECT_TRUE(server->publicKey->isSelfSigned);
    EXPECT_STREQ(server->nodes.nodesFolder.text, "data/nodes");
    Auth_Server_DisposePtr(&server);
    EXPECT_EQ(server, nullptr);
    ComPublicKey_Dispose(&pub);
    ComPrivateKey_Dispose(&key);
    ComPrivateKey_Dispose(&other);
    StateMachineWorker_Work(nullptr);
    StateMachineWorker_Dispose();
}
