// A node's login hashes, password and fingerprint in its credential record,
// temporary passwords and reset codes, login challenges and the account
// mails. The credential key stays the unsalted SHA-512 of the password and
// the login hash a function of login text and that digest: clients compute
// the same hash, so a salted slow hash would break every stored record.
#include <bsd/stdlib.h>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Libs/Console.h"
#include "Libs/Encryption/Base32.h"
#include "Libs/Encryption/SHA1.h"
#include "Libs/Encryption/SHA2.h"
#include "Libs/HexBase64.h"
#include "Libs/Secret.h"
#include "Libs/SystemTime.h"
#include "services/Auth_Server_Node.h"
#include "services/Auth_Server_Nodes.h"
#include "services/SMTPClient.h"

namespace {

constexpr const char* kMasked = "******";  // what the Administrator's copy shows of a password or code

bool IsAdministrator(const Auth_Server_Node* n) { return n->m_Store && n->m_Store->administrator == n; }

bool ConstantEqual(const uint8_t* a, const uint8_t* b, size_t n)
{
    uint8_t diff = 0;
    for (size_t i = 0; i < n; i++)
        diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

// Appends text with the HTML specials escaped, so names cannot add markup.
int AppendHTML(wString* out, const char* text)
{
    for (const char* p = text ? text : ""; *p; p++) {
        const char* e = *p == '&'    ? "&amp;"
                        : *p == '<'  ? "&lt;"
                        : *p == '>'  ? "&gt;"
                        : *p == '"'  ? "&quot;"
                        : *p == '\'' ? "&#39;"
                                     : nullptr;
        if (e ? wString_Append(out, e, int(strlen(e))) : wString_Append(out, p, 1))
            return -1;
    }
    return 0;
}

// Formats a mail body: "%s" in format takes the next argument HTML-escaped.
int Body(wString* out, const char* format, std::initializer_list<const char*> args)
{
    auto arg = args.begin();
    for (const char* p = format; *p; p++) {
        if (p[0] == '%' && p[1] == 's') {
            if (arg == args.end() || AppendHTML(out, *arg++))
                return -1;
            p++;
        } else if (wString_Append(out, p, 1)) {
            return -1;
        }
    }
    return 0;
}

// A mail server and the Administrator (the sender) are there; else logs why not.
bool MailReady(const Auth_Server_Node* n)
{
    const Auth_Server_Nodes* store = n->m_Store;
    if (store && store->smtp && store->administrator)
        return true;
    wrintf("Account mail to %s not sent: %s\r\n", n->m_Mail.text,
           !store || !store->smtp ? "no mail server is set" : "no Administrator node");
    return false;
}

// The account's mail, then the Administrator's copy: 0; -1 the account's
// mail not queued; a failed copy only logs.
int SendPair(Auth_Server_Node* n, const char* subject, const wString& body, const wString& copyBody)
{
    Auth_Server_Nodes* store = n->m_Store;
    const char* from = store->administrator->m_Mail.text;
    SMTPClient_Message* mail;
    if (SMTPClient_CreateMessage(store->smtp, from, n->m_Mail.text, &mail) != 0)
        return -1;
    if (wString_Set(&mail->subject, subject) != 0 || wString_Concat(&mail->body, &body) != 0 ||
        SMTPClient_SendMessage(store->smtp, mail, nullptr) != 0) {
        SMTPClient_DisposeMessage(mail);
        return -1;
    }
    SMTPClient_Message* copy;
    if (SMTPClient_CreateMessage(store->smtp, from, from, &copy) != 0) {
        wrintf("Copy of the account mail to %s not made\r\n", n->m_Mail.text);
        return 0;
    }
    if (wString_Set(&copy->subject, subject) != 0 || wString_Concat(&copy->body, &copyBody) != 0 ||
        SMTPClient_SendMessage(store->smtp, copy, nullptr) != 0) {
        wrintf("Copy of the account mail to %s not queued\r\n", n->m_Mail.text);
        SMTPClient_DisposeMessage(copy);
    }
    return 0;
}

struct Texts {
    wString a{}, b{};
    Texts() { wString_Initialize(&a, 512), wString_Initialize(&b, 512); }
    ~Texts()
    {
        if (a.buffer)
            Secret_Wipe(a.buffer, a.capacity);
        wString_Dispose(&a);
        wString_Dispose(&b);
    }
};

}  // namespace

int Auth_Server_Node_GenerateHash(Auth_Server_Node* n)
{
    const wString& login = IsAdministrator(n) ? n->m_Name : n->m_Mail;
    const wString& login1 = IsAdministrator(n) || n->m_Mail.length == 0 ? n->m_Name : n->m_Mail;
    sha1_context sha1;
    sha1_init(&sha1);
    sha1_update(&sha1, (const uint8_t*)login1.text, login1.length);
    sha1_update(&sha1, n->m_LegacyKey, sizeof n->m_LegacyKey);
    sha1_final(&sha1, n->m_Hash1);
    Secret_Wipe(sha1);
    if (n->m_License.hasKey) {
        sha512_context sha512;
        sha512_init(&sha512);
        sha512_update(&sha512, (const uint8_t*)login.text, login.length);
        sha512_update(&sha512, n->m_License.key, sizeof n->m_License.key);
        sha512_finish(&sha512, n->m_Hash512);
        Secret_Wipe(sha512);
    } else {
        Secret_Wipe(n->m_Hash512);  // a cleared password leaves no valid login hash
    }
    return 0;
}

int Auth_Server_Node_UpdateLicense(Auth_Server_Node* n) { return Auth_Server_Node_GenerateHash(n); }

int Auth_Server_Node_SaveLicense(Auth_Server_Node* n)
{
    char path[1024];
    snprintf(path, sizeof path, "%s/%s.lic", n->m_Store ? n->m_Store->licensesFolder.text : ".",
             Auth_Server_Node_Id(n));
    int r = Auth_License_WriteToFile(&n->m_License, path);
    if (r != 0) {
        wrintf("Failed to save license file for node \"%s\". Errorcode: %i\r\n", n->m_Name.text, r);
        return -1;
    }
    return 0;
}

int Auth_Server_Node_SetLicenseData(Auth_Server_Node* n, const uint8_t* key, int keyLength, const uint8_t* fingerprint,
                                    int fingerprintLength)
{
    Auth_License next = n->m_License;
    if ((key && Auth_License_SetKey(&next, key, keyLength) != 0) ||
        (fingerprint && Auth_License_SetFingerprint(&next, fingerprint, fingerprintLength) != 0)) {
        Secret_Wipe(next);
        return -1;
    }
    Auth_License previous = n->m_License;
    n->m_License = next;
    Secret_Wipe(next);
    if (Auth_Server_Node_SaveLicense(n) != 0) {
        n->m_License = previous;  // the hashes stay those of the stored record
        Secret_Wipe(previous);
        return -2;
    }
    Secret_Wipe(previous);
    if (n->m_CredentialSource == AUTH_NODE_CREDENTIALS_LEGACY) {
        Secret_Wipe(n->m_LegacyKey);
        wString_Clear(&n->m_LegacyFingerprint);
        n->m_CredentialSource = AUTH_NODE_CREDENTIALS_RECORD;
        n->m_SaveReason = AUTH_NODE_SAVE_CHANGED;
    }
    Auth_Server_Node_GenerateHash(n);
    return 0;
}

int Auth_Server_Node_SetLicense(Auth_Server_Node* n, const Auth_License* record)
{
    if (Auth_License_Copy(&n->m_License, record) != 0)
        return -1;
    Auth_Server_Node_GenerateHash(n);
    Auth_Server_Node_SaveLicense(n);
    return 0;
}

int Auth_Server_Node_SetUserPassword(Auth_Server_Node* n, const char* password)
{
    uint8_t digest[64];
    sha512_context ctx;
    sha512_init(&ctx);
    sha512_update(&ctx, (const uint8_t*)password, strlen(password));
    sha512_finish(&ctx, digest);
    Secret_Wipe(ctx);
    int r = Auth_Server_Node_SetLicenseData(n, digest, 64, nullptr, 0);
    Secret_Wipe(digest);
    if (r != 0)
        return -1;
    n->m_SaveReason = AUTH_NODE_SAVE_PASSWORD;
    return 0;
}

int Auth_Server_Node_GenerateUserKey(Auth_Server_Node* n, char* text)
{
    // 30 random bits: the first 6 base32 characters of 4 random bytes.
    uint8_t bytes[4];
    char code[16];
    arc4random_buf(bytes, sizeof bytes);
    int r = base32_encode(bytes, sizeof bytes, code, sizeof code);
    Secret_Wipe(bytes);
    if (r < 6)
        return -1;
    memcpy(text, code, 6);
    text[6] = 0;
    Secret_Wipe(code);
    n->m_MustSetPWD = 1;
    return Auth_Server_Node_SetUserPassword(n, text);
}

int Auth_Server_Node_CheckChallenge(Auth_Server_Node* n, const char* challenge, const char* proposition)
{
    if (!challenge) {
        wrintf("challenge == NULL! Stopping challenge\r\n");
        return 1;
    }
    if (!proposition) {
        wrintf("proposition == NULL! Stopping challenge\r\n");
        return 2;
    }
    size_t length = strlen(challenge);
    if (length < AUTH_NODE_CHALLENGE_MIN) {
        wrintf("The length of challenge(%s) is smaller than %u! Stopping challenge.\r\n", challenge,
               AUTH_NODE_CHALLENGE_MIN);
        return 3;
    }
    if (strlen(proposition) != AUTH_NODE_PROPOSITION) {
        wrintf("The length of proposition(%s) is not %u! Stopping challenge.\r\n", proposition, AUTH_NODE_PROPOSITION);
        return 5;
    }
    wrintf("challenge: \"%s\"\r\n", challenge);
    // An empty key proves nothing: anyone could compute the answer.
    if (!n->m_License.hasFingerprint && n->m_LegacyFingerprint.length == 0) {
        wrintf("success: %i\r\n", 1);
        return 1;
    }
    uint8_t mac[20];
    if (n->m_License.hasFingerprint)
        VornCore_hmac_sha1(n->m_License.fingerprint, sizeof n->m_License.fingerprint, (const uint8_t*)challenge, length,
                           mac, sizeof mac);
    else
        VornCore_hmac_sha1((const uint8_t*)n->m_LegacyFingerprint.text, n->m_LegacyFingerprint.length,
                           (const uint8_t*)challenge, length, mac, sizeof mac);
    char expected[41];
    hex_toString(mac, sizeof mac, expected, sizeof expected);
    bool right = ConstantEqual((const uint8_t*)expected, (const uint8_t*)proposition, AUTH_NODE_PROPOSITION);
    Secret_Wipe(expected);
    Secret_Wipe(mac);
    // A challenge answered right once is spent: a recorded answer cannot be replayed.
    uint8_t seen[20];
    sha1_context ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, (const uint8_t*)challenge, length);
    sha1_final(&ctx, seen);
    bool replay = false;
    for (auto& answered : n->m_Answered)
        replay |= ConstantEqual(answered, seen, sizeof seen);
    int result = right && !replay ? 0 : 1;
    if (result == 0) {
        memcpy(n->m_Answered[n->m_AnsweredNext], seen, sizeof seen);
        n->m_AnsweredNext = (n->m_AnsweredNext + 1) % AUTH_NODE_REPLAY;
    }
    wrintf("success: %i\r\n", result);
    return result;
}

