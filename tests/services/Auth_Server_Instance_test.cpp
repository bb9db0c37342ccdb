#include <gtest/gtest.h>

#include <sys/stat.h>

#include "AuthWorld.h"

using at::Id;
using at::Str;
using at::World;

namespace {

struct Case {
    const char* method;
    std::string body;   // hex
    std::string reply;  // hex; "" none
};

void RunCases(World& w, const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body);
        at::Reply& r = w.Send(c.method, c.body);
        EXPECT_EQ(r.got, !c.reply.empty());
        EXPECT_EQ(r.hex, c.reply);
        if (r.got)
            EXPECT_TRUE(r.decrypted) << "answered through the encrypted sub-session";
    }
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace

// Each encrypted sub-session gets an instance, which goes with its sub-session.
TEST(Auth_Server_Instance, OneInstancePerSubSessionGoneWithIt)
{
    World w;
    ASSERT_TRUE(w.Encrypt());
    ASSERT_EQ(w.server.instances.count, 1);
    auto* instance = static_cast<Auth_Server_Instance*>(w.server.instances.head->item);
    EXPECT_EQ(instance->session->m_RemoteValidated, 1);
    EXPECT_EQ(instance->session->funcOut.user, instance);
    // The client goes quiet: its sub-session expires, and the server's task releases the instance.
    vOduDevice_DestroySession(w.clientSide->device, w.session);
    w.session = nullptr;
    EXPECT_TRUE(w.Until([&] { return w.server.instances.count == 0; }, 15000));
}

TEST(Auth_Server_Instance, LookupRequestsAndTheirReplies)
{
    World w;
    ASSERT_TRUE(w.Encrypt());
    const std::string ann = Id(at::kAnn), bo = Id(at::kBo);
    RunCases(w, {
                    {"mtoi", "01" + Str("ann@example.com"), "0100" + ann},
                    {"mtoi", "01" + Str("bo@example.com"), "0100" + bo},  // unsigned only
                    {"mtoi", "01" + Str("nobody@example.com"), "0101"},
                    {"mtoi", "01", ""},
                    {"itom", "01" + ann, "0100" + Str("ann@example.com")},
                    {"itom", "01" + Id(at::kClient), "01fd"},
                    {"itom", "01" + ann.substr(0, 30), ""},
                    {"req_id", "01" + Str("ann@example.com"), "01ff"},
                    {"req_id", "", ""},
                    {"Nope", "01", ""},
                    {"SearchKey", "0103" + Str(at::kAnn), ""},
                    {"SearchKey", "0101" + Str("ann.example.com"), ""},
                    {"GetKey", "02" + Id(at::kClient) + "00", "02000000"},
                    {"GetKey", "03" + ann + "00", ""},
                });
    // A method that is no text is refused -2.
    ComValue number = vt::Parsed("UI8(7)");
    EXPECT_EQ(w.Send("x", "01", 600, &number).hex, "01fe");
    // Fresh ids for a new mail: different, each passing the check, nothing stored.
    at::Reply& a = w.Send("req_id", "01" + Str("new@example.com"));
    at::Reply& b = w.Send("req_id", "01" + Str("new@example.com"));
    ASSERT_EQ(a.hex.size(), 36u);
    EXPECT_EQ(a.hex.substr(0, 4), "0100");
    EXPECT_NE(a.hex, b.hex);
    for (const at::Reply* r : {&a, &b}) {
        std::vector<uint8_t> id = vt::Hex(r->hex.substr(4));
        EXPECT_EQ(Auth_Server_ValidateID(id.data()), 0);
    }
}

