#include "net/TLSServer.h"

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "Libs/WAllocator.h"
#include "net/Socket.h"

static constexpr char kPersonalisation[] = "tlsserver";

int TLSServer_Initialize(TLSServer* server, int reuse, void* user)
{
    server->callback = nullptr;
    server->seeded = 0;
    server->certificateLoaded = 0;
    // The contexts first, so that Dispose is safe whatever fails below.
    mbedtls_ssl_config_init(&server->conf);
    mbedtls_ctr_drbg_init(&server->drbg);
    mbedtls_entropy_init(&server->entropy);
    mbedtls_x509_crt_init(&server->certificate);
    mbedtls_pk_init(&server->key);
    return TCPServer_Initialize(&server->listener, reuse, user);
}

int TLSServer_InitializePtr(int reuse, void* user, TLSServer** out)
{
    return HeapRecord_InitializePtr(out,
                                    {.zeroed = true, .log = "TLSServer_Initialize: %i\r\n", .undo = TLSServer_Dispose},
                                    TLSServer_Initialize, reuse, user);
}

// The random generator, seeded once; the 3.x key parser needs it as well.
static int _Seed(TLSServer* server)
{
    if (server->seeded)
        return 0;
    int r = TLSCompat_Start();
    if (r == 0)
        r = mbedtls_ctr_drbg_seed(&server->drbg, mbedtls_entropy_func, &server->entropy,
                                  reinterpret_cast<const unsigned char*>(kPersonalisation),
                                  sizeof kPersonalisation - 1);
    server->seeded = r == 0;
    return r;
}

int TLSServer_SetCertificate(TLSServer* server, const char* certificatePath, const char* keyPath)
{
    int r = mbedtls_x509_crt_parse_file(&server->certificate, certificatePath);
    if (r != 0) {
        wrintf("TLSServer: mbedtls_x509_crt_parse_file failed: %d\r\n", r);
        return -1;
    }
    _Seed(server);
    r = TLSCompat_ParseKeyFile(&server->key, keyPath, &server->drbg);
    if (r != 0) {
        wrintf("TLSServer: mbedtls_pk_parse_keyfile failed: %d\r\n", r);
        return -2;
    }
    server->certificateLoaded = 1;
    return 0;
}

int TLSServer_SetCertificateData(TLSServer* server, const uint8_t* certificate, size_t certificateLength,
                                 const uint8_t* key, size_t keyLength)
{
    int r = mbedtls_x509_crt_parse(&server->certificate, certificate, certificateLength);
    if (r != 0) {
        wrintf("TLSServer: mbedtls_x509_crt_parse failed: %d\r\n", r);
        return -1;
    }
    _Seed(server);
    r = TLSCompat_ParseKey(&server->key, key, keyLength, &server->drbg);
    if (r != 0) {
        wrintf("TLSServer: mbedtls_pk_parse_key failed: %d\r\n", r);
        return -2;
    }
    server->certificateLoaded = 1;
    return 0;
}

int TLSServer_Listen(TLSServer* server, uint16_t port, TLSServer_Callback callback)
{
    wrintf("TLSServer_Listen(%u);\r\n", port);
    int r = _Seed(server);
    if (r != 0) {
        wrintf("TLSServer: mbedtls_ctr_drbg_seed failed: %d\r\n", r);
        return -1;
    }
    if (!server->certificateLoaded) {
        wrintf("TLSServer: certificate not loaded\r\n");
        return -2;
    }
    r = mbedtls_ssl_config_defaults(&server->conf, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT);
    if (r != 0) {
        wrintf("TLSServer: mbedtls_ssl_config_defaults failed: %d\r\n", r);
        return -3;
    }
    mbedtls_ssl_conf_rng(&server->conf, mbedtls_ctr_drbg_random, &server->drbg);
    TLSCompat_MinTLS12(&server->conf);
    TLSCompat_DefaultGroups(&server->conf);
    r = mbedtls_ssl_conf_own_cert(&server->conf, &server->certificate, &server->key);
    if (r != 0) {
        wrintf("TLSServer: mbedtls_ssl_conf_own_cert failed: %d\r\n", r);
        return -4;
    }
    r = TCPServer_Open(&server->listener, port);
    if (r != 0)
        return r - 4;  // -5 bind, -6 listen
    server->callback = callback;
    return 0;
}

