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

const char* Channel(const QuenthalBootloader_HWInfo* info, bool local) { return info->hwBeta ? "beta" : local ? "stable" : "production"; }

int Fits(int n, int size) { return n < 0 || n >= size ? -2 : n; }

}  // namespace

void QuenthalBootloader_HWInfo_Clear(QuenthalBootloader_HWInfo* info) { memset(info, 0, sizeof *info); }

void QuenthalBootloader_HWInfo_Print(const QuenthalBootloader_HWInfo* info)
{
    wrintf("-----------QuenthalBootloader_HWInfo_HWInfo-----------\r\n");
    wrintf("mode: %s\r\n", info->mode == 2 ? "Firmware" : "Bootloader");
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
        Buffer_ReadUInt8(body, &next.modelID) != 0 || Buffer_ReadStringBuffer(body, next.modelName, sizeof next.modelName) != 0 ||
        Buffer_ReadUInt8(body, &next.hwVersion) != 0 || Buffer_ReadUInt8(body, &beta) != 0 ||
        Buffer_ReadUInt32(body, &next.fwVersion) != 0)
        return 1;
    if (next.mode > 3)
        next.mode = 0;
    next.hwBeta = beta == 1;
    if (next.mode == 2) {
        if (Buffer_ReadUInt32(body, &next.fwTarget) != 0 || Buffer_ReadStringBuffer(body, next.fwRelease, sizeof next.fwRelease) != 0)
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
    wrintf("compileTime: %u, release: %s, modelName: %s, swName: %s, modelID: %u, fwVersion: %u, build: %s, FirmwareLineCount: %u, ",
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
    json_array_foreach(list, i, item) {
        const char* name = json_string_value(json_object_get(item, "name"));
        if (!name || strlen(name) < 4 || json_is_true(json_object_get(item, "dir")))
            continue;
        unsigned n = 0;
        char rest[8] = "";
        if (sscanf(name, "%u%7s", &n, rest) == 2 && strcmp(rest, ".ofw") == 0 && isdigit(static_cast<unsigned char>(*name)) && n > best)
            best = n;
    }
    json_decref(doc);
    if (best == 0)
        return 1;
    *latest = best;
    return 0;
}

int QuenthalBootloaderClient_GetURL(const char* base, const QuenthalBootloader_HWInfo* info, uint32_t version, char* out,
                                    int size)
{
    if (!QuenthalBootloader_SafeName(info->modelName) || !QuenthalBootloader_SafeName(info->fwRelease))
        return -1;
    int n = version == 0 ? snprintf(out, size, "%s/%s/v%u/%s/%s/?json=true", base, info->modelName, info->modelID,
                                    Channel(info, false), info->fwRelease)
                         : snprintf(out, size, "%s/%s/v%u/%s/%s/%u.ofw", base, info->modelName, info->modelID,
                                    Channel(info, false), info->fwRelease, version);
    return Fits(n, size);
}

int QuenthalBootloaderClient_GetOWFPath(const char* folder, const QuenthalBootloader_HWInfo* info, uint32_t version, char* out,
                                        int size)
{
    if (!QuenthalBootloader_SafeName(info->modelName) || !QuenthalBootloader_SafeName(info->fwRelease))
        return -1;
    return Fits(snprintf(out, size, "%s/%s_v%u_%s_%s_%u.ofw", folder, info->modelName, info->modelID, Channel(info, true),
                         info->fwRelease, version),
                size);
}
