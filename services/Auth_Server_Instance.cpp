// An instance's life on its sub-session, the request table and the requests
// that only look up or relay; the key requests are in Auth_Server_InstanceKeys.cpp.
#include "services/Auth_Server_Instance.h"

#include <cstring>
#include <jansson.h>
#include <string>

#include "Libs/Buffer.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "com/vOduSession.h"
#include "services/Auth_Server.h"

namespace {

constexpr size_t kRecipientMax = 510;

// Reads [1][16-byte id]: true with id; false when either is missing or the version is not 1.
bool ReadId(Buffer* body, uint8_t id[16])
{
    uint8_t version = 0;
    return Buffer_ReadUInt8(body, &version) == 0 && version == 1 && Buffer_ReadBuffer(body, id, 16) == 16;
}

// Reads [1][text]: true with text.
bool ReadText(Buffer* body, char** text)
{
    uint8_t version = 0;
    return Buffer_ReadUInt8(body, &version) == 0 && version == 1 && Buffer_ReadString(body, text) == 0;
}

// Answers [1][0] to a handled request: 0, or the error reply -9 (not made) or -10 (not queued).
int AnswerDone(vOduSession* s, ComMessage* m)
{
    ComMessage* reply = nullptr;
    if (Auth_Server_CreateReply(s, m, &reply) != 0) {
        Auth_Server_Refuse(s, m, -9);
        return -9;
    }
    Buffer_AddInt8(&reply->buffer, 0);
    if (Auth_Server_SendReply(s, reply) != 0) {
        Auth_Server_Refuse(s, m, -10);
        return -10;
    }
    return 0;
}

// "SendMail" [1][recipient][subject][body] and "SendNotification" [1][16-byte id][subject][body].
// Only a peer that proved its key may mail: the gateway is no open relay.
int Relay(Auth_Server_Instance* in, ComMessage* m, bool notification)
{
    vOduSession* s = in->session;
    Buffer* b = &m->buffer;
    uint8_t version = 0;
    if (Buffer_ReadUInt8(b, &version) != 0)
        return Auth_Server_Refuse(s, m, -3), -3;
    if (version != 1)
        return Auth_Server_Refuse(s, m, -4), -4;
    if (!s->m_RemoteValidated) {
        wrintf("%s: refused, the peer is not validated\r\n", notification ? "SendNotification" : "SendMail");
        return Auth_Server_Refuse(s, m, -11), -11;
    }
    char *to = nullptr, *subject = nullptr, *body = nullptr;
    uint8_t id[16];
    char mail[513];
    if (notification) {
        if (Buffer_ReadBuffer(b, id, 16) != 16)
            return Auth_Server_Refuse(s, m, -5), -5;
    } else if (Buffer_ReadString(b, &to) != 0) {
        return Auth_Server_Refuse(s, m, -5), -5;
    } else if (strlen(to) > kRecipientMax) {
        return Auth_Server_Refuse(s, m, -6), -6;
    }
    if (Buffer_ReadString(b, &subject) != 0)
        return Auth_Server_Refuse(s, m, -6), -6;
    if (Buffer_ReadString(b, &body) != 0)
        return Auth_Server_Refuse(s, m, -7), -7;
    if (notification) {
        if (Auth_Server_IDtoMail(in->server, id, mail, sizeof mail) != 0)
            return Auth_Server_Refuse(s, m, -8), -8;
        to = mail;
        char text[37];
        uuid_ToString(id, text);
        wrintf("SendNotification to %s (%s): Title: \"%s\", Message: \"%s\"\r\n", text, to, subject, body);
    } else {
        wrintf("SendMail to %s: Title: \"%s\", Message: \"%s\"\r\n", to, subject, body);
    }
    if (Auth_Server_Instance_PostMail(in->server, to, subject, body, true) != 0)
        return 0;  // not handed to the gateway: no reply
    return AnswerDone(s, m);
}

int ItoM(Auth_Server_Instance* in, ComMessage* m)
{
    uint8_t id[16];
    if (!ReadId(&m->buffer, id))
        return 0;
    char text[37], mail[1025];
    uuid_ToString(id, text);
    wrintf("IDtoMail: \"%s\"\r\n", text);
    int r = Auth_Server_IDtoMail(in->server, id, mail, sizeof mail);
    if (r == 0)
        wrintf("ID: %s\r\n", mail);
    else
        wrintf("Auth_Server_IDtoMail: %i\r\n", r);
    ComMessage* reply = nullptr;
    if (Auth_Server_CreateReply(in->session, m, &reply) != 0)
        return 0;
    Buffer_AddInt8(&reply->buffer, int8_t(r));
    if (r == 0)
        Buffer_AddString(&reply->buffer, mail);
    if (Auth_Server_SendReply(in->session, reply) != 0)
        return Auth_Server_Refuse(in->session, m, -9), -9;
    return 0;
}

int RequestID(Auth_Server_Instance* in, ComMessage* m)
{
    char* mail = nullptr;
    if (!ReadText(&m->buffer, &mail))
        return 0;
    if (Auth_Server_MailToID(in->server, mail, nullptr, AUTH_MAIL_ANY) == 0)
        return Auth_Server_Refuse(in->session, m, -1), -1;
    uint8_t id[16];
    Auth_Server_GenerateID(id);
    wrintf("Auth_Server_ValidateID: %i\r\n", Auth_Server_ValidateID(id));
    ComMessage* reply = nullptr;
    if (Auth_Server_CreateReply(in->session, m, &reply) != 0)
        return 0;
    Buffer_AddInt8(&reply->buffer, 0);
    Buffer_AddBuffer(&reply->buffer, id, 16);
    return Auth_Server_SendReply(in->session, reply);
}

int ValidateCode(Auth_Server_Instance* in, ComMessage* m)
{
    uint8_t id[16];
    char* code = nullptr;
    if (!ReadId(&m->buffer, id) || Buffer_ReadString(&m->buffer, &code) != 0)
        return 0;
    char text[37];
    uuid_ToString(id, text);
    wrintf("val_code: validating the key of %s\r\n", text);
    int r = Auth_Server_Instance_ValidateSecret(in, id, code);
    Auth_Server_Refuse(in->session, m, int8_t(r));
    return r;
}

int ResetPassword(Auth_Server_Instance* in, ComMessage* m)
{
    char* mail = nullptr;
    if (!ReadText(&m->buffer, &mail))
        return 0;
    uint8_t id[16];
    if (Auth_Server_MailToID(in->server, mail, id, AUTH_MAIL_ANY) != 0)
        return Auth_Server_Refuse(in->session, m, -1), -1;
    char text[37];
    uuid_ToString(id, text);
    wrintf("resetPassword(%s): %s\r\n", mail, text);
    if (int r = Auth_Server_Instance_GenerateSecret(in, id, mail, 1); r != 0) {
        wrintf("Auth_Server_Instance_GenerateSecret: %i\r\n", r);
        return 0;
    }
    return AnswerDone(in->session, m);
}

int SearchKey(Auth_Server_Instance* in, ComMessage* m)
{
    return Auth_Server_SearchKeyRequest(in->server, in->session, m, in->session);
}

int MailToID(Auth_Server_Instance* in, ComMessage* m)
{
    return Auth_Server_MailToIDRequest(in->server, in->session, m, in->session);
}

int SendMail(Auth_Server_Instance* in, ComMessage* m) { return Relay(in, m, false); }
int SendNotification(Auth_Server_Instance* in, ComMessage* m) { return Relay(in, m, true); }

}  // namespace

