#pragma once
// The relay server of the tests (tests/support/tessor_relay.py) as a child
// process on loopback, its control port, and controllers: relay clients over
// real TCP clients, stepped by the test on the fake clock.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <jansson.h>

#include <time.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Libs/SystemTime.h"
#include "Libs/WAllocator.h"
#include "net/TCPClient.h"
#include "net/TessorClient.h"
#include "support/Support.h"

namespace vt {

struct RelayServer {
    uint16_t port = FreePort();
    uint16_t control = FreePort();
    std::unique_ptr<Peer> peer;
    explicit RelayServer(std::vector<std::string> extra = {})
    {
        std::vector<std::string> argv = {
            "/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/tessor_relay.py",
            "--port",           std::to_string(port),
            "--control",        std::to_string(control)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        peer = std::make_unique<Peer>(argv);
        WaitForPort(control);
    }
    bool ok() { return peer->Running() && WaitForPort(port, 100); }
    // One control command; the relay's answer line without its end.
    std::string Control(const std::string& line)
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(control);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            std::string l = line + "\n";
            if (write(fd, l.data(), l.size()) == ssize_t(l.size())) {
                char c;
                while (read(fd, &c, 1) == 1 && c != '\n')
                    answer += c;
            }
        }
        close(fd);
        return answer;
    }
};

// A relay client over its own TCP client to the relay on loopback.
struct Controller {
    TCPClient* tcp = nullptr;
    TessorClient* client = nullptr;
    explicit Controller(uint16_t port, uint16_t vendor = 1)
    {
        TCPClient_InitializePtr("127.0.0.1", port, &tcp);
        client = static_cast<TessorClient*>(WAllocator_Calloc(sizeof(TessorClient)));
        TessorClient_Initialize(client, vendor);
        wPhysicalLayer_SetupCarrier(&client->physical, TCPClient_Carrier(tcp));
        wLinkLayer_SetHost(&client->link, "127.0.0.1", port);
    }
    ~Controller()
    {
        TessorClient_Dispose(client);
        WAllocator_Free(client);
        TCPClient_DisposePtr(&tcp);
    }
    void Step() { TessorClient_Work(client->task, SystemMonotonicMS(nullptr)); }
    wNetworkSubLayer* Network(const char* name, int32_t id = -1)
    {
        return TessorClient_CreateNetwork(client, name, uint8_t(strlen(name)), id,
                                          "50469327-b707-45bf-b54c-c5d8fd31c66c");
    }
};

// n bytes from a linear congruential sequence: payloads that show a shifted or repeated byte.
inline std::string Pattern(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245 + 12345;
        c = char(seed >> 16);
    }
    return s;
}

inline uint64_t RealMS()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Steps every controller until done() holds or the real-time budget runs
// out; the fake clock moves advance_ms each round. True when done.
template <class Done>
bool Pump(FakeClock& clock, const std::vector<Controller*>& controllers, Done done, uint64_t budget_ms = 10000,
          uint64_t advance_ms = 1)
{
    uint64_t end = RealMS() + budget_ms;
    while (RealMS() < end) {
        for (Controller* c : controllers)
            c->Step();
        if (done())
            return true;
        clock.Advance(advance_ms);
        usleep(50);
    }
    return false;
}

struct PeerRequest {
    std::string method, payload;
    const char* auth;  // the sender's name in an authentication block, NULL none
};

// Sends the requests from the Python relay peer (tests/support/relay_peer.py)
// to every member of the network's channel while the controller is stepped
// on a clock that stands still; the reply of each, "(none)" for silence.
inline std::vector<std::string> AskFromPeer(FakeClock& clock, Controller& controller, uint16_t port,
                                            const char* network, int channel, const std::vector<PeerRequest>& requests,
                                            const std::string& folder)
{
    json_t* list = json_array();
    for (const PeerRequest& r : requests)
        json_array_append_new(list, json_pack("{s:s,s:s%,s:s?}", "method", r.method.c_str(), "payload",
                                              r.payload.data(), r.payload.size(), "auth", r.auth));
    std::string in = folder + "/requests.json", out = folder + "/results.json";
    json_dump_file(list, in.c_str(), 0);
    json_decref(list);
    Peer peer({"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/relay_peer.py", std::to_string(port),
               network, std::to_string(channel), in, out});
    std::vector<std::string> replies;
    if (!Pump(
            clock, {&controller}, [&] { return !peer.Running(); }, 60000, 0))
        return replies;
    json_t* results = json_load_file(out.c_str(), 0, nullptr);
    for (size_t i = 0; i < json_array_size(results); i++) {
        json_t* r = json_array_get(results, i);
        replies.push_back(json_is_string(r) ? json_string_value(r) : "(none)");
    }
    json_decref(results);
    return replies;
}

}  // namespace vt