// A connection that never reached its owner: no close alert.
static void _Drop(TLSServer_Connection* connection)
{
    mbedtls_ssl_free(&connection->ssl);
    Socket_DisposePtr(&connection->socket);
    WAllocator_Free(connection);
}

void TLSServer_Work(TLSServer* server)
{
    Socket* socket = TCPServer_Accept(&server->listener, "TLSServer newFd");
    if (!socket)
        return;
    TLSCompat_NoDelay(socket->descriptor);

    auto* connection = static_cast<TLSServer_Connection*>(WAllocator_Calloc(sizeof(TLSServer_Connection)));
    if (!connection) {
        Socket_DisposePtr(&socket);
        return;
    }
    connection->socket = socket;
    connection->handshakeDone = 0;
    mbedtls_ssl_init(&connection->ssl);
    int r = mbedtls_ssl_setup(&connection->ssl, &server->conf);
    if (r != 0) {
        wrintf("TLSServer: mbedtls_ssl_setup failed: %d\r\n", r);
        _Drop(connection);
        return;
    }
    // Every socket error ends a server connection.
    mbedtls_ssl_set_bio(&connection->ssl, connection, TLSCompat_Send<TLSServer_Connection, false>,
                        TLSCompat_Receive<TLSServer_Connection, false>, nullptr);
    r = mbedtls_ssl_handshake(&connection->ssl);
    if (r == 0) {
        connection->handshakeDone = 1;
    } else if (!TLSCompat_IsWant(r)) {
        wrintf("TLSServer: mbedtls_ssl_handshake failed: %d\r\n", r);
        _Drop(connection);
        return;
    }
    if (!server->callback || server->callback(connection, server->listener.user) != 0)
        TLSServer_Connection_DisposePtr(&connection);
}

void TLSServer_Disconnect(TLSServer* server) { TCPServer_Disconnect(&server->listener); }

void TLSServer_Dispose(TLSServer* server)
{
    TLSServer_Disconnect(server);
    mbedtls_pk_free(&server->key);
    mbedtls_x509_crt_free(&server->certificate);
    mbedtls_ssl_config_free(&server->conf);
    mbedtls_ctr_drbg_free(&server->drbg);
    mbedtls_entropy_free(&server->entropy);
}

void TLSServer_DisposePtr(TLSServer** server) { HeapRecord_DisposePtr(server, TLSServer_Dispose); }

int TLSServer_Connection_Read(TLSServer_Connection* connection, void* buffer, int size)
{
    if (!connection->socket || size < 0)
        return -1;
    if (!connection->handshakeDone) {
        int r = mbedtls_ssl_handshake(&connection->ssl);
        if (TLSCompat_IsWant(r))
            return 0;
        if (r != 0)
            return -1;
        connection->handshakeDone = 1;
    }
    int r = mbedtls_ssl_read(&connection->ssl, static_cast<unsigned char*>(buffer), size_t(size));
    return TLSCompat_IsWant(r) ? 0 : r;
}

int TLSServer_Connection_Write(TLSServer_Connection* connection, const void* data, int length)
{
    if (!connection->socket || length < 0)
        return -1;
    if (!connection->handshakeDone)
        return 0;
    int r = mbedtls_ssl_write(&connection->ssl, static_cast<const unsigned char*>(data), size_t(length));
    return TLSCompat_IsWant(r) ? 0 : r;
}

void TLSServer_Connection_Disconnect(TLSServer_Connection* connection)
{
    if (!connection->socket)
        return;
    mbedtls_ssl_close_notify(&connection->ssl);
    Socket_DisposePtr(&connection->socket);
}

void TLSServer_Connection_Dispose(TLSServer_Connection* connection)
{
    TLSServer_Connection_Disconnect(connection);
    mbedtls_ssl_free(&connection->ssl);
}

void TLSServer_Connection_DisposePtr(TLSServer_Connection** connection)
{
    HeapRecord_DisposePtr(connection, TLSServer_Connection_Dispose);
}
