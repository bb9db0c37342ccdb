#include <cstring>
#include <string>

#include "Libs/Console.h"
#include "Libs/Encryption/ComPrivateKey.h"
#include "Libs/Encryption/ComPublicKey.h"
#include "Libs/Folder.h"
#include "Libs/WAllocator.h"
#include "core/StateMachineWorker.h"
#include "services/Auth_Server.h"

namespace {

void Task(StateMachineTask*, uint64_t) {}  // instances of client sessions are stepped here

// The folders and the server's own pair: 0 or Auth_Server_Initialize's code.
int Prepare(Auth_Server* s, const char* root)
{
    size_t length = strlen(root);
    s->root = (char*)WAllocator_Alloc(uint32_t(length + 1));
    if (!s->root)
        return -6;
    memcpy(s->root, root, length + 1);
    std::string base = root;
    int code = -6;
    for (const std::string& folder : {base, base + "/signed", base + "/unsigned", base + "/nodes"}) {
        if (Folder_Create(folder.c_str()) < 0)
            return code;
        code--;
    }
    if (ComPrivateKey_InitializePtr(AUTH_SERVER_KEY_ID, &s->privateKey) != 1)
        return -12;
    if (ComPublicKey_InitializePtr(AUTH_SERVER_KEY_ID, &s->publicKey) != 1)
        return -13;
    ComPublicKey* k = s->publicKey;
    if (!k->isSigned || !k->isVerified || !k->isSelfSigned) {
        wrintf("Auth_Server: the server's public key is not a self-signed root key\r\n");
        return -12;
    }
    s->task = StateMachineWorker_CreateTask(s, Task, "Auth_Server", "");
    return s->task ? 0 : -6;
}

}  // namespace

int Auth_Server_Initialize(Auth_Server* server, const char* root)
{
    memset(server, 0, sizeof *server);
    int r = Prepare(server, root ? root : "");
    if (r != 0) {
        Auth_Server_Dispose(server);
        return r;
    }
    Auth_Server_Nodes_Initialize(&server->nodes, "data/nodes", nullptr, nullptr);  // the server runs without mails too
    return 0;
}

int Auth_Server_InitializePtr(const char* root, Auth_Server** out)
{
    auto* server = (Auth_Server*)WAllocator_Alloc(sizeof(Auth_Server));
    if (!server)
        return -1;
    if (int r = Auth_Server_Initialize(server, root); r != 0) {
        WAllocator_Free(server);
        return r;
    }
    *out = server;
    return 0;
}

void Auth_Server_Dispose(Auth_Server* server)
{
    Auth_Server_Nodes_Dispose(&server->nodes);
    if (server->task)
        StateMachineWorker_DeleteTask(server->task);
    ComPrivateKey_DisposePtr(&server->privateKey);
    ComPublicKey_DisposePtr(&server->publicKey);
    WAllocator_Free(server->root);
    memset(server, 0, sizeof *server);
}

void Auth_Server_DisposePtr(Auth_Server** server)
{
    if (!server || !*server)
        return;
    wrintf("Auth_Server_DisposePtr(%p)\r\n", (void*)*server);
    Auth_Server_Dispose(*server);
    WAllocator_Free(*server);
    *server = nullptr;
}
