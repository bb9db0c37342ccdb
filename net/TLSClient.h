#pragma once
// An outgoing TLS connection with the carrier operations of the TCP client
// (net/ComCarrier.h) over a Socket, Mbed TLS doing the protocol. The
// server's certificate must lead to the trust store and name the host: the
// trust store is the built-in root (net/TLSRoot.h) unless a CA-bundle file is
// set, for the process or for one client, which then replaces it. The client
// owns its socket and library contexts; its creator owns the client.
#include <cstdint>

#include "Libs/FaultLog.h"
#include "Libs/wString.h"
#include "net/ComCarrier.h"
#include "net/TLSCompat.h"

enum TLSClient_State : int32_t {
    TLSCLIENT_FAILED = -1,
    TLSCLIENT_CREATED = 0,
    TLSCLIENT_WAITING = 1,  // name lookup pending, or the new socket reported an error
    TLSCLIENT_READY = 3,    // SSL context set up on the current socket
    TLSCLIENT_DISCONNECTED = 4,
};

struct TLSClient {
    wString host;                     // server name: SNI and the name the certificate must carry
    uint16_t port;                    // server port
    int32_t state;                    // TLSClient_State
    char caBundle[256];               // trust store file; empty for the built-in root
    Socket* socket;                   // null while there is none
    mbedtls_ssl_context ssl;          // one per connection, set up afresh on each connect
    mbedtls_ssl_config conf;          // client, TLS 1.2 or newer, verification required
    mbedtls_ctr_drbg_context drbg;    // seeded once per client ("tlsclient")
    mbedtls_entropy_context entropy;  // the random generator's source
    mbedtls_x509_crt anchors;         // the trust store
    uint8_t seeded;                   // 1 once drbg is seeded
    uint8_t anchorsLoaded;            // 1 once the trust store is parsed
    FaultLog waiting;                 // connects whose socket showed an error, until one stands
};

int TLSClient_InitializePtr(const char* host, uint16_t port, TLSClient** out);  // 0, -1 no memory
int TLSClient_Initialize(TLSClient* client, const char* host, uint16_t port);   // 0, -1 no memory
// At most 255 characters of path; "" goes back to the built-in root. Takes
// effect at the next connect that sets up a connection.
void TLSClient_SetCABundle(TLSClient* client, const char* path);
// The CA-bundle setting of the process: every client initialised afterwards
// starts with it ("" or NULL: the built-in root, the default).
void TLSClient_SetDefaultCABundle(const char* path);
// 0 ready (the TCP connect and the handshake go on inside reads and writes),
// 2 name lookup pending or socket not usable yet, 3 failed (logged).
int TLSClient_Connect(TLSClient* client);
// Bytes read or written; 0 nothing now (also a close without the peer's close
// alert); negative: a library error (the alert, a failed verification) or -1
// without a connection.
int TLSClient_Read(TLSClient* client, void* buffer, int size);
int TLSClient_Write(TLSClient* client, const void* data, int length);
int TLSClient_Disconnect(TLSClient* client);  // 1; the close alert once, when ready
void TLSClient_Dispose(TLSClient* client);
void TLSClient_DisposePtr(TLSClient** client);
ComCarrier TLSClient_Carrier(TLSClient* client);  // the four operations with client as the handle