// Which keys go to whom: the escrowed, locked private key to a key-less client
// (an account reaching a new device), never to a controller validated under
// another id, never unlocked, never the server's own.
TEST(Auth_Server_Instance, PrivateKeysGoOnlyWhereTheyMay)
{
    for (bool keys : {false, true}) {
        SCOPED_TRACE(keys ? "validated controller" : "key-less client");
        World w(keys);
        ASSERT_TRUE(w.Encrypt());
        EXPECT_EQ(static_cast<Auth_Server_Instance*>(w.server.instances.head->item)->session->m_RemoteValidated, keys);
        const std::string ann = Id(at::kAnn);
        const std::string priv = at::FileHex("data/signed/" + std::string(at::kAnn) + ".private");
        const std::string pub = at::FileHex("data/signed/" + std::string(at::kAnn) + ".public");
        at::AccountKey clear("22222222-2222-9222-8222-222222222222", "clear@example.com", false);
        clear.Store("data/signed");
        const std::string clearPub = at::FileHex("data/signed/22222222-2222-9222-8222-222222222222.public");
        const std::string clearId = Id("22222222-2222-9222-8222-222222222222");
        std::vector<Case> cases = {
            {"GetKey", "02" + ann + "00",
             keys ? "020000"
                    "01" +
                        pub
                  : "020001" + priv + "01" + pub},
            {"GetKey", "01" + ann + "00", keys ? "01fd" : "0100" + priv + pub},
            {"SearchKey", "0102" + Str(at::kAnn), keys ? "" : "0100" + priv},
            {"SearchKey", "0102" + Str("ann@example.com"), keys ? "" : "0100" + priv},
            {"SearchKey", "0101" + Str("ann@example.com"), "0100" + pub},
            {"SearchKey", "0102" + Str(AUTH_SERVER_KEY_ID), ""},
            {"GetKey", "02" + clearId + "00",
             "020000"
             "01" +
                 clearPub},
            {"GetKey", "01" + clearId + "00", "01fd"},
        };
        // Current keys: the client's hashes of the signed pair.
        uint8_t hp[16], hq[16];
        ASSERT_EQ(File_Hash(nullptr, ("data/signed/" + std::string(at::kAnn) + ".private").c_str(), hp), 0);
        ASSERT_EQ(File_Hash(nullptr, ("data/signed/" + std::string(at::kAnn) + ".public").c_str(), hq), 0);
        cases.push_back({"GetKey",
                         "02" + ann +
                             "01"
                             "01"
                             "00" +
                             vt::ToHex(hp, 16) + vt::ToHex(hq, 16),
                         "0101"});
        RunCases(w, cases);
    }
}

// Mails leave through the gateway only for a validated peer, with the field limits.
TEST(Auth_Server_Instance, MailsThroughTheGateway)
{
    World w;
    ASSERT_TRUE(w.StartGateway());
    ASSERT_TRUE(w.Encrypt());
    const std::string r510(510, 'r'), r511(511, 'r');
    RunCases(w, {
                    {"SendMail", "01" + Str(r510.c_str()) + Str("Hi") + Str("Body \"quoted\""), "0100"},
                    {"SendMail", "01" + Str(r511.c_str()) + Str("Hi") + Str("Body"), "01fa"},
                    {"SendMail", "01" + Str("a@example.com"), "01fa"},
                    {"SendMail", "01" + Str("a@example.com") + Str("Hi"), "01f9"},
                    {"SendMail", "01", "01fb"},
                    {"SendMail", "02", "01fc"},
                    {"SendNotification", "01" + Id(at::kAnn) + Str("Larm") + Str("Hej"), "0100"},
                    {"SendNotification", "01" + Id(at::kClient) + Str("Larm") + Str("Hej"), "01f8"},
                    {"SendNotification", "01" + Id(at::kAnn).substr(0, 8), "01fb"},
                });
    auto mails = w.Mails(2);
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_EQ(mails[0].first, "/mailGateway");
    EXPECT_EQ(mails[0].second, "{\"to\":\"" + r510 + "\",\"subject\":\"Hi\",\"body\":\"Body \\\"quoted\\\"\"}");
    EXPECT_EQ(mails[1].second, R"({"to":"ann@example.com","subject":"Larm","body":"Hej"})");

    // The gateway answers 500: the requester has its 0, the HTTP client is released all the same.
    snprintf(w.server.mailGateway, sizeof w.server.mailGateway, "%s", w.brokenUrl.c_str());
    EXPECT_EQ(w.Send("SendMail", "01" + Str("b@example.com") + Str("S") + Str("B")).hex, "0100");
    EXPECT_EQ(w.Mails(3).size(), 3u);
    EXPECT_EQ(g_Auth_Server_MailsInFlight, 0);
    // No gateway: nothing to say.
    w.server.mailGateway[0] = 0;
    EXPECT_FALSE(w.Send("SendMail", "01" + Str("b@example.com") + Str("S") + Str("B")).got);
}

