#include "net/SerialToTCP.h"

#include <cstdio>
#include <cstring>
#include <sys/socket.h>

#include "Libs/Console.h"
#include "Libs/SystemTime.h"
#include "net/Serial.h"
#include "net/TCPClient.h"

namespace {

// The bytes as "%u:" numbers on one line: moved bytes never reach the
// console raw.
void PrintBytes(const uint8_t* bytes, int n)
{
    char line[SERIALTOTCP_CHUNK * 4 + 1];
    size_t at = 0;
    for (int i = 0; i < n && i < SERIALTOTCP_CHUNK; i++)
        at += (size_t)snprintf(line + at, sizeof line - at, "%u:", bytes[i]);
    line[at] = 0;
    wrintf("%s\r\n", line);
}

// Gives up on the TCP side; the next connect comes 5 s later. The carrier is
// disconnected first, as a TCP client keeps a failed connection otherwise.
void DropTCP(SerialToTCP* bridge, uint32_t t)
{
    bridge->retry_time = t + SERIALTOTCP_RETRY_S;
    bridge->tcp_connected = 0;
    if (bridge->tcp_disconnect)
        bridge->tcp_disconnect(bridge->tcp);
}

int SerialOpen(void* serial) { return Serial_Open((Serial*)serial); }
int SerialRead(void* serial, void* buffer, int size) { return Serial_Read((Serial*)serial, buffer, size); }
int SerialWrite(void* serial, const void* data, int length) { return Serial_Write((Serial*)serial, data, length); }
int SerialClose(void* serial) { return Serial_Close((Serial*)serial); }

}  // namespace

int SerialToTCP_Initialize(SerialToTCP* bridge)
{
    memset(bridge, 0, sizeof *bridge);
    return 0;
}

void SerialToTCP_Dispose(SerialToTCP* bridge)
{
    bridge->serial = nullptr;
    bridge->serial_open_op = nullptr;
    bridge->serial_read = nullptr;
    bridge->serial_write = nullptr;
    bridge->serial_close = nullptr;
    bridge->tcp = nullptr;
    bridge->tcp_connect = nullptr;
    bridge->tcp_read = nullptr;
    bridge->tcp_write = nullptr;
    bridge->tcp_disconnect = nullptr;
}

void SerialToTCP_UseSerial(SerialToTCP* bridge, Serial* serial)
{
    bridge->serial = serial;
    bridge->serial_open_op = SerialOpen;
    bridge->serial_read = SerialRead;
    bridge->serial_write = SerialWrite;
    bridge->serial_close = SerialClose;
}

int SerialToTCP_TCPClientRead(void* handle, void* buffer, int size)
{
    auto* client = (TCPClient*)handle;
    int n = TCPClient_Read(client, buffer, size);
    if (n != 0 || !client->socket || size <= 0)
        return n;
    // The TCP read gives 0 both when nothing waits and when the peer has
    // closed; a peek tells the two apart and takes nothing.
    char next;
    return recv(client->socket->descriptor, &next, 1, MSG_PEEK | MSG_DONTWAIT) == 0 ? -2 : 0;
}

void SerialToTCP_UseTCPClient(SerialToTCP* bridge, TCPClient* client)
{
    ComCarrier carrier = TCPClient_Carrier(client);
    bridge->tcp = carrier.handle;
    bridge->tcp_connect = carrier.connect;
    bridge->tcp_read = SerialToTCP_TCPClientRead;
    bridge->tcp_write = carrier.write;
    bridge->tcp_disconnect = carrier.disconnect;
}

int SerialToTCP_Work(SerialToTCP* bridge, uint64_t now)
{
    const uint32_t t = (uint32_t)SystemMonotonic();
    if (!bridge->serial_open) {
        if (bridge->serial_open_op && bridge->serial_open_op(bridge->serial) == 0)
            bridge->serial_open = 1;
        return 0;
    }
    if (!bridge->tcp_connected) {
        if (t >= bridge->retry_time) {
            bool ready = bridge->tcp_connect && bridge->tcp_read && bridge->tcp_write && bridge->serial_read &&
                         bridge->serial_write;
            if (ready && bridge->tcp_connect(bridge->tcp) == 0) {
                wrintf("TCP connecting\r\n");
                bridge->tcp_connected = 1;
            }
            bridge->retry_time = t + SERIALTOTCP_RETRY_S;
        }
        return 0;
    }

    // Serial to TCP.
    if (bridge->to_tcp_count == 0) {
        int n = bridge->serial_read(bridge->serial, bridge->serial_area, SERIALTOTCP_CHUNK);
        if (n > 0) {
            wrintf("%i bytes read from serial.\r\n", n);
            PrintBytes(bridge->serial_area, n);
            bridge->to_tcp = bridge->serial_area;
            bridge->to_tcp_count = n;
        }
    } else {
        int w = bridge->tcp_write(bridge->tcp, bridge->to_tcp, bridge->to_tcp_count);
        wrintf("%i bytes written to TCP output.\r\n", w);
        if (w > 0) {
            if (w > bridge->to_tcp_count)
                w = bridge->to_tcp_count;
            PrintBytes(bridge->to_tcp, w);
            bridge->to_tcp += w;
            bridge->to_tcp_count -= w;
            bridge->retry_time = t + SERIALTOTCP_RETRY_S;
        } else if (t >= bridge->retry_time) {
            DropTCP(bridge, t);
            return 0;
        }
    }

    // TCP to serial.
    if (bridge->to_serial_count == 0) {
        int n = bridge->tcp_read(bridge->tcp, bridge->tcp_area, SERIALTOTCP_CHUNK);
        if (n > 0) {
            wrintf("%i bytes read from TCP socket.\r\n", n);
            PrintBytes(bridge->tcp_area, n);
            bridge->to_serial = bridge->tcp_area;
            bridge->to_serial_count = n;
        } else if (n == -2) {
            wrintf("Socket disconnected!\r\n");
            DropTCP(bridge, t);
        } else if (n < 0 && t >= bridge->retry_time) {
            DropTCP(bridge, t);
        }
    } else {
        int w = bridge->serial_write(bridge->serial, bridge->to_serial, bridge->to_serial_count);
        if (w > 0) {
            if (w > bridge->to_serial_count)
                w = bridge->to_serial_count;
            wrintf("%i bytes written to serial output.\r\n", w);
            PrintBytes(bridge->to_serial, w);
            bridge->to_serial += w;
            bridge->to_serial_count -= w;
        } else if (t >= bridge->retry_time) {
            DropTCP(bridge, t);
        }
    }
    return 0;
}
