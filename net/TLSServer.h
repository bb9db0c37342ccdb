#pragma once
// A non-blocking TLS listener: like the TCP server it accepts at most one
// connection per work step, starts its handshake and hands it as a
// TLSServer_Connection to the accept callback, which owns it when it returns
// 0 (any other result has the server close it). The server owns its own
// certificate, key and random generator; its connections use its
// configuration, so they must be disposed before it is.
#include <cstdint>

#include "net/TCPServer.h"
#include "net/TLSCompat.h"

struct TLSServer_Connection;

using TLSServer_Callback = int (*)(TLSServer_Connection* connection, void* user);

struct TLSServer {
    TCPServer listener;               // port, listening socket, bound address, user; its callback unused
    TLSServer_Callback callback;      // accept callback: 0 keeps the connection
    mbedtls_ssl_config conf;          // server, TLS 1.2 or newer, no client certificates
    mbedtls_ctr_drbg_context drbg;    // seeded once per server ("tlsserver")
    mbedtls_entropy_context entropy;  // the random generator's source
    mbedtls_x509_crt certificate;     // own certificate chain
    mbedtls_pk_context key;           // own private key
    uint8_t seeded;                   // 1 once drbg is seeded
    uint8_t certificateLoaded;        // 1 once certificate and key are parsed
};

struct TLSServer_Connection {
    Socket* socket;           // null once disconnected
    mbedtls_ssl_context ssl;  // set up from the server's configuration
    uint8_t handshakeDone;    // 1 once the handshake has completed
};

int TLSServer_InitializePtr(int reuse, void* user, TLSServer** out);  // 0, -1 no memory, -2 no socket (logged)
int TLSServer_Initialize(TLSServer* server, int reuse, void* user);   // 0, -1 no socket; reuse 1 sets SO_REUSEADDR
// 0; -1 certificate not parsed, -2 key not parsed (logged). PEM data in
// memory is passed with its terminating zero counted in the length.
int TLSServer_SetCertificate(TLSServer* server, const char* certificatePath, const char* keyPath);
int TLSServer_SetCertificateData(TLSServer* server, const uint8_t* certificate, size_t certificateLength,
                                 const uint8_t* key, size_t keyLength);
// 0; -1 random generator, -2 no certificate yet, -3 configuration, -4 own
// certificate refused, -5 bind, -6 listen (the listening socket is closed).
int TLSServer_Listen(TLSServer* server, uint16_t port, TLSServer_Callback callback);
void TLSServer_Work(TLSServer* server);        // accepts at most one connection
void TLSServer_Disconnect(TLSServer* server);  // closes the listening socket
void TLSServer_Dispose(TLSServer* server);
void TLSServer_DisposePtr(TLSServer** server);

// Bytes read; 0 nothing now (the handshake advances inside reads); -1 a failed
// handshake or no connection; other negatives are library errors (the peer's
// close alert among them).
int TLSServer_Connection_Read(TLSServer_Connection* connection, void* buffer, int size);
// Bytes written; 0 nothing now, also while the handshake is not done (a
// server reads before it writes); negative as for reads.
int TLSServer_Connection_Write(TLSServer_Connection* connection, const void* data, int length);
void TLSServer_Connection_Disconnect(TLSServer_Connection* connection);  // the close alert once, then the socket
void TLSServer_Connection_Dispose(TLSServer_Connection* connection);
void TLSServer_Connection_DisposePtr(TLSServer_Connection** connection);
