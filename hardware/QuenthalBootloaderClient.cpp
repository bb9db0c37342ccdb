#include "hardware/QuenthalBootloaderClient.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Libs/ByteOrder.h"
#include "Libs/CString.h"
#include "Libs/Console.h"
#include "Libs/HexBase64.h"
#include "Libs/JSON/JSON.h"
#include "Libs/MD5.h"

namespace {

// A cursor over the file bytes: every read fails once the data ends.
struct Cursor {
    const uint8_t* data;
    uint32_t size, at;
    bool ok = true;

    template <typename T>
    T Number()
    {
        if (!ok || size - at < sizeof(T)) {
            ok = false;
            return 0;
        }
        T v = ByteOrder_Load<T>(data + at);
        at += sizeof(T);
        return v;
    }
    const char* Text()
    {
        const void* end = ok ? memchr(data + at, 0, size - at) : nullptr;
        if (!end) {
            ok = false;
            return nullptr;
        }
        const char* t = reinterpret_cast<const char*>(data + at);
        at = static_cast<uint32_t>(static_cast<const uint8_t*>(end) - data) + 1;
        return t;
    }
};

const char* Channel(const QuenthalBootloader_HWInfo* info, bool local)
{
    return info->hwBeta ? "beta" : local ? "stable" : "production";
}

int Fits(int n, int size) { return n < 0 || n >= size ? -2 : n; }

}  // namespace

void QuenthalBootloader_HWInfo_Clear(QuenthalBootloader_HWInfo* info) { memset(info, 0, sizeof *info); }

void QuenthalBootloader_HWInfo_Print(const QuenthalBootloader_HWInfo* info)
{
    wrintf("-----------QuenthalBootloader_HWInfo_HWInfo-----------\r\n");
    wrintf("mode: %s\r\n", info->mode == QUENTHAL_MODE_FIRMWARE ? "Firmware" : "Bootloader");
    wrintf("modelID: %u\r\n", info->modelID);
    wrintf("modelName: \"%s\"\r\n", info->modelName);
    wrintf("hwVersion: %u\r\n", info->hwVersion);
    wrintf("hwBeta: %s\r\n", info->hwBeta ? "True" : "False");
    wrintf("fwVersion: %u\r\n", info->fwVersion);
    wrintf("fwTarget: %u\r\n", info->fwTarget);
    wrintf("fwRelease: %s\r\n", info->fwRelease);
    wrintf("---------------------------------------\r\n");
}

int QuenthalBootloader_HWInfo_ReadHeartbeat(QuenthalBootloader_HWInfo* info, Buffer* body)
{
    QuenthalBootloader_HWInfo next = *info;
    uint8_t kind = 0, beta = 0;
    if (Buffer_ReadUInt8(body, &kind) != 0 || kind != 1 || Buffer_ReadUInt8(body, &next.mode) != 0 ||
        Buffer_ReadUInt8(body, &next.modelID) != 0 ||
        Buffer_ReadStringBuffer(body, next.modelName, sizeof next.modelName) != 0 ||
        Buffer_ReadUInt8(body, &next.hwVersion) != 0 || Buffer_ReadUInt8(body, &beta) != 0 ||
        Buffer_ReadUInt32(body, &next.fwVersion) != 0)
        return 1;
    if (next.mode > 3)
        next.mode = 0;
    next.hwBeta = beta == 1;
    if (next.mode == QUENTHAL_MODE_FIRMWARE) {
        if (Buffer_ReadUInt32(body, &next.fwTarget) != 0 ||
            Buffer_ReadStringBuffer(body, next.fwRelease, sizeof next.fwRelease) != 0)
            return 1;
    } else {
        strcpy(next.fwRelease, "stable");
    }
    *info = next;
    return 0;
}

bool QuenthalBootloader_SafeName(const char* text)
{
    if (!text || !*text || *text == '.')
        return false;
    for (const char* p = text; *p; p++)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '_' && *p != '-')
            return false;
    return true;
}