// In Auth_Server_InstanceKeys.cpp.
int Auth_Server_Instance_GetKeyRequest(Auth_Server_Instance* instance, ComMessage* message);
int Auth_Server_Instance_SetKeyRequest(Auth_Server_Instance* instance, ComMessage* message);

namespace {

constexpr struct {
    const char* method;
    int (*handle)(Auth_Server_Instance*, ComMessage*);
} kRequests[] = {
    {"SendMail", SendMail},
    {"SendNotification", SendNotification},
    {"GetKey", Auth_Server_Instance_GetKeyRequest},
    {"SetKey", Auth_Server_Instance_SetKeyRequest},
    {"mtoi", MailToID},
    {"itom", ItoM},
    {"SearchKey", SearchKey},
    {"req_id", RequestID},
    {"val_code", ValidateCode},
    {"resetPassword", ResetPassword},
};

// The message's kind and header, never its body: requests here came encrypted.
void Print(const ComMessage* m)
{
    wrintf("Auth_Server_Instance_MessageReceived: type %u, method %s\r\n", unsigned(m->type),
           ComValue_ToString(&m->method));
}

}  // namespace

int Auth_Server_Instance_InitializePtr(Auth_Server* server, vOduSession* session, Auth_Server_Instance** out)
{
    return HeapRecord_InitializePtr(out, Auth_Server_Instance_Initialize, server, session);
}

