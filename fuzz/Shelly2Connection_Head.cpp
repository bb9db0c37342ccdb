// A request head of any bytes (at most what a connection buffers) parsed as a
// Shelly device's request: the result is one of the parser's codes and is 0
// only for a known device asking from its own address.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <jansson.h>

#include "devices/Shelly2Server.h"
#include "net/Socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= SHELLY2_BUFFER)
        return 0;
    static Shelly2Server server = [] {
        Shelly2Server s{};
        LinkedList_Initialize(&s.devices);
        json_t* device = json_pack("{s:s s:s s:s}", "id", "0b7e6c1a-4f2d-4c3b-9a8e-1d2c3b4a5f60", "ip", "127.0.0.2",
                                   "name", "Kitchen");
        Shelly2Server_AddDevice(&s, device, nullptr);
        json_decref(device);
        return s;
    }();
    Socket socket{};
    socket.descriptor = -1;
    socket.address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &socket.address.sin_addr);
    static Shelly2Connection connection;
    connection.server = &server;
    connection.socket = &socket;
    memcpy(connection.buffer, data, size);
    connection.buffer[size] = '\0';
    connection.length = static_cast<int32_t>(size);
    int r = Shelly2Connection_HandleIncomming(&connection, 0);
    if (!(r == 0 || (r <= -1 && r >= -4) || r == -7))
        abort();
    if (r == 0 && strncmp(reinterpret_cast<const char*>(data), "GET /shelly/", 12) != 0)
        abort();
    return 0;
}