int QuenthalBootloaderClient_ParseFile(const uint8_t* file, uint32_t size, const QuenthalBootloader_HWInfo* info,
                                       QuenthalBootloader_OFW* out)
{
    Cursor c{file, size, 16};
    if (size < 20) {
        wrintf("Failed to read data from update file!");
        return -1;
    }
    hex_printf2("md5Hash", file, 16);
    QuenthalBootloader_OFW h{};
    h.hashedSize = c.Number<uint32_t>();
    wrintf("Hashed file size: %u", h.hashedSize);
    // The digest is the file's only check: it must cover every byte after it.
    if (h.hashedSize != size - 20) {
        wrintf("QuenthalBootloaderClient: Hash error!");
        return -3;
    }
    uint8_t digest[16];
    MD5_Context md5;
    MD5_Init(&md5);
    MD5_Update(&md5, file + 20, h.hashedSize);
    MD5_Final(digest, &md5);
    if (memcmp(digest, file, 16) != 0) {
        wrintf("QuenthalBootloaderClient: Hash error!");
        return -2;
    }
    h.compileTime = c.Number<uint32_t>();
    h.release = c.Text();
    h.modelName = c.Text();
    h.swName = c.Text();
    h.modelID = c.Number<uint8_t>();
    h.fwVersion = c.Number<uint32_t>();
    h.build = c.Text();
    h.recordCount = c.Number<uint32_t>();
    h.recordsOffset = c.at;
    if (!c.ok || size - c.at < 10 || h.fwVersion == 0 || h.recordCount == 0) {
        wrintf("Failed to read data from update file!");
        return -1;
    }
    wrintf("compileTime: %u, release: %s, modelName: %s, swName: %s, modelID: %u, fwVersion: %u, build: %s, "
           "FirmwareLineCount: %u, ",
           h.compileTime, h.release, h.modelName, h.swName, h.modelID, h.fwVersion, h.build, h.recordCount);
    Cursor tail{file, size, size - 10};
    h.startAddress = tail.Number<uint32_t>();
    h.length = tail.Number<uint32_t>();
    h.crc = tail.Number<uint16_t>();
    wrintf("Checking firmware info...\r\n");
    if (strcmp(h.release, info->fwRelease) != 0) {
        wrintf("Release mismatch! %s != %s", h.release, info->fwRelease);
        return -4;
    }
    wrintf("Release: %s OK", h.release);
    if (strcmp(h.modelName, info->modelName) != 0) {
        wrintf("Model name mismatch! %s != %s", h.modelName, info->modelName);
        return -5;
    }
    wrintf("Model name: %s OK", h.modelName);
    // modelID may be 0: the bootloader reports 0.
    if (h.modelID != info->modelID) {
        wrintf("Model ID mismatch! %u != %u", h.modelID, info->modelID);
        return -6;
    }
    wrintf("Model ID: %u OK", h.modelID);
    const char* want = info->hwBeta ? "beta" : "production";
    if (strcmp(h.build, want) != 0) {
        wrintf("Build mismatch! %s != %s", h.build, want);
        return -7;
    }
    wrintf("Build: %s OK", h.build);
    if (out)
        *out = h;
    return 0;
}

int QuenthalBootloaderClient_SelectLatest(const char* json, uint32_t* latest)
{
    json_t* doc = json ? jansson_loads(json, 0, nullptr) : nullptr;
    if (!doc)
        return -1;
    json_t* list = json_object_get(doc, "list");
    if (!json_is_array(list)) {
        json_decref(doc);
        return -2;
    }
    uint32_t best = 0;
    size_t i;
    json_t* item;
    json_array_foreach(list, i, item)
    {
        const char* name = json_string_value(json_object_get(item, "name"));
        if (!name || strlen(name) < 4 || json_is_true(json_object_get(item, "dir")))
            continue;
        unsigned n = 0;
        char rest[8] = "";
        if (sscanf(name, "%u%7s", &n, rest) == 2 && strcmp(rest, ".ofw") == 0 &&
            isdigit(static_cast<unsigned char>(*name)) && n > best)
            best = n;
    }
    json_decref(doc);
    if (best == 0)
        return 1;
    *latest = best;
    return 0;
}

int QuenthalBootloaderClient_GetURL(const char* base, const QuenthalBootloader_HWInfo* info, uint32_t version,
                                    char* out, int size)
{
    if (!QuenthalBootloader_SafeName(info->modelName) || !QuenthalBootloader_SafeName(info->fwRelease))
        return -1;
    int n = version == 0 ? snprintf(out, size, "%s/%s/v%u/%s/%s/?json=true", base, info->modelName, info->modelID,
                                    Channel(info, false), info->fwRelease)
                         : snprintf(out, size, "%s/%s/v%u/%s/%s/%u.ofw", base, info->modelName, info->modelID,
                                    Channel(info, false), info->fwRelease, version);
    return Fits(n, size);
}

