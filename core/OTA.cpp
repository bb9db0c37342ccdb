#include "core/OTA.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "core/App.h"
#include "core/StateMachineWorker.h"
#include "core/VornConfig.h"
#include "core/VornCore.h"

OTA* g_OTA;
static OTA_Fetch s_Fetch;

namespace {

int32_t Target(const json_t* config)
{
    return JSON_getInt(json_object_get(config, "firmware"), "version", (int)VORNCORE_BUILD);
}

const char* Channel()
{
    const json_t* v = json_object_get(json_object_get(g_VornCore.config, "firmware"), "channel");
    return json_is_string(v) ? json_string_value(v) : VORNCONFIG_DEFAULT_CHANNEL;
}

void Backoff(OTA* ota, uint64_t now)
{
    ota->backoff_ms = std::min(OTA_BACKOFF_MAX_MS, ota->backoff_ms ? ota->backoff_ms * 2 : OTA_CHECK_INTERVAL_MS * 2);
    ota->next_check = now + ota->backoff_ms;
}

void TaskFunc(StateMachineTask* task, uint64_t now)
{
    OTA* ota = (OTA*)task->context;
    if (now >= ota->next_check) {
        ota->next_check = now + OTA_CHECK_INTERVAL_MS;
        json_t* config = nullptr;
        if (!ota->updating && VornCore_ReadConfig(&config) == 0 && config) {
            int32_t target = Target(config);
            char url[1024];
            // 0 follows the newest build: the list decides, also after a fetch.
            bool wanted = target == 0 || (target != (int32_t)VORNCORE_BUILD && target != ota->fetched);
            if (wanted && s_Fetch && *OTA_URL(url, sizeof url, OTA_LIST_PATH, 0)) {
                wrintf("OTA_TaskFunc: Checking for firmware at %s\n", url);
                // The check in flight holds the next one back for its whole time-out.
                ota->next_check = now + OTA_LIST_TIMEOUT_MS + OTA_CHECK_INTERVAL_MS;
                if (s_Fetch(url, OTA_LIST_TIMEOUT_MS, OTA_CheckLatest, ota) != 0)
                    Backoff(ota, now);
            }
            json_decref(config);
        }
    }
    if (ota->work)
        ota->work(now);
}

// Stores build as config "firmware/version" when it differs.
void Persist(int32_t build)
{
    json_t* copy = json_deep_copy(g_VornCore.config);
    if (!copy)
        return;
    json_t* firmware = json_object_get(copy, "firmware");
    if (json_is_object(firmware)) {
        if (JSON_getInt(firmware, "version", -1) == build) {
            json_decref(copy);
            return;
        }
        json_object_set_new(firmware, "version", json_integer(build));
    } else {
        json_object_set_new(copy, "firmware", json_pack("{ s:i s:s }", "version", build, "channel", "stable"));
    }
    VornCore_WriteConfig(copy);
    json_decref(copy);
}

// A list entry's build: digits only, then ".bin"; -1 for any other name.
int32_t BuildOf(const char* name)
{
    int64_t build = 0;
    const char* p = name;
    for (; *p >= '0' && *p <= '9'; p++)
        if ((build = build * 10 + (*p - '0')) > INT32_MAX)
            return -1;
    return p != name && strcmp(p, ".bin") == 0 ? int32_t(build) : -1;
}

}  // namespace

void OTA_SetFetch(OTA_Fetch fetch) { s_Fetch = fetch; }

const char* OTA_URL(char* out, unsigned size, const char* path_format, int build)
{
    out[0] = 0;
    const char* host = VornConfig_GetEndpoint(VORNCONFIG_ENDPOINT_FIRMWARE);
    const char* channel = Channel();
    // The channel becomes part of the path: only a plain name may.
    if (!*host || !VornConfig_IsChannel(channel))
        return out;
    char path[512];
    snprintf(path, sizeof path, path_format, VORNCORE_DEVICE_TYPE_TEXT, 0, channel, build);
    snprintf(out, size, "%s%s%s", strstr(host, "://") ? "" : "https://", host, path);
    return out;
}

int OTA_Initialize()
{
    if (g_OTA)
        return 1;
    g_OTA = (OTA*)WAllocator_Calloc(sizeof(OTA));
    if (!g_OTA)
        return -1;
    vOduSession* session = nullptr;
    if (const ComValue* channel = ComValue_QuickParse("STRING(OTA)");
        channel && VornCore_SpawnSession(channel, OTA_SESSION_UUID, &session) == 0) {
        g_OTA->session = session;
        App_SetSessionHandler(session, g_OTA, OTA_JSONMessageReceived);
    }
    g_OTA->task = StateMachineWorker_CreateTask(g_OTA, TaskFunc, "OTA", nullptr);
    if (!g_OTA->task) {
        WAllocator_Free(g_OTA);
        g_OTA = nullptr;
        return -1;
    }
    return 0;
}

int OTA_Start(int32_t version)
{
    if (!g_OTA)
        return -1;
    if (int r = OTA_Stop(); r < 0) {
        wrintf("OTA_Stop failed: %i\r\n", r);
        return -2;
    }
    g_OTA->version = version;
    if (g_OTA->start) {
        char url[1024];
        int r = g_OTA->start(OTA_URL(url, sizeof url, OTA_FILE_PATH, version));
        if (r != 0) {
            wrintf("g_OTA->Start failed: %i\r\n", r);
            return -3;
        }
    }
    g_OTA->updating = 1;
    return 0;
}

int OTA_Stop()
{
    if (!g_OTA)
        return -1;
    if (!g_OTA->updating)
        return 1;
    if (g_OTA->stop) {
        if (int r = g_OTA->stop(); r != 0) {
            wrintf("g_OTA->Stop failed: %i\r\n", r);
            return -2;
        }
    }
    g_OTA->updating = 0;
    return 0;
}

