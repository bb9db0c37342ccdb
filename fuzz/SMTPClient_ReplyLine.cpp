// Feeds arbitrary reply lines to the SMTP conversation, from any state, with
// two mails queued and no connection (commands go nowhere), and checks that
// the state stays one of its own, the mail count matches the queue and each
// mail is ended at most once.
// Input: the starting state (first byte, modulo 12), then lines cut at LF.
#include <cstdint>
#include <cstdlib>

#include "services/SMTPClient.h"

namespace {

int s_Ended;

void Ended(SMTPClient*, SMTPClient_Message*, int status, void*)
{
    if (status != 0 && status != 1)
        abort();
    s_Ended++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    SMTPClient* c;
    if (SMTPClient_Initialize("127.0.0.1", -1, 25, "user", -1, "password", -1, &c) != 0)
        return 0;
    s_Ended = 0;
    for (int i = 0; i < 2; i++) {
        SMTPClient_Message* m;
        if (SMTPClient_CreateMessage(c, "a@example.com", "b@example.com", &m) != 0)
            abort();
        m->callback = Ended;
        Queue_Enqueue(&c->queue, m);
        c->queued++;
    }
    c->state = data[0] % 12;
    const char* p = (const char*)data + 1;
    const char* end = (const char*)data + size;
    while (p < end) {
        const char* stop = p;
        while (stop < end && *stop != '\n')
            stop++;
        SMTPClient_ReplyLine(c, p, int(stop - p));
        if (c->state < SMTPCLIENT_IDLE || c->state > SMTPCLIENT_QUIT)
            abort();
        p = stop + 1;
    }
    uint32_t left = 0;
    for (QueueNode* n = c->queue.head; n; n = n->next)
        left++;
    if (left != c->queued || s_Ended + left != 2)
        abort();
    SMTPClient_Dispose(c);
    return 0;
}
