// Raw request bytes over a loopback connection through the server's request
// reader into the web-hook API: every input is answered (by the server or the
// handler) with one of the API's statuses, nothing blocks for longer than the
// connection's deadline, and the device's points stay as the model made them.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime.h"
#include "core/App.h"
#include "core/Apps.h"
#include "core/StateMachineWorker.h"
#include "devices/VirtualDevice.h"
#include "devices/VirtualManager.h"
#include "net/SimpleHTTPServer.h"
#include "services/WebHookVAPP.h"

namespace {

char s_Folder[] = "/tmp/vorn_fuzz_webhook_XXXXXX";
uint64_t s_MonoMs = 1000000;  // the clock the server's deadlines read, moved by the target

int ReadClock(clockid_t clock, timespec* ts)
{
    uint64_t ms = clock == CLOCK_REALTIME ? 1767225600000ull + s_MonoMs : s_MonoMs;
    ts->tv_sec = time_t(ms / 1000);
    ts->tv_nsec = long(ms % 1000) * 1000000;
    return 0;
}
int SetClock(const timeval*) { return -1; }
const SystemClock_Source s_Clock{ReadClock, SetClock};
uint16_t s_Port;
VirtualDevice* s_Device;

void Remove()
{
    WebHookVAPP_Dispose();
    VirtualManager_Dispose();
    std::error_code ignored;
    std::filesystem::remove_all(s_Folder, ignored);
}

bool Start()
{
    static int state = 0;
    if (state)
        return state == 1;
    state = 2;
    if (!mkdtemp(s_Folder) || chdir(s_Folder) != 0)
        return false;
    SystemClock_SetSource(&s_Clock);
    StateMachineWorker_Initialize();
    VirtualManager_Initialize();
    if (Apps_InitializeGlobal() != 0 || WebHookVAPP_Initialize() != 0)
        return false;
    g_WebHookVAPP->app->enabled = 0;
    // A free port: bind to 0 and take what the kernel gave.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(probe, (sockaddr*)&a, sizeof a);
    getsockname(probe, (sockaddr*)&a, &len);
    s_Port = ntohs(a.sin_port);
    close(probe);
    json_object_set_new(g_WebHookVAPP->app->configuration, "app", json_pack("{s:i}", "port", int(s_Port)));
    if (WebHookVAPP_Start(g_WebHookVAPP) != 0)
        return false;
    json_t* doc = json_loads(R"J({"id":"a0000000-0000-4000-8000-000000000001","name":"dev","data":{"points":[
        {"name":"t"},{"name":"s","type":12,"value":"STRING(x)"},{"name":"b","type":9,"direction":0}]}})J",
                             0, nullptr);
    int made = VirtualManager_CreateDevice("webhook", doc, &s_Device);
    json_decref(doc);
    if (made != 0)
        return false;
    atexit(Remove);
    state = 1;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384 || !Start())
        return 0;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(s_Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return 0;
    }
    size_t sent = 0;
    std::string reply;
    char buf[4096];
    bool closed = false, reset = false;
    for (int i = 0; i < 20000 && !closed; i++) {
        if (sent < size) {
            ssize_t n = send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += size_t(n);
        }
        SimpleHTTPServer_Work(g_WebHookVAPP->server);  // one server pass, as the application's work makes them
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) != 0;) {
            if (n < 0) {
                reset |= errno == ECONNRESET;  // answered and closed before all our bytes were read
                break;
            }
            reply.append(buf, size_t(n));
        }
        if (reply.size() && recv(fd, buf, 1, MSG_DONTWAIT | MSG_PEEK) == 0)
            closed = true;
        if (i == 200)
            s_MonoMs += SIMPLEHTTPSERVER_BUDGET_MS + 1;  // an incomplete request meets its deadline
    }
    close(fd);
    for (int i = 0; i < 4; i++)
        SimpleHTTPServer_Work(g_WebHookVAPP->server);
    static const char* const allowed[] = {"200 ", "400 ", "404 ", "405 ", "413 ", "414 ", "431 ", "500 ", "501 "};
    bool known = reply.rfind("HTTP/1.1 ", 0) == 0;
    if (known) {
        known = false;
        for (const char* status : allowed)
            known |= reply.compare(9, 4, status) == 0;
    }
    if ((!reply.empty() || (sent == size && !reset)) && !known)
        abort();  // every request that arrived whole is answered with a known status
    if (s_Device->points.count != 3 || SimpleHTTPServer_ConnectionCount(g_WebHookVAPP->server) != 0)
        abort();
    return 0;
}