int QuenthalBootloaderClient_GetOWFPath(const char* folder, const QuenthalBootloader_HWInfo* info, uint32_t version,
                                        char* out, int size)
{
    if (!QuenthalBootloader_SafeName(info->modelName) || !QuenthalBootloader_SafeName(info->fwRelease))
        return -1;
    return Fits(snprintf(out, size, "%s/%s_v%u_%s_%s_%u.ofw", folder, info->modelName, info->modelID,
                         Channel(info, true), info->fwRelease, version),
                size);
}

// ---- State machine

#include "Libs/ComMessage.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "net/SimpleHTTPClient.h"

uint64_t g_QuenthalBootloaderClient_ListHoldMS = 3600000;

// One per HTTP request: the callback reaches the client only while it lives.
struct QuenthalBootloaderClient_Ticket {
    QuenthalBootloaderClient* client;
};

namespace {

constexpr uint64_t kStepMS = 15000;
constexpr uint64_t kResendMS = 500;
constexpr uint64_t kHttpTimeoutMS = 5000;
constexpr uint32_t kMaxTries = 4;

using Client = QuenthalBootloaderClient;

void Fail(Client* c, uint32_t code)
{
    c->errorCode = code;
    c->state = QBC_ERROR;
}

int LocalPath(Client* c, char* out, int size)
{
    return QuenthalBootloaderClient_GetOWFPath(c->folder, c->info, c->targetVersion, out, size);
}

QuenthalBootloaderClient_Ticket* NewTicket(Client* c)
{
    auto* t = static_cast<QuenthalBootloaderClient_Ticket*>(WAllocator_Alloc(sizeof(QuenthalBootloaderClient_Ticket)));
    if (t)
        t->client = c;
    return t;
}

// The client a callback belongs to, NULL when it is gone; the ticket is spent.
Client* Redeem(void* user)
{
    auto* t = static_cast<QuenthalBootloaderClient_Ticket*>(user);
    Client* c = t->client;
    if (c)
        c->ticket = nullptr;
    WAllocator_Free(t);
    return c;
}

void ListCallback(void* user, int event, SimpleHTTPClient* http)
{
    Client* c = Redeem(user);
    if (!c || event > 1)
        return;
    if (event == SimpleHTTPClient_Event_Error) {
        wrintf("Updater_GetLatest_Callback: SimpleHTTPClient_Event_Error\r\n");
        c->state = QBC_ERROR;
        return;
    }
    uint32_t latest = 0;
    int r = QuenthalBootloaderClient_SelectLatest(SimpleHTTPClient_GetResponse(http), &latest);
    if (r == -1) {
        wrintf("QuenthalBootloaderClient_GetLatest_Callback: Failed to parse JSON response.\r\n");
        c->state = QBC_ERROR;
    } else if (r == -2) {
        Fail(c, 6);
    } else if (r == 1) {
        wrintf("Failed to fetch latest firmware! Didnt find an update greater than zero.");
        c->listHeldUntil = SystemMonotonicMS(nullptr) + g_QuenthalBootloaderClient_ListHoldMS;
        c->state = QBC_Idle;
    } else {
        c->targetVersion = latest;
        wrintf("Latest Firmware: %u", latest);
        bool install = c->info->mode == QUENTHAL_MODE_BOOTLOADER ||
                       (c->info->fwTarget == QUENTHAL_TARGET_NEWEST && c->info->fwVersion != latest);
        if (!install)  // nothing to do while the board runs this firmware: ask again later
            c->listHeldUntil = SystemMonotonicMS(nullptr) + g_QuenthalBootloaderClient_ListHoldMS;
        c->state = install ? QBC_Parse : QBC_Idle;
    }
}

void DownloadCallback(void* user, int event, SimpleHTTPClient*)
{
    Client* c = Redeem(user);
    if (!c || event > 1)
        return;
    if (event == SimpleHTTPClient_Event_Done) {
        wrintf("\r\nFirmware downloaded!\r\n");
        c->state = QBC_Parse;
    } else {
        wrintf("QuenthalBootloaderClient_DownloadFirmware_Callback: SimpleHTTPClient_Event_Error\r\n");
        c->state = QBC_ERROR;
    }
}

// Starts an HTTP request whose answer reaches the client through a ticket.
void Request(Client* c, SimpleHTTPClient_Request& r, SimpleHTTPClient_Callback callback,
             int (*start)(const SimpleHTTPClient_Request*), const char* step, QuenthalBootloaderClient_State waiting)
{
    r.user = c->ticket = NewTicket(c);
    r.callback = callback;
    r.timeout = kHttpTimeoutMS;
    int started = r.user ? start(&r) : -1;
    if (started != 0) {
        WAllocator_Free(c->ticket);
        c->ticket = nullptr;
        wrintf("%s: SimpleHTTPClient_GET failed: %i\r\n", step, started);
        c->state = QBC_ERROR;
        return;
    }
    c->state = waiting;
}

void GetLatest(Client* c, uint64_t now)
{
    if (c->info->fwTarget == QUENTHAL_TARGET_NO_UPDATES) {
        wrintf("Firmware update disabled.\r\n");
        c->state = QBC_Idle;
        return;
    }
    if (!c->info->modelName[0]) {
        wrintf("Cannot update firmware! No model name set!\r\n");
        c->state = QBC_Idle;
        return;
    }
    SimpleHTTPClient_Request r{};
    if (QuenthalBootloaderClient_GetURL(c->baseUrl, c->info, 0, r.url, sizeof r.url) < 0) {
        wrintf("Cannot update firmware! Model name or release is not a plain name.\r\n");
        c->state = QBC_Idle;
        return;
    }
    wrintf("Downloading firmware list from: %s\r\n", r.url);
    Request(c, r, ListCallback, SimpleHTTPClient_GET, "QuenthalBootloaderClient_GetLatest", QBC_GettingLatest);
}

void Download(Client* c)
{
    SimpleHTTPClient_Request r{};
    if (c->targetVersion == 0) {
        wrintf("Cannot update firmware! Unknown target version!\r\n");
        Fail(c, 17);
        return;
    }
    if (QuenthalBootloaderClient_GetURL(c->baseUrl, c->info, c->targetVersion, r.url, sizeof r.url) < 0 ||
        LocalPath(c, r.destination, sizeof r.destination) < 0) {
        c->state = QBC_ERROR;
        return;
    }
    // The download replaces the file only once complete; the old one goes first.
    File_Remove(r.destination);
    Request(c, r, DownloadCallback, SimpleHTTPClient_DOWNLOAD, "QuenthalBootloaderClient_DownloadFirmware",
            QBC_DownloadingFirmware);
}

void Parse(Client* c)
{
    char path[1024];
    if (LocalPath(c, path, sizeof path) < 0) {
        c->state = QBC_ERROR;
        return;
    }
    Buffer_Reset(&c->file);
    int r = Buffer_ReadFromFile(&c->file, path);
    wrintf("Buffer_ReadFromFile: %i", r);
    if (r != 0) {
        wrintf("QuenthalBootloaderClient_State_Parse: Buffer_ReadFromFile = %i", r);
        File_Remove(path);
        c->state = QBC_DownloadFirmware;
        return;
    }
    if (QuenthalBootloaderClient_ParseFile(c->file.m_Data, c->file.m_DataSize, c->info, &c->ofw) != 0) {
        wrintf("Removing file and downloading it again.");
        File_Remove(path);
        c->state = QBC_DownloadFirmware;
        return;
    }
    Buffer_ResetRead(&c->file);
    Buffer_ForwardRead(&c->file, c->ofw.recordsOffset);
    c->recordCount = c->ofw.recordCount;
    wrintf("Firmware file is valid.\r\n");
    c->state = QBC_Erase;
}

void Stamp(Client* c, ComMessage* msg, const char* method, bool addressed, uint64_t now)
{
    ComValue_Set(&msg->dst, &c->remote);
    msg->highSpeed = 1;
    if (addressed) {
        ComValue_Set(&msg->function, &c->function);
        ComValue_Set(&msg->channel, &c->channel);
    }
    ComMessage_SetMethodString(msg, method);
    c->resendTime = now + kResendMS;
}

}  // namespace