int Auth_Server_Node_SendUserPasswordMail(Auth_Server_Node* n, const char* creator, const char* address,
                                          const char* password, int created)
{
    if (!MailReady(n))
        return -1;
    const char* admin = n->m_Store->administrator->m_Name.text;
    const char* subject;
    Texts t;
    for (int copy = 0; copy < 2; copy++) {
        const char* secret = copy ? kMasked : password;
        wString* out = copy ? &t.b : &t.a;
        int r;
        if (created == 1 && creator) {
            subject = "An account has been created for you";
            r = Body(out,
                     "Hi %s!<br><br>%s has created an account for you.<br>Please visit <a href=\"%s\">%s</a> and login "
                     "with the following temporary credentials:<br><br>Username: %s<br>Password: %s<br><br>Warm "
                     "regards<br>%s<br>",
                     {n->m_Name.text, creator, address, address, n->m_Mail.text, secret, admin});
        } else if (created == 1) {
            subject = "Your account has been created";
            r = Body(out,
                     "Hi %s!<br><br>An account has been created for you.<br>Please visit <a href=\"%s\">%s</a> and "
                     "login with the following temporary credentials:<br><br>Username: %s<br>Password: %s<br><br>Warm "
                     "regards<br>%s<br>",
                     {n->m_Name.text, address, address, n->m_Mail.text, secret, admin});
        } else {
            subject = "Your password har been reset";
            r = Body(out,
                     "Hi %s!<br><br>Vi har nollställt ditt lösenord i Drommelsa.<br>Detta gäller både mobilappen och "
                     "webbsidan.<br><br>Address: %s<br>Namn: %s<br>Lösenord: %s<br>Pinkod: Det ni har valt tidigare "
                     "(Alternativt måste ni välja ett nytt)<br><br><br>När ni loggar in nästa gång kommer ni att bli "
                     "ombedd att byta lösenordet och eventuellt välja en ny pinkod.<br>Glöm inte att stora och små "
                     "bokstäver måste vara rätt på både ditt namn och lösenord.<br><br>Med vänliga hälsningar Vorn<br>",
                     {n->m_Name.text, address, n->m_Name.text, secret});
        }
        if (r != 0)
            return -1;
    }
    return SendPair(n, subject, t.a, t.b);
}

