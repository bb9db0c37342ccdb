// "req" replies of any bytes through the client's reply handler, to a queued
// record, then the upload URL built from whatever URL it took. Nothing may
// crash; a reply either leaves the record "Failed" or takes a URL of at most
// 1023 characters with whole keys.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Libs/Buffer.h"
#include "core/StateMachineWorker.h"
#include "services/fishClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    static const bool started = [] {
        StateMachineWorker_Initialize();
        return fishClient_Initialize() == 0;
    }();
    fishClientFile* file = nullptr;
    if (!started || fishClient_OpenFile(nullptr, &file) != 0)
        return 0;
    ComMessage reply;
    ComMessage_Clear(&reply);
    uint8_t storage[4096];
    Buffer_Set(&reply.buffer, storage, sizeof storage);
    Buffer_AddBuffer(&reply.buffer, data, uint32_t(size));
    reply.type = ComMessage_Type_Response;
    file->state = fishClientFile_State_SendRequested;
    fishClientFile_req_callback(file, ComMessage_Event_RESPONSE, nullptr, &reply, 0);
    const int state = fishClientFile_GetState(file);
    if (state != fishClientFile_State_Failed && state != fishClientFile_State_SendNotNeeded &&
        state != fishClientFile_State_SendAccepted)
        abort();
    if (state != fishClientFile_State_Failed) {
        if (file->url.length > FISHCLIENT_MAX_URL)
            abort();
        char target[2048];
        fishClientFile_UploadURL(file->url.text, file->writeKey, 0, target, sizeof target);
        fishClientFile_UploadURL(file->url.text, file->writeKey, 1, target, sizeof target);
        fishClientFile_GetURL(file, 0);
    }
    fishClientFile* record = file;
    fishClient_CloseFile(&file);
    fishClientFile_DisposePtr(&record);  // the queue stays empty for the next input
    return 0;
}