int QuenthalBootloaderClient_Initialize(const char* folder, const char* baseUrl, void* session, const ComValue* remote,
                                        QuenthalBootloader_HWInfo* info, QuenthalBootloaderClient** out)
{
    if (Folder_Create(folder) < 0)
        return -2;
    auto* c = static_cast<Client*>(WAllocator_Alloc(sizeof(Client)));
    if (!c)
        return -1;
    memset(c, 0, sizeof *c);
    if (Buffer_Allocate(&c->file, 1024, 1) != 0) {
        WAllocator_Free(c);
        return -1;
    }
    snprintf(c->folder, sizeof c->folder, "%s", folder);
    snprintf(c->baseUrl, sizeof c->baseUrl, "%s", baseUrl ? baseUrl : "");
    c->session = session;
    if (remote)
        ComValue_Set(&c->remote, remote);
    ComValue_SetString(&c->function, "QNT-BTL", 0);
    ComValue_SetString(&c->channel, "BTL", 0);
    c->info = info;
    *out = c;
    return 0;
}

void QuenthalBootloaderClient_Dispose(QuenthalBootloaderClient* client)
{
    if (!client)
        return;
    wrintf("QuenthalBootloaderClient_Dispose\r\n");
    if (client->ticket)
        client->ticket->client = nullptr;  // the callback frees it
    Buffer_Free(&client->file);
    WAllocator_Free(client);
}

