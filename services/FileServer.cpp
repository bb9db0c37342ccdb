/*
 * Answers "Discover" and "ls" on a cloud session, where "ls" lists the one folder the service was
 * started with. FileServer_Initialize stores the root and opens the session, and
 * FileServer_JSONMessageReceived then serves each request from that root. The same functions work
 * on a heap record, on the process-wide g_FileServer or on the record inside g_FileServerVAPP,
 * which the application's start and stop callbacks use.
 */
#include "services/FileServer.h"

#include <dirent.h>
#include <jansson.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "Libs/ComMessage.h"
#include "Libs/ComValue.h"
#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/JSON/JSON.h"
#include "Libs/Path.h"
#include "com/CloudClient.h"
#include "core/App.h"
#include "core/Apps.h"

FileServer g_FileServer;
FileServerVAPP g_FileServerVAPP;

namespace {

// The name as valid UTF-8: every byte that does not start a well-formed sequence becomes U+FFFD.
std::string ValidUTF8(const char* name)
{
    // File names on disk can hold arbitrary bytes, while json_pack rejects strings that are not
    // UTF-8, so one odd name would lose its entry.
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(name);
    for (size_t i = 0; s[i];) {
        const unsigned char c = s[i];
        // The leading bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A continuation
        // byte or anything from 0xF8 up gives 0 and is replaced.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n > 0;
        // The terminator is no continuation byte, so a sequence cut off at the end of the name
        // stops here without reading past it.
        for (size_t k = 1; ok && k < n; ++k)
            ok = (s[i + k] & 0xC0) == 0x80;
        if (ok && n > 1) {  // no overlong forms, surrogates or values past U+10FFFF
            const unsigned c1 = s[i + 1];
            ok = !(n == 2 && c < 0xC2) && !(n == 3 && c == 0xE0 && c1 < 0xA0) && !(n == 3 && c == 0xED && c1 >= 0xA0) &&
                 !(n == 4 && c == 0xF0 && c1 < 0x90) && !(n == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90)));
        }
        if (ok) {
            out.append(name + i, n);
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // Moves on by a single byte, so valid text after a bad one survives: C3 28 becomes
            // U+FFFD followed by "(".
            ++i;
        }
    }
    return out;
}

bool IsFolder(const std::string& folder, const dirent* e)
{
    // Some file systems do not report the type, and only then is lstat needed. Like d_type it does
    // not follow links, so a link to a folder counts as no folder either way.
    if (e->d_type != DT_UNKNOWN)
        return e->d_type == DT_DIR;
    struct stat st;
    return lstat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int FileServer_Initialize(const char* root, FileServer* server)
{
    wString_Initialize(&server->root, 16);
    wString_Set(&server->root, root);
    server->session = nullptr;
    const ComValue function = *ComValue_QuickParse("STRING(FS)"), channel = *ComValue_QuickParse("UI8(0)");
    if (CloudClientNetwork_OpenSession(g_CloudNetwork, &function, &channel, nullptr, &server->session) != 0) {
        wrintf("Failed to initialize session for FileServer!\r\n");
        wString_Dispose(&server->root);
        server->session = nullptr;
        return -1;
    }
    CloudClientSession_OnMessage(server->session, server, FileServer_JSONMessageReceived);
    return 0;
}

int FileServer_InitializePtr(const char* root, FileServer** out)
{
    // The lambda swaps the arguments, as HeapRecord_InitializePtr passes the record first and
    // FileServer_Initialize expects it last.
    return HeapRecord_InitializePtr(out, {.zeroed = true},
                                    [root](FileServer* s) { return FileServer_Initialize(root, s); });
}

int FileServer_InitializeGlobal() { return FileServer_Initialize("", &g_FileServer); }

int FileServer_JSONMessageReceived(void* user, ComMessage* m, json_t* params, json_t** data, uint64_t)
{
    auto* server = static_cast<FileServer*>(user);
    if (m->method.type != ComValue_Type_STRING)
        return 0;
    const char* method = m->method.value.text;
    wrintf("FileServer_JSONMessageReceived: %s", method);
    // Without params json_dumps returns null and the print is skipped.
    if (char* text = json_dumps(params, JSON_INDENT(1))) {
        wrintf("\"%s\" > \r\n%s\r\n", method, text);
        JSON_FreeText(text);
    }
    if (strcmp(method, "Discover") == 0) {
        *data = json_pack("{s:i}", "version", 1);
    } else if (strcmp(method, "ls") == 0) {
        // The request's params play no part in the listing. An empty root or a folder that cannot
        // be opened still gets a reply, with an empty "files" array. Entries come in readdir
        // order, "." and ".." included.
        json_t* files = json_array();
        const std::string folder = server->root.length ? Folder_GetFullPath(server->root.text) : "";
        if (DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str())) {
            while (const dirent* e = readdir(dir))
                json_array_append_new(files, json_pack("{s:s, s:i}", "name", ValidUTF8(e->d_name).c_str(), "dir",
                                                       int(IsFolder(folder, e))));
            closedir(dir);
        }
        *data = json_pack("{s:i, s:o}", "version", 1, "files", files);
    } else {
        wrintf("FileServer_JSONMessageReceived: %s", method);
    }
    return 0;
}

void FileServer_Dispose(FileServer* server)
{
    // The session is closed before the root is released, because the message handler reads the
    // root.
    if (server->session)
        CloudClientNetwork_CloseSession(server->session->network, server->session);
    server->session = nullptr;
    wString_Dispose(&server->root);
}

void FileServer_DisposePtr(FileServer** server) { HeapRecord_DisposePtr(server, FileServer_Dispose); }

void FileServer_DisposeGlobal()
{
    // A null buffer means the global record was never initialized, so there is nothing to dispose.
    if (g_FileServer.root.buffer)
        FileServer_Dispose(&g_FileServer);
    memset(static_cast<void*>(&g_FileServer), 0, sizeof g_FileServer);
}

int FileServerVAPP_Initialize()
{
    if (int r = Apps_Register(FileServer_APP_ID, "FileServer", "5881095", 1, &g_FileServerVAPP); r != 0) {
        wrintf("Apps_Register: Failed to initialize App for FileServer. Errorocode: %i\r\n", r);
        return -1;
    }
    // The app pointer is valid only after a successful Apps_Register, which stores it in the
    // record's first member.
    g_FileServerVAPP.app->user = &g_FileServerVAPP;
    g_FileServerVAPP.app->start = FileServerVAPP_Start;
    g_FileServerVAPP.app->stop = FileServerVAPP_Stop;
    return 0;
}

int FileServerVAPP_Start(void* user)
{
    auto* vapp = static_cast<FileServerVAPP*>(user);
    wrintf("FileServerVAPP_Start();\r\n");
    json_t* config = vapp->app ? App_GetConfig(vapp->app) : nullptr;
    // Copied into a std::string because the text belongs to config, which is released on the next
    // line.
    const std::string root = JSON_getString(config, "root", "");
    json_decref(config);
    if (int r = FileServer_Initialize(root.c_str(), &vapp->server); r != 0) {
        wrintf("Failed to initialize FileServer! Errorcode: %i\r\n", r);
        return -1;
    }
    return 0;
}

int FileServerVAPP_Stop(void* user)
{
    wrintf("FileServerVAPP_Stop();\r\n");
    FileServer_Dispose(&static_cast<FileServerVAPP*>(user)->server);
    return 0;
}

// The context is a static record, so there is no memory to free.
void FileServerVAPP_Dispose() {}