int OTA_Pause()
{
    if (!g_OTA || !g_OTA->pause)
        return -1;
    if (int r = g_OTA->pause(); r != 0) {
        wrintf("g_OTA->Pause failed: %i\r\n", r);
        return -2;
    }
    return 0;
}

int OTA_Resume()
{
    if (!g_OTA || !g_OTA->resume)
        return -1;
    if (int r = g_OTA->resume(); r != 0) {
        wrintf("g_OTA->Resume failed: %i\r\n", r);
        return -2;
    }
    return 0;
}

int OTA_Status(int* progress)
{
    if (!g_OTA || !g_OTA->status)
        return -1;
    return g_OTA->status(progress);
}

void OTA_Dispose()
{
    if (!g_OTA)
        return;
    OTA_Stop();
    StateMachineWorker_DeleteTask(g_OTA->task);
    VornCore_ReleaseSession(&g_OTA->session);
    WAllocator_Free(g_OTA);
    g_OTA = nullptr;
}

void OTA_Finished(int ok)
{
    if (!g_OTA)
        return;
    g_OTA->updating = 0;
    uint64_t now = SystemMonotonicMS(nullptr);
    if (ok) {
        g_OTA->fetched = g_OTA->version;
        g_OTA->backoff_ms = 0;
        g_OTA->next_check = now + OTA_CHECK_INTERVAL_MS;
    } else {
        Backoff(g_OTA, now);
    }
}

void OTA_CheckLatest(void* user, int ok, const char* body)
{
    OTA* ota = (OTA*)user;
    uint64_t now = SystemMonotonicMS(nullptr);
    if (!ota || ota != g_OTA)
        return;
    if (!ok) {
        wrintf("OTA_CheckLatestCallback: HTTP error\r\n");
        Backoff(ota, now);
        return;
    }
    wrintf("OTA_CheckLatestCallback: %s\r\n", body);
    json_error_t error;
    json_t* list = json_loads(body, 0, &error);
    if (!list) {
        wrintf("OTA_CheckLatestCallback: Failed to parse JSON\r\n");
        Backoff(ota, now);
        return;
    }
    uint32_t target = (uint32_t)Target(g_VornCore.config), latest = 0;
    bool found = false;
    const json_t* items = json_object_get(list, "list");
    for (size_t i = 0; const json_t* item = json_array_get(items, i); i++) {
        const json_t* name = json_object_get(item, "name");
        if (int32_t build = json_is_string(name) ? BuildOf(json_string_value(name)) : -1; build >= 0) {
            found |= uint32_t(build) == target;
            latest = std::max(latest, uint32_t(build));
        }
    }
    json_decref(list);
    wrintf("OTA_CheckLatestCallback: latest: %u, target: %u (found: %s)\r\n", latest, target, found ? "true" : "false");
    ota->next_check = now + OTA_CHECK_INTERVAL_MS;
    if (target != 0) {
        if (!found) {
            wrintf("OTA_CheckLatestCallback: Target firmware version %u not found on server.\r\n", target);
            Backoff(ota, now);
        } else if (target == VORNCORE_BUILD) {
            wrintf("OTA_CheckLatestCallback: Target firmware version %u already installed.\r\n", target);
        } else {
            ota->backoff_ms = 0;
            OTA_Start((int32_t)target);
        }
    } else if (latest <= VORNCORE_BUILD || int32_t(latest) == ota->fetched) {
        // The newest build already fetched waits to be installed: nothing new.
        wrintf("OTA_CheckLatestCallback: No new firmware available.\r\n");
        Backoff(ota, now);
    } else {
        wrintf("OTA_CheckLatestCallback: New firmware version available: %u\r\n", latest);
        ota->backoff_ms = 0;
        OTA_Start((int32_t)latest);
    }
}

int OTA_JSONMessageReceived(void* user, ComMessage* message, json_t* parameters, json_t** reply, uint64_t now_ms)
{
    *reply = nullptr;
    if (!message || (!message->cryptography.RSA_Decrypted && !message->cryptography.AES_Decrypted)) {
        ComMessage_Print("OTA_JSONMessageReceived: Message not decrypted!", message);
        return -1;
    }
    if (message->method.type != ComValue_Type_STRING)
        return -1;
    const char* command = message->method.value.text;
    const char* text = nullptr;
    int code;
    if (strcmp(command, "start") == 0) {
        int version = JSON_getInt(parameters, "version", -1);
        if (version < 0) {
            text = "Invalid version";
            code = -1;
        } else if (version == (int)VORNCORE_BUILD) {
            text = "Version is already installed";
            code = -1;
        } else if ((code = OTA_Start(version)) != 0) {
            text = "OTA_Start failed";
        } else {
            Persist(version);
        }
    } else if (strcmp(command, "stop") == 0) {
        if ((code = OTA_Stop()) != 0)
            text = "OTA_Stop failed";
        else
            Persist((int32_t)VORNCORE_BUILD);
    } else if (strcmp(command, "pause") == 0) {
        if ((code = OTA_Pause()) != 0)
            text = "OTA_Pause failed";
    } else if (strcmp(command, "resume") == 0) {
        if ((code = OTA_Resume()) != 0)
            text = "OTA_Resume failed";
    } else if (strcmp(command, "status") == 0) {
        int progress = 0;
        int state = OTA_Status(&progress);
        *reply =
            json_pack("{s:i s:i s:i}", "state", state, "progress", progress, "version", g_OTA ? g_OTA->version : 0);
        return 0;
    } else {
        text = "Unknown method";
        code = -1;
    }
    // The front end reads this text also on success, where it has always said so.
    *reply = json_string(text ? text : "Unknown error");
    return code;
}