// A peer that proved no key is no sender: no open relay.
TEST(Auth_Server_Instance, UnvalidatedPeersSendNoMail)
{
    World w(false);
    ASSERT_TRUE(w.StartGateway());
    ASSERT_TRUE(w.Encrypt());
    RunCases(w, {
                    {"SendMail", "01" + Str("a@example.com") + Str("S") + Str("B"), "01f5"},
                    {"SendNotification", "01" + Id(at::kAnn) + Str("S") + Str("B"), "01f5"},
                });
    w.Until([] { return false; }, 50, true);
    EXPECT_FALSE(Exists(w.record));
}

// The key life: a new account's pair waits under "unsigned" with a mailed code; the
// right code moves it, signed, to "signed".
TEST(Auth_Server_Instance, KeyLifecycleWithTheVerificationCode)
{
    World w(false);
    ASSERT_TRUE(w.StartGateway());
    ASSERT_TRUE(w.Encrypt());
    at::Reply& issued = w.Send("req_id", "01" + Str("cy@example.com"));
    ASSERT_EQ(issued.hex.size(), 36u);
    uuid id;
    uuid_Set(&id, vt::Hex(issued.hex.substr(4)).data());
    const std::string text = id.string, idHex = issued.hex.substr(4);
    at::AccountKey cy(text.c_str(), "cy@example.com");
    EXPECT_EQ(w.Send("SetKey", "01" + cy.Images()).hex, "0100");
    const std::string u = "data/unsigned/" + text, s = "data/signed/" + text;
    EXPECT_TRUE(Exists(u + ".private") && Exists(u + ".public"));
    struct stat st;
    ASSERT_EQ(stat((u + ".secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string code = vt::ReadFile(u + ".secret");
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos);
    auto mails = w.Mails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(at::Member(mails[0].second, "to"), "cy@example.com");
    EXPECT_EQ(at::Member(mails[0].second, "subject"), "Welcome to VornOS");
    EXPECT_EQ(at::Member(mails[0].second, "body"),
              "Here's your verification code:<br><br><b>" + code + "</b><br><br>Best regards VornOS");

    // The code in another letter case is wrong; nothing moves.
    std::string other = code;
    size_t letter = other.find_first_of("ABCDEFGHJKLMNPQRSTUVWXYZ");
    if (letter == std::string::npos)
        other[0] = other[0] == '2' ? '3' : '2';
    else
        other[letter] = char(tolower(other[letter]));
    EXPECT_EQ(w.Send("val_code", "01" + idHex + Str(other.c_str())).hex, "0101");
    EXPECT_TRUE(Exists(u + ".private") && !Exists(s + ".public"));
    EXPECT_EQ(w.Send("val_code", "01" + idHex + Str(code.c_str())).hex, "0100");
    EXPECT_FALSE(Exists(u + ".private") || Exists(u + ".public") || Exists(u + ".secret"));
    ComPublicKey signedKey;
    ComPublicKey_Initialize(&signedKey, nullptr);
    ASSERT_EQ(ComPublicKey_LoadFromFile(&signedKey, (s + ".public").c_str()), 0);
    ComPublicKey* root = nullptr;
    ComPublicKey_InitializePtr(AUTH_SERVER_KEY_ID, &root);
    EXPECT_EQ(ComPublicKey_Verify(&signedKey, ComPublicKey_GetKey(root)), 0);
    EXPECT_FALSE(signedKey.isSelfSigned);
    ComPublicKey_Dispose(&signedKey);
    ComPublicKey_DisposePtr(&root);
    // Now found, signed first; the key-less device gets the escrowed pair.
    EXPECT_EQ(w.Send("GetKey", "01" + idHex + "00").hex,
              "0100" + at::FileHex(s + ".private") + at::FileHex(s + ".public"));
    EXPECT_EQ(w.Send("mtoi", "01" + Str("cy@example.com")).hex, "0100" + idHex);
    EXPECT_EQ(w.Send("val_code", "01" + idHex + Str(code.c_str())).hex, "01ff");  // the code is used up

    // A reset mails a new code with the link on the web-OS host.
    EXPECT_EQ(w.Send("resetPassword", "01" + Str("cy@example.com")).hex, "0100");
    EXPECT_EQ(w.Send("resetPassword", "01" + Str("nobody@example.com")).hex, "01ff");
    mails = w.Mails(2);
    ASSERT_EQ(mails.size(), 2u);
    const std::string fresh = vt::ReadFile(u + ".secret");
    EXPECT_EQ(at::Member(mails[1].second, "subject"), "Reset password in VornOS");
    EXPECT_NE(
        at::Member(mails[1].second, "body").find("<b>https://os.example.com?id=" + text + "&rpc=" + fresh + "</b>"),
        std::string::npos);
    // Five wrong answers drop the code.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(w.Send("val_code", "01" + idHex + Str("AAAAAA")).hex, fresh == "AAAAAA" ? "0100" : "0101");
    EXPECT_FALSE(Exists(u + ".secret"));
    EXPECT_EQ(w.Send("val_code", "01" + idHex + Str(fresh.c_str())).hex, "01ff");
}

// New codes neither forgive wrong answers nor come without end: an unvalidated peer that
// guesses and asks for a fresh code, again and again, gets a handful of guesses and mails an hour.
TEST(Auth_Server_Instance, WrongCodesAndCodeMailsAreCountedPerAccountAcrossNewCodes)
{
    World w(false);
    ASSERT_TRUE(w.StartGateway());
    ASSERT_TRUE(w.Encrypt());
    const std::string idHex = Id(at::kBo), secret = std::string("data/unsigned/") + at::kBo + ".secret";
    const std::string reset = "01" + Str("bo@example.com"), guess = "01" + idHex + Str("aaaaaa");  // never a code
    int wrong = 0, codes = 0;
    for (int round = 0; round < 50; round++) {
        for (int i = 0; i < 4; i++)
            wrong += w.Send("val_code", guess).hex == "0101";
        codes += w.Send("resetPassword", reset).hex == "0100";
    }
    EXPECT_LE(wrong, AUTH_SERVER_CODE_TRIES + AUTH_SERVER_CODE_MAILS) << "one more guess per new code at the most";
    EXPECT_EQ(codes, AUTH_SERVER_CODE_MAILS);
    EXPECT_EQ(w.Mails(size_t(codes)).size(), size_t(codes));

    // An hour on the owner has codes again; one refused for the mail limit leaves the pending one alone.
    w.clock.Advance(AUTH_SERVER_CODE_WINDOW_MS);
    // The idle hour ended the encrypted session; the client sets up a new one.
    auto established = [&] { return w.session->encryptionState == vOduSession_EncryptionState_Established; };
    w.Until([&] { return !established(); });
    ASSERT_TRUE(w.Until(established, 4000));
    for (int i = 0; i < AUTH_SERVER_CODE_MAILS; i++)
        EXPECT_EQ(w.Send("resetPassword", reset).hex, "0100");
    const std::string pending = vt::ReadFile(secret);
    EXPECT_FALSE(w.Send("resetPassword", reset).got);
    EXPECT_EQ(vt::ReadFile(secret), pending);
    EXPECT_EQ(w.Send("val_code", "01" + idHex + Str(pending.c_str())).hex, "0100");
    EXPECT_EQ(w.Mails(size_t(codes) * 2).size(), size_t(codes) * 2);
}

// Uploads that are refused, and what they leave: nothing.
TEST(Auth_Server_Instance, SetKeyRefusals)
{
    World w(false);
    ASSERT_TRUE(w.StartGateway());
    ASSERT_TRUE(w.Encrypt());
    const char* fresh = "33333333-3333-9333-8333-333333333333";
    const char* spare = "44444444-4444-9444-8444-444444444444";
    at::AccountKey good(fresh, "dan@example.com"), unlocked(spare, "eve@example.com", false), noMail(spare, ""),
        secondId(spare, "dan@example.com"), takeover(at::kAnn, "mallory@example.com"),
        zero("00000000-0000-0000-0000-000000000000", "z@example.com"), server(AUTH_SERVER_KEY_ID, "root@example.com"),
        device(AUTH_SERVER_DEVICE_ID, "dev@example.com"), signedAnn(at::kAnn, "ann@example.com"),
        self(spare, "eve@example.com");
    signedAnn.SignByServer();
    ComPublicKey_Sign(&self.pub, 0, self.pub.id.bytes, ComPrivateKey_SoftUnlock(&self.priv, "account-pass"));
    ComPrivateKey_SoftLock(&self.priv);
    // The private image of a with the public image of b.
    auto mixed = [](at::AccountKey& a, at::AccountKey& b) {
        Buffer buf;
        Buffer_Allocate(&buf, 64, 1);
        uint32_t m = 0;
        ComPrivateKey_ToBuffer(&a.priv, &buf, &m);
        ComPublicKey_ToBuffer(&b.pub, &buf, &m);
        std::string hex = vt::ToHex(buf.m_Data, buf.m_DataSize);
        Buffer_Free(&buf);
        return hex;
    };
    const std::string annPublic = at::FileHex(std::string("data/signed/") + at::kAnn + ".public");
    RunCases(w, {
                    {"SetKey", "01" + good.Images(), "0100"},
                    {"SetKey", "01" + secondId.Images(), "01f7"},  // the mail holds another id
                    {"SetKey", "01" + unlocked.Images(), "01fb"},
                    {"SetKey", "01" + mixed(good, secondId), "01fa"},
                    {"SetKey", "01" + noMail.Images(), "01f9"},
                    {"SetKey", "01" + takeover.Images(), "01f7"},  // the victim's id under another mail
                    {"SetKey", "01" + zero.Images(), "01f7"},
                    {"SetKey", "01" + server.Images(), "01f7"},
                    {"SetKey", "01" + device.Images(), "01f7"},
                    {"SetKey", "01" + signedAnn.Images(), "01f4"},  // signed, but the peer proved no key
                    {"SetKey", "01" + self.Images(), "01f5"},
                    {"SetKey", "01" + Str("junk"), "01fd"},
                    {"SetKey", "02", ""},
                });
    EXPECT_FALSE(Exists(std::string("data/unsigned/") + spare + ".private"));
    EXPECT_FALSE(Exists(std::string("data/unsigned/") + AUTH_SERVER_KEY_ID + ".public"));
    EXPECT_FALSE(Exists("data/unsigned/00000000-0000-0000-0000-000000000000.public"));
    EXPECT_EQ(at::FileHex(std::string("data/signed/") + at::kAnn + ".public"), annPublic);
    EXPECT_EQ(w.Mails(1).size(), 1u);  // dan's welcome only
}

// The main session speaks in the clear: lookups and public keys only.
TEST(Auth_Server_Instance, MainSessionRequests)
{
    World w;
    const std::string pub = at::FileHex(std::string("data/signed/") + at::kAnn + ".public");
    const std::string device = at::FileHex(std::string("certs/") + at::kClient + ".public");
    at::AccountKey ann(at::kAnn, "ann@example.com");
    std::vector<std::pair<Case, bool>> cases;  // the case, and whether the reply came in clear
    const std::vector<Case> table = {
        {"Discover", "", "0101"},
        {"mtoi", "01" + Str("bo@example.com"), "0100" + Id(at::kBo)},
        {"mtoi", "", ""},
        {"SearchKey", "0101" + Str(at::kAnn), "0100" + pub},
        {"SearchKey", "0101" + Str(at::kClient), "0100" + device},  // a device key from "certs"
        {"SearchKey", "0102" + Str(at::kAnn), ""},                  // never a private key here
        {"SearchKey", "0102" + Str("ann@example.com"), ""},
        {"SearchKey", "0101" + Str("ann.example.com"), ""},
        {"SetPublicKey", "01" + device, "0100"},  // unverifiable: kept under data/unsigned
        {"SetPublicKey", "01" + at::FileHex(std::string("certs/") + AUTH_SERVER_KEY_ID + ".public"), "01fa"},
        {"SetPublicKey", "01" + Str("junk"), "01fd"},
        {"SetPublicKey", "02", "01ff"},
        {"SetPublicKey", "", ""},
        {"SetPublicKey", "01" + at::FileHex(std::string("certs/") + AUTH_SERVER_DEVICE_ID + ".public"), "01fb"},
        {"SetPublicKey", "01" + at::FileHex(std::string("data/unsigned/") + at::kBo + ".public"), "01fb"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(std::string(c.method) + " " + c.body.substr(0, 40));
        at::Reply& r = w.Send(c.method, c.body);
        EXPECT_EQ(r.hex, c.reply);
        EXPECT_FALSE(r.decrypted);
    }
    EXPECT_EQ(at::FileHex(std::string("data/unsigned/") + at::kClient + ".public"), device);

    // JSON "Discover" answers the server's version.
    struct Json {
        std::string text;
        static int Got(void* u, ComMessage_Event e, ComMessage*, ComMessage* a, uint64_t)
        {
            if (e == ComMessage_Event_RESPONSE && a)
                static_cast<Json*>(u)->text.assign(reinterpret_cast<char*>(Buffer_GetReadPtr(&a->buffer)));
            return 1;
        }
    } json;
    ComMessage* m = nullptr;
    ASSERT_EQ(vOduSession_CreateJSONMessage(w.session, nullptr, ComMessage_Type_Request, "Discover", json_object(), &m),
              0);
    ASSERT_EQ(vOduSession_SendMessage(w.session, m, 4000, 1, Json::Got, &json), 0);
    w.Until([&] { return !json.text.empty(); });
    EXPECT_EQ(json.text, R"({"code":0,"data":{"version":1,"server_ver":1}})");
}

// "SetPublicKey" keeps a bounded number of keys it cannot verify.
TEST(Auth_Server_Instance, UnverifiedDeviceKeysAreBounded)
{
    World w;
    for (int i = 0; i < AUTH_SERVER_DEVICE_KEYS_MAX; i++) {
        char name[64];
        snprintf(name, sizeof name, "data/unsigned/%08x-0000-4000-8000-000000000000.public", i);
        vt::WriteFile(name, "x");
    }
    const std::string device = at::FileHex(std::string("certs/") + at::kClient + ".public");
    EXPECT_EQ(w.Send("SetPublicKey", "01" + device).hex, "01fb");
    EXPECT_FALSE(Exists(std::string("data/unsigned/") + at::kClient + ".public"));
}

// The message stack's auth client against the server: its encrypted session, a
// notification through the gateway, and its device key fetched back signed.
TEST(Auth_Server_Instance, AuthClientRoundTrip)
{
    World w;
    ASSERT_TRUE(w.StartGateway());
    // The server holds the controller's key signed by the root key.
    at::AccountKey client(at::kClient, "");
    ComPublicKey_Dispose(&client.pub);
    ComPublicKey_Initialize(&client.pub, at::kClient);
    ComPrivateKey_Dispose(&client.priv);
    ComPrivateKey_Initialize(&client.priv, at::kClient);
    const std::string before = at::FileHex(std::string("certs/") + at::kClient + ".public");
    client.SignByServer();
    client.Store("data/signed");
    ASSERT_NE(before, at::FileHex(std::string("data/signed/") + at::kClient + ".public"));
    vOduDevice_DestroySession(w.clientSide->device, w.session);
    w.session = nullptr;

    ASSERT_EQ(Auth_Client_InitializeGlobal(), 0);
    g_AuthClient->network = &w.clientNet;
    ASSERT_TRUE(w.Until([] { return g_AuthClient->encrypted != nullptr; }, 6000));
    EXPECT_EQ(Auth_Client_SendNotification(g_AuthClient, vt::Hex(Id(at::kAnn)).data(), "Larm", "Hej"), 0);
    auto mails = w.Mails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].second, R"({"to":"ann@example.com","subject":"Larm","body":"Hej"})");

    // The client asks for its own key (the record the session made for it, or a new one) and takes it signed.
    Auth_ClientKey* own = nullptr;
    ASSERT_EQ(Auth_Client_AddKey(at::kClient, 0, &own), 0);
    ASSERT_TRUE(w.Until([&] { return own->publicKey->isSigned != 0; }, 15000));
    EXPECT_EQ(at::FileHex(std::string("certs/") + at::kClient + ".public"),
              at::FileHex(std::string("data/signed/") + at::kClient + ".public"));
}

// A replacement pair waits a day under "unsigned" while the signed pair stays in
// use; a code that cannot store both new files leaves the old pair as it was.
TEST(Auth_Server_Instance, ReplacementKeepsTheOldPairUntilBothFilesAreStored)
{
    World w(false);
    ASSERT_TRUE(w.StartGateway());
    ASSERT_TRUE(w.Encrypt());
    const std::string s = std::string("data/signed/") + at::kAnn, u = std::string("data/unsigned/") + at::kAnn;
    const std::string oldPrivate = at::FileHex(s + ".private"), oldPublic = at::FileHex(s + ".public");
    at::AccountKey fresh(at::kAnn, "ann@example.com", true, true);
    const uint64_t sent = w.clock.Wall();
    EXPECT_EQ(w.Send("SetKey", "01" + fresh.Images()).hex, "0100");
    ComPublicKey pending;
    ComPublicKey_Initialize(&pending, nullptr);
    ASSERT_EQ(ComPublicKey_LoadFromFile(&pending, (u + ".public").c_str()), 0);
    EXPECT_GE(pending.expires, sent + 86400000);
    EXPECT_LE(pending.expires, w.clock.Wall() + 86400000);
    ComPublicKey_Dispose(&pending);
    auto mails = w.Mails(1);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(at::Member(mails[0].second, "subject"), "Reset password in VornOS");
    const std::string code = vt::ReadFile(u + ".secret");

    std::filesystem::create_directories(s + ".private.new");  // the new private file cannot be put in place
    EXPECT_EQ(w.Send("val_code", "01" + Id(at::kAnn) + Str(code.c_str())).hex, "01f7");
    EXPECT_EQ(at::FileHex(s + ".private"), oldPrivate);
    EXPECT_EQ(at::FileHex(s + ".public"), oldPublic);
    EXPECT_FALSE(Exists(s + ".public.new"));
    EXPECT_TRUE(Exists(u + ".private") && Exists(u + ".secret"));
    std::filesystem::remove(s + ".private.new");
    EXPECT_EQ(w.Send("val_code", "01" + Id(at::kAnn) + Str(code.c_str())).hex, "0100");
    EXPECT_NE(at::FileHex(s + ".public"), oldPublic);
    EXPECT_FALSE(Exists(u + ".private"));
}

// The gateway is the "mail" endpoint when it is an https URL of "/mailGateway".
TEST(Auth_Server_Instance, GatewaySetting)
{
    struct {
        const char* endpoint;
        const char* kept;
    } cases[] = {
        {"https://os.example.com/api/mailGateway", "https://os.example.com/api/mailGateway"},
        {"http://os.example.com/mailGateway", ""},
        {"https://os.example.com/mail", ""},
        {"https:///mailGateway", ""},
        {"", ""},
    };
    World w;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        Auth_Server_Dispose(&w.server);
        json_decref(g_VornCore.config);
        g_VornCore.config = json_pack("{s:{s:s s:s}}", "endpoints", "mail", c.endpoint, "webos", "os.example.com");
        ASSERT_EQ(Auth_Server_Initialize(&w.server, "data"), 0);
        EXPECT_STREQ(w.server.mailGateway, c.kept);
        EXPECT_STREQ(w.server.webHost, "os.example.com");
    }
    json_decref(g_VornCore.config);
    g_VornCore.config = nullptr;
}

// A signed pair is stored at once only for the peer that proved that very key;
// without a gateway no code can be mailed, so no new pair is taken.
TEST(Auth_Server_Instance, SignedUploadsAndUploadsWithoutGateway)
{
    World w;
    ASSERT_TRUE(w.Encrypt());
    at::AccountKey ann(at::kAnn, "ann@example.com"), own(at::kClient, "ops@example.com", true, true),
        newcomer("77777777-7777-9777-8777-777777777777", "new@example.com");
    ann.SignByServer();
    own.SignByServer();
    RunCases(w, {
                    {"SetKey", "01" + ann.Images(), "01f4"},  // validated, but under another id
                    {"SetKey", "01" + own.Images(), "0100"},
                    {"SetKey", "01" + newcomer.Images(), "01f6"},  // -10: the welcome code cannot be mailed
                    {"resetPassword", "01" + Str("ann@example.com"), ""},
                });
    EXPECT_TRUE(Exists(std::string("data/signed/") + at::kClient + ".private"));
    EXPECT_FALSE(Exists("data/unsigned/77777777-7777-9777-8777-777777777777.public"));
    EXPECT_FALSE(Exists(std::string("data/unsigned/") + at::kAnn + ".secret"));
}