int Auth_Server_Instance_Initialize(Auth_Server_Instance* instance, Auth_Server* server, vOduSession* session)
{
    wrintf("Auth_Server_Instance_Initialize: %p\r\n", static_cast<void*>(instance));
    instance->server = server;
    instance->session = session;
    instance->hook = session ? EventHooks_Hook(&session->events, instance, Auth_Server_Instance_SessionEvent) : nullptr;
    if (!instance->hook)
        return -2;
    ComMessage_FuncOut_Set(&session->funcOut, instance, nullptr, Auth_Server_Instance_MessageReceived,
                           Auth_Server_Instance_JSONMessageReceived);
    return 0;
}

int Auth_Server_Instance_SessionEvent(EventHooks*, uint32_t event, EventHook* hook, void*)
{
    auto* instance = static_cast<Auth_Server_Instance*>(hook->user);
    constexpr uint32_t names = sizeof vOduSession_Event_PRI / sizeof vOduSession_Event_PRI[0];
    wrintf("Auth_Server_Instance_SessionEvent: %s\r\n", event < names ? vOduSession_Event_PRI[event] : "UNKNOWN");
    if (event == vOduSession_Event_Disposed) {
        instance->session = nullptr;  // the session frees its hooks itself
        instance->hook = nullptr;
    }
    return 0;
}

int Auth_Server_Instance_Work(Auth_Server_Instance* instance) { return instance->session ? 0 : 1; }

void Auth_Server_Instance_Dispose(Auth_Server_Instance* instance)
{
    wrintf("Auth_Server_Instance_Dispose: %p\r\n", static_cast<void*>(instance));
    if (instance->session) {
        if (instance->hook)
            EventHooks_Unhook(&instance->session->events, instance->hook);
        ComMessage_FuncOut_Clear(&instance->session->funcOut);
    }
    instance->session = nullptr;
    instance->hook = nullptr;
}

void Auth_Server_Instance_DisposePtr(Auth_Server_Instance** instance)
{
    HeapRecord_DisposePtr(instance, Auth_Server_Instance_Dispose);
}

int Auth_Server_Instance_JSONMessageReceived(void*, ComMessage*, json_t*, json_t**, uint64_t) { return 0; }

int Auth_Server_Instance_MessageReceived(void* user, ComMessage* m, uint64_t)
{
    auto* instance = static_cast<Auth_Server_Instance*>(user);
    if (!instance->session)
        return 0;
    // The sub-session also takes what reaches its function in the clear; only what its key
    // decrypted speaks for the peer that set it up.
    if (!m->cryptography.AES_Decrypted) {
        wrintf("Auth_Server_Instance_MessageReceived: a message in the clear is ignored\r\n");
        return 0;
    }
    if (m->method.type != ComValue_Type_STRING) {
        Print(m);
        Auth_Server_Refuse(instance->session, m, -2);
        return -2;
    }
    for (const auto& request : kRequests)
        if (strcmp(m->method.value.text, request.method) == 0)
            return request.handle(instance, m);
    Print(m);
    return 0;
}