bool QuenthalBootloaderClient_Busy(const QuenthalBootloaderClient* client)
{
    return client && client->state >= QBC_Erase && client->state <= QBC_Restarting;
}

uint64_t QuenthalBootloaderClient_NextDue(const QuenthalBootloaderClient* c, uint64_t now)
{
    const bool settled = !c->paused && c->stepDeadline != 0 && c->state == c->previous;
    return settled && (c->state == QBC_Idle || c->state == QBC_SPRCHALT) ? UINT64_MAX : now;
}

void QuenthalBootloaderClient_Work(QuenthalBootloaderClient* c, uint64_t now)
{
    if (c->paused)
        return;
    if (c->stepDeadline == 0)
        c->stepDeadline = now + kStepMS;
    if (c->state != c->previous) {
        c->stepDeadline = now + kStepMS;
        c->previous = c->state;
        if (c->state != QBC_Program && c->state != QBC_Programing)
            wrintf("QuenthalBootloaderClient_State_%s\r\n", QuenthalBootloaderClient_State_Str[c->state]);
    }
    switch (c->state) {
    case QBC_Starting:
        if (!c->baseUrl[0])  // no firmware endpoint configured
            c->state = QBC_Idle;
        else if (c->info->fwTarget > QUENTHAL_TARGET_NO_UPDATES)
            c->targetVersion = c->info->fwTarget, c->state = QBC_Parse;
        else if (c->info->mode != QUENTHAL_MODE_BOOTLOADER && now < c->listHeldUntil)
            c->state = QBC_Idle;
        else
            c->state = QBC_GetLatest;
        break;
    case QBC_GetLatest: GetLatest(c, now); break;
    case QBC_DownloadFirmware: Download(c); break;
    case QBC_Parse: Parse(c); break;
    case QBC_InitProgram:
        if (c->programTries < kMaxTries) {
            c->programTries++;
            c->recordIndex = 0;
            c->progress = 0;
            Buffer_ResetRead(&c->file);
            Buffer_ForwardRead(&c->file, c->ofw.recordsOffset);
            c->state = QBC_Program;
        } else {
            c->state = QBC_SPRCHALT;
        }
        break;
    case QBC_GettingLatest:
    case QBC_DownloadingFirmware:
    case QBC_Erase:
    case QBC_Erasing:
    case QBC_Program:
    case QBC_Programing:
    case QBC_Verify:
    case QBC_Veryfing:
    case QBC_Restart:
        if (now >= c->stepDeadline) {
            wrintf("QuenthalBootloaderClient TIMEOUT!");
            Fail(c, 5);
        }
        break;
    case QBC_Restarting:
    case QBC_ERRORWAIT:
        if (now >= c->stepDeadline)
            c->state = QBC_Idle;
        break;
    case QBC_ERROR:
        wrintf("QuenthalBootloaderClient_State_Error: %i\r\n", static_cast<int>(c->errorCode));
        c->state = QBC_ERRORWAIT;
        break;
    default: break;
    }
}

