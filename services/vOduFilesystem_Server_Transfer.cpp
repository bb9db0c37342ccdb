// The binary transfer requests of the remote file-system service: "dir",
// "read", "read_new" and "write", each behind the instance's path check.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "Libs/Buffer.h"
#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/File.h"
#include "Libs/Folder.h"
#include "Libs/MD5.h"
#include "Libs/Path.h"
#include "Libs/SystemTime.h"
#include "Libs/TimeText.h"
#include "Libs/wString.h"
#include "com/vOduSegment.h"
#include "com/vOduSession.h"
#include "services/fishClient.h"
#include "services/vOduFilesystem_Server.h"

namespace {

// The largest "read" content: what a receiver rebuilds of one message, less the reply's header, IV and padding.
uint32_t ReadBound() { return g_vOduSegment_Limits.maxTotal > 64 ? g_vOduSegment_Limits.maxTotal - 64 : 0; }

// Sends a reply, destroying it when it cannot go: 0 sent, -1 not.
int Send(vOduSession* session, ComMessage* reply)
{
    if (vOduSession_SendMessage(session, reply, vOduFilesystem_REPLY_TIMEOUT_MS, 1, nullptr, nullptr) == 0)
        return 0;
    vOduSession_DestroyMessage(session, reply);
    return -1;
}

void ShortReply(vOduSession* session, const ComMessage* request, int8_t code)
{
    ComMessage* reply = nullptr;
    if (vOduSession_CreateResponseMessage(session, 1, request, &reply) != 0)
        return;
    Buffer_AddInt8(&reply->buffer, code);
    Send(session, reply);
}

const char* LocalTime(uint64_t ms, char* buf, size_t size)
{
    return ms_time_to_string("%Y-%m-%dT%H:%M:%S", ms, 0, buf, size);
}

// Modification time in ms (seconds times 1000), 0 when it cannot be read; logs it.
int64_t ModifiedMS(const char* path)
{
    struct stat st;
    const int r = stat(Folder_GetFullPath(path), &st);
    const int64_t ms = r == 0 ? int64_t(st.st_mtime) * 1000 : 0;
    char text[40];
    wrintf("stat: %i > %s\r\n", r, LocalTime(uint64_t(ms), text, sizeof text));
    return ms;
}

int8_t Dir(vOduFilesystem_Server_Instance* in, ComMessage* m)
{
    Buffer* b = &m->buffer;
    uint8_t version = 0, digest[16];
    char* path = nullptr;
    if (Buffer_ReadUInt8(b, &version) != 0 || version != 1)
        return -1;
    if (Buffer_ForwardRead(b, 8) != 0 || Buffer_ReadBuffer(b, digest, 16) != 16 || Buffer_ReadString(b, &path) != 0)
        return -2;
    wString full;
    wString_Initialize(&full, 512);
    int8_t code = 0;
    Buffer listing;
    Buffer_Allocate(&listing, 256, 1);
    if (vOduFilesystem_Server_Instance_PathCheck(in, path, &full, nullptr, 1) != 0) {
        code = -3;
    } else if (vOduFilesystem_Server_Instance_ListDirectory(in, full.text, &listing) != 0) {
        code = -4;
    } else {
        uint8_t held[16];
        Buffer_GetHash(&listing, held);
        ComMessage* reply = nullptr;
        if (memcmp(held, digest, 16) == 0) {
            code = 1;  // nothing changed
        } else if (vOduSession_CreateResponseMessage(in->session, int32_t(listing.m_DataSize + 25), m, &reply) != 0) {
            code = -5;
        } else {
            static constexpr uint8_t zero[9] = {};
            Buffer_AddBuffer(&reply->buffer, zero, 9);
            Buffer_AddBuffer(&reply->buffer, held, 16);
            Buffer_AddBuffer(&reply->buffer, listing.m_Data, listing.m_DataSize);
            code = Send(in->session, reply) == 0 ? 127 : -6;  // 127: the full reply went
        }
    }
    Buffer_Free(&listing);
    wString_Dispose(&full);
    return code;
}

// The head "read" and "read_new" share: version, the user's time and digest, the checked path, the flag
// (missing counts as 0). 0; -2 not version 1; 1 path missing or refused (a short reply 1 that looks like
// status 1: the front end relies on it).
int8_t ReadHead(vOduFilesystem_Server_Instance* in, ComMessage* m, int64_t* userTime, uint8_t digest[16], wString* full,
                uint8_t* flag)
{
    Buffer* b = &m->buffer;
    uint8_t version = 0;
    char* path = nullptr;
    if (Buffer_ReadUInt8(b, &version) != 0 || version != 1)
        return -2;
    Buffer_ReadInt64(b, userTime);
    char text[40];
    wrintf("inputTime: %s\r\n", LocalTime(uint64_t(*userTime), text, sizeof text));
    if (Buffer_ReadBuffer(b, digest, 16) != 16 || Buffer_ReadString(b, &path) != 0 ||
        vOduFilesystem_Server_Instance_PathCheck(in, path, full, nullptr, 1) != 0)
        return 1;
    Buffer_ReadUInt8(b, flag);
    return 0;
}

int8_t Read(vOduFilesystem_Server_Instance* in, ComMessage* m)
{
    uint8_t digest[16], noContent = 0;
    int64_t userTime = 0;
    wString full;
    wString_Initialize(&full, 512);
    if (int8_t r = ReadHead(in, m, &userTime, digest, &full, &noContent); r != 0) {
        wString_Dispose(&full);
        return r;
    }
    const int64_t serverTime = ModifiedMS(full.text);
    FILE* file = nullptr;
    if (int r = File_Open(&file, full.text, "rb"); r != 0) {
        wrintf("File_Open: %i\r\n", r);
        wString_Dispose(&full);
        return -3;
    }
    uint8_t held[16] = {};
    if (File_Hash(file, nullptr, held) != 0)
        memset(held, 0, sizeof held);
    const bool differ = memcmp(held, digest, 16) != 0;
    const bool userNewer = differ && serverTime < userTime;
    wrintf(userNewer ? "Remote is newer!\r\n" : differ ? "Local is newer!\r\n" : "No DIFF!\r\n");
    const bool content = noContent == 0 && differ && !userNewer;
    const uint8_t status = userNewer ? 2 : content ? 0 : 1;
    const int size = content ? File_GetSize(file) : 0;
    int8_t code = 127;
    ComMessage* reply = nullptr;
    if (size < 0 || uint32_t(size) > ReadBound()) {
        code = -5;  // beyond what one message carries: not read into memory
    } else if (vOduSession_CreateResponseMessage(in->session, 25 + size, m, &reply) != 0) {
        code = -1;
    } else {
        Buffer_AddUInt8(&reply->buffer, status);
        Buffer_AddInt64(&reply->buffer, serverTime);
        Buffer_AddBuffer(&reply->buffer, held, 16);
        bool placed = true;
        if (content) {
            wrintf("INCLUDING DATA!\r\n");
            placed = size == 0 || (Buffer_GetWriteSizeLeft(&reply->buffer) >= uint32_t(size) &&
                                   File_ReadAll(file, reply->buffer.m_WritePtr, size) == size &&
                                   Buffer_ForwardWrite(&reply->buffer, uint32_t(size)) == 0);
        } else {
            wrintf("ONLY META!\r\n");
        }
        if (!placed) {
            vOduSession_DestroyMessage(in->session, reply);
            code = -5;
        } else if (Send(in->session, reply) != 0) {
            code = -5;
        }
    }
    File_Close(file);
    wString_Dispose(&full);
    return code;
}

int8_t ReadNew(vOduFilesystem_Server_Instance* in, ComMessage* m)
{
    uint8_t digest[16], noPublish = 0;
    int64_t userTime = 0;
    wString full;
    wString_Initialize(&full, 512);
    if (int8_t r = ReadHead(in, m, &userTime, digest, &full, &noPublish); r != 0) {
        wString_Dispose(&full);
        return r;
    }
    const int64_t serverTime = ModifiedMS(full.text);
    uint8_t held[16] = {};
    int8_t code;
    fishClientFile* file = nullptr;
    // Code 3 stands for "client newer", "digest failed" and "no local file" alike: the front end relies on it.
    if (File_Hash(nullptr, full.text, held) != 0) {
        memset(held, 0, sizeof held);
        code = 3;
    } else if (memcmp(held, digest, 16) == 0) {
        wrintf("No DIFF!\r\n");
        code = 1;
    } else if (serverTime < userTime) {
        wrintf("Client file is newer!\r\n");
        code = 3;
    } else {
        wrintf("Server file is newer!\r\n");
        code = 2;
        if (noPublish == 0) {
            const int r = fishClient_OpenFile(full.text, &file);
            wrintf("fishClient_OpenFile: %i", r);
            if (r != 0) {
                code = -2;
            } else {
                switch (fishClientFile_GetState(file)) {
                case fishClientFile_State_Done: code = 0; break;
                case fishClientFile_State_Error: code = -3; break;
                case fishClientFile_State_NoLocalFile: code = 3; break;
                default: code = 4; break;  // publishing under way: the user asks again
                }
            }
        }
    }
    wrintf("read result: %i", code);
    ComMessage* reply = nullptr;
    bool sent = false;
    if (vOduSession_CreateResponseMessage(in->session, -64, m, &reply) == 0) {
        Buffer_AddInt8(&reply->buffer, code);
        if (code >= 0) {
            Buffer_AddInt64(&reply->buffer, serverTime);
            Buffer_AddBuffer(&reply->buffer, held, 16);
        }
        if (code == 0) {
            const char* url = fishClientFile_GetURL(file, 0);
            wrintf("url: \"%.*s\"", int(strcspn(url, "?")), url);
            Buffer_AddString(&reply->buffer, url);
        }
        sent = Send(in->session, reply) == 0;
    }
    if (file)
        fishClient_CloseFile(&file);
    wString_Dispose(&full);
    return sent ? 127 : 1;
}

// The content goes to a temporary file beside the target, renamed over it
// only when whole: a failed or timed-out write leaves the old file as it was.
int8_t StoreContent(const char* full, const uint8_t* data, uint32_t length)
{
    File_AtomicWriter writer;
    if (File_AtomicWriter_Open(&writer, full) != 0)
        return -3;
    const uint64_t start = SystemMonotonicMS(nullptr) / 1000;
    int stalls = 0;
    int8_t code = 0;
    for (uint32_t done = 0; done < length && code == 0;) {
        const size_t put = fwrite(data + done, 1, std::min<uint32_t>(length - done, 65536), writer.file);
        done += uint32_t(put);
        if (put == 0 && ++stalls >= vOduFilesystem_WRITE_STALLS)
            code = -3;
        else if (SystemMonotonicMS(nullptr) / 1000 - start >= vOduFilesystem_WRITE_BUDGET_S && done < length)
            code = -4;
    }
    if (code != 0) {
        File_AtomicWriter_Abort(&writer);
        return code;
    }
    return File_AtomicWriter_Commit(&writer) == 0 ? 0 : -3;
}

int8_t Write(vOduFilesystem_Server_Instance* in, ComMessage* m)
{
    Buffer* b = &m->buffer;
    uint8_t version = 0;
    char* path = nullptr;
    if (Buffer_ReadUInt8(b, &version) != 0 || version != 1)
        return -1;
    wString full, name;
    wString_Initialize(&full, 512);
    wString_Initialize(&name, 64);
    uint32_t length = 0;
    int8_t code = 0;
    // A missing or refused path (the root itself too) answers -2 and a length beyond the request -5,
    // both before anything is opened.
    if (Buffer_ReadString(b, &path) != 0 ||
        vOduFilesystem_Server_Instance_PathCheckItem(in, path, &full, &name, 1) != 0 || name.length == 0) {
        code = -2;
    } else if (Buffer_ReadUInt32(b, &length) != 0 || length > b->m_UnreadSize) {
        code = -5;
    } else {
        wrintf("name.str: %s\r\n", name.text);
        std::string folder(full.text, full.length - name.length - 1);
        wrintf("serverPath2.str: %s\r\n", folder.c_str());
        Folder_CreateRecursive(folder.c_str());
        wrintf("serverPath3.str: %s\r\n", full.text);
        code = StoreContent(full.text, Buffer_GetReadPtr(b), length);
    }
    if (code == 0) {
        ComMessage* reply = nullptr;
        if (vOduSession_CreateResponseMessage(in->session, 17, m, &reply) == 0) {
            uint8_t digest[16] = {};
            File_Hash(nullptr, full.text, digest);
            Buffer_AddUInt8(&reply->buffer, 0);
            Buffer_AddBuffer(&reply->buffer, digest, 16);
            code = Send(in->session, reply) == 0 ? 127 : -6;
        }  // a full reply that cannot be made leaves code 0 for the short reply
    }
    wString_Dispose(&full);
    wString_Dispose(&name);
    return code;
}

}  // namespace