int Auth_Server_Node_ResetPassword(Auth_Server_Node* n, const char* creator, const char* address, int clearFingerprint)
{
    if (clearFingerprint == 1)
        Auth_License_ClearFingerprint(&n->m_License);
    char password[7];
    int r = Auth_Server_Node_GenerateUserKey(n, password);
    if (r == 0)
        r = Auth_Server_Node_SendUserPasswordMail(n, creator, address, password, 0);
    Secret_Wipe(password);
    if (r != 0)
        return r;
    uuid_Clear(&n->m_ResetCode);
    uuid_Update(&n->m_ResetCode);
    n->m_ResetTimeout = 0;
    n->m_SaveReason = AUTH_NODE_SAVE_REMAPPED;
    return 0;
}

int Auth_Server_Node_UserResetPassword(Auth_Server_Node* n)
{
    Auth_Server_Nodes* store = n->m_Store;
    if (!MailReady(n))
        return -1;
    if (store->webHost.length == 0) {
        wrintf("Reset link for %s not sent: no front-end host is set\r\n", n->m_Name.text);
        return -1;
    }
    uuid code;
    Auth_RandomUUID(&code);
    Texts t;
    const char* host = store->webHost.text;
    const char* format =
        "Hello %s!<br><br>Someone are trying to reset your password.<br>You can discard this message if it wasn't "
        "you.<br><br>Click (or copy & paste into a browser) this link to reset your password.<br><br><a "
        "href=\"https://%s?boot=VornOS.apps.load('apps/os/login')&reset=%s\">https://%s?boot=VornOS.apps.load(\"apps/"
        "os/login\")&reset=%s</a><br><br>Warm regards<br>%s<br><br>";
    const char* admin = store->administrator->m_Name.text;
    if (Body(&t.a, format, {n->m_Name.text, host, code.string, host, code.string, admin}) != 0 ||
        Body(&t.b, format, {n->m_Name.text, host, kMasked, host, kMasked, admin}) != 0)
        return -1;
    int r = SendPair(n, "Reset password for VornOS", t.a, t.b);
    if (r != 0)
        return r;
    n->m_ResetCode = code;
    n->m_ResetTimeout = SystemTimeMS(nullptr) + AUTH_NODE_RESET_MS;
    n->m_SaveReason = AUTH_NODE_SAVE_CHANGED;
    return 0;
}