int QuenthalBootloaderClient_NextMessage(QuenthalBootloaderClient* c, ComMessage* msg, uint64_t now)
{
    switch (c->state) {
    case QBC_Erase:
    case QBC_Erasing:
        wrintf("Erasing firmware...");
        if (c->state == QBC_Erasing && now < c->resendTime) {
            wrintf("Erase retry...");
            return 0;
        }
        Stamp(c, msg, "Erase", true, now);
        wrintf("Erase command sent!");
        c->state = QBC_Erasing;
        return 1;
    case QBC_Program:
    case QBC_Programing: {
        if (c->file.m_UnreadSize < 11) {  // only the 10-byte tail is left
            wrintf("DONE PROGRAMING");
            c->state = QBC_Verify;
            return 0;
        }
        if (c->state == QBC_Programing) {
            if (now < c->resendTime)
                return 0;
            wrintf("RETRY");
        }
        uint8_t length = c->file.m_ReadPtr[0];
        if (length > c->file.m_UnreadSize - 11) {  // the record would run into the tail
            Fail(c, 16);
            return 0;
        }
        c->progress = c->recordCount ? static_cast<float>(c->recordIndex) / c->recordCount * 100.0f : 0;
        Stamp(c, msg, "Program", true, now);
        Buffer_AddFloat(&msg->buffer, c->progress);
        Buffer_AddBuffer(&msg->buffer, c->file.m_ReadPtr, 1u + length);  // the read position stays: a resend repeats it
        c->state = QBC_Programing;
        return 1;
    }
    case QBC_Verify:
    case QBC_Veryfing:
        if (c->state == QBC_Veryfing && now < c->resendTime)
            return 0;
        Stamp(c, msg, "Verify", true, now);
        Buffer_AddUInt32(&msg->buffer, c->ofw.startAddress);
        Buffer_AddUInt32(&msg->buffer, c->ofw.length);
        Buffer_AddUInt16(&msg->buffer, c->ofw.crc);
        wrintf("startAddress: %u, length: %u, crc: %u", c->ofw.startAddress, c->ofw.length, c->ofw.crc);
        c->state = QBC_Veryfing;
        return 1;
    case QBC_Restart:
    case QBC_Restarting:
        if (c->state == QBC_Restarting && now < c->resendTime)
            return 0;
        Stamp(c, msg, "Reboot", false, now);
        c->state = QBC_Restarting;
        return 1;
    default: return 0;
    }
}

int QuenthalBootloaderClient_MessageReceived(QuenthalBootloaderClient* c, ComMessage* msg, uint64_t now)
{
    if (msg->method.type != ComValue_Type_STRING)
        return 0;
    const char* method = msg->method.value.text;
    if (strcmp(method, "Heartbeat") == 0 || strcmp(method, "HeartBeat") == 0) {
        if (QuenthalBootloader_HWInfo_ReadHeartbeat(c->info, &msg->buffer) != 0)
            return 0;
        QuenthalBootloader_HWInfo_Print(c->info);
        const QuenthalBootloader_HWInfo* i = c->info;
        bool wanted = i->mode == QUENTHAL_MODE_BOOTLOADER || i->fwTarget == QUENTHAL_TARGET_NEWEST ||
                      (i->fwTarget > QUENTHAL_TARGET_NO_UPDATES && i->fwTarget != i->fwVersion);
        if (i->mode != QUENTHAL_MODE_BOOTLOADER && wanted)
            wrintf("fwVersion: %u, fwTarget: %u, fwRelease: %s", i->fwVersion, i->fwTarget, i->fwRelease);
        if (wanted && c->state == QBC_Idle)
            c->state = QBC_Starting;
    } else if (strcmp(method, "Erased") == 0 && c->state == QBC_Erasing) {
        c->state = QBC_InitProgram;
    } else if (strcmp(method, "Programmed") == 0 && c->state == QBC_Programing) {
        uint8_t length = 0;
        if (Buffer_ReadUInt8(&c->file, &length) != 0 || Buffer_ForwardRead(&c->file, length) != 0) {
            Fail(c, 14);
            return 0;
        }
        c->recordIndex++;
        wrintf("\rUpdating firmware %2.2f%%...", c->progress);
        c->stepDeadline = now + kStepMS;
        c->state = QBC_Program;
    } else if (strcmp(method, "Verified") == 0 && c->state == QBC_Veryfing) {
        wrintf("Firmware verified");
        c->programTries = 0;
        c->state = QBC_Restart;
    }
    return 0;
}