int vOduFilesystem_Server_Instance_MessageReceived(void* user, ComMessage* m, uint64_t)
{
    auto* in = static_cast<vOduFilesystem_Server_Instance*>(user);
    if (!in->session)
        return 0;
    if (m->method.type != ComValue_Type_STRING) {
        ComMessage_Print("vOduFilesystem_Server_Instance_MessageReceived", m);
        return 0;
    }
    const char* method = m->method.value.text;
    int8_t code;
    if (strcmp(method, "dir") == 0)
        code = Dir(in, m);
    else if (strcmp(method, "read") == 0)
        code = Read(in, m);
    else if (strcmp(method, "read_new") == 0)
        code = ReadNew(in, m);
    else if (strcmp(method, "write") == 0)
        code = Write(in, m);
    else
        return 0;
    if (code != 127)
        ShortReply(in->session, m, code);
    return 1;
}

int vOduFilesystem_Server_Instance_ListDirectory(vOduFilesystem_Server_Instance*, const char* folder, Buffer* out)
{
    const std::string path = Folder_GetFullPath(folder);
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return -1;
    // readdir's own entry type spares a stat per entry; lstat only where the file system gives none.
    while (const dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        bool folderEntry = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            folderEntry = lstat((path + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        Buffer_AddUInt8(out, folderEntry ? 255 : 128);
        Buffer_AddString(out, e->d_name);
    }
    closedir(dir);
    return 0;
}
