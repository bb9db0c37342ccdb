#pragma once
// A byte bridge between a serial carrier and a TCP carrier: what one side
// reads goes to the other in chunks of at most 16 bytes, and the TCP side is
// dropped (disconnected) and connected again, every 5 s, when it stops taking
// bytes, fails or its peer closes. The owner fills the handles and operations
// (SerialToTCP_UseSerial and SerialToTCP_UseTCPClient for the usual pair) and
// keeps owning both carriers; the bridge never closes the serial side.
#include <cstdint>

struct Serial;
struct TCPClient;

constexpr int SERIALTOTCP_CHUNK = 16;
constexpr uint32_t SERIALTOTCP_RETRY_S = 5;

// read: count, 0 nothing now, -2 the peer has closed, other negatives errors.
struct SerialToTCP {
    void* serial;                         // handle of the serial operations
    uint8_t serial_open;                  // 1 once serial_open_op succeeded
    int (*serial_open_op)(void* serial);  // 0 opened
    int (*serial_read)(void* serial, void* buffer, int size);
    int (*serial_write)(void* serial, const void* data, int length);
    int (*serial_close)(void* serial);  // held, never called
    void* tcp;                          // handle of the TCP operations
    uint8_t tcp_connected;              // 1 while the TCP side counts as up
    uint32_t retry_time;                // monotonic s: next connect, or when a stalled TCP side is dropped
    int (*tcp_connect)(void* tcp);      // 0 connected (started)
    int (*tcp_read)(void* tcp, void* buffer, int size);
    int (*tcp_write)(void* tcp, const void* data, int length);
    int (*tcp_disconnect)(void* tcp);        // called when the TCP side is dropped
    uint8_t serial_area[SERIALTOTCP_CHUNK];  // bytes read from serial
    uint8_t* to_tcp;                         // not yet written part of serial_area
    int to_tcp_count;
    uint8_t tcp_area[SERIALTOTCP_CHUNK];  // bytes read from TCP
    uint8_t* to_serial;                   // not yet written part of tcp_area
    int to_serial_count;
};

int SerialToTCP_Initialize(SerialToTCP* bridge);  // 0: everything cleared
// One step; the time base is the monotonic clock in seconds, not now. 0.
int SerialToTCP_Work(SerialToTCP* bridge, uint64_t now);
void SerialToTCP_Dispose(SerialToTCP* bridge);  // clears handles and operations; closes nothing

// The serial side: a Serial port (open, read, write, close).
void SerialToTCP_UseSerial(SerialToTCP* bridge, Serial* serial);
// The TCP side: a TCPClient, whose read gives -2 here once the peer has closed.
void SerialToTCP_UseTCPClient(SerialToTCP* bridge, TCPClient* client);
// TCPClient_Read telling a closed peer (-2) from nothing waiting (0).
int SerialToTCP_TCPClientRead(void* client, void* buffer, int size);
