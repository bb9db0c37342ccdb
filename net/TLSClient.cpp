#include "net/TLSClient.h"

#include <cstring>
#include <netinet/in.h>

#include "Libs/Console.h"
#include "Libs/HeapRecord.h"
#include "net/Socket.h"
#include "net/TLSRoot.h"
#include "net/Vorn_DNSClient.h"

static constexpr char kPersonalisation[] = "tlsclient";
static char s_DefaultCABundle[sizeof TLSClient::caBundle];  // "": the built-in root

// At most 255 characters of path, the rest zero-filled.
static void _CopyPath(char (&to)[sizeof TLSClient::caBundle], const char* path)
{
    memset(to, 0, sizeof to);
    if (path)
        memcpy(to, path, strnlen(path, sizeof to - 1));
}

void TLSClient_SetDefaultCABundle(const char* path) { _CopyPath(s_DefaultCABundle, path); }

int TLSClient_Initialize(TLSClient* client, const char* host, uint16_t port)
{
    if (wString_InitializeText(&client->host, 8, host) != 0)
        return -1;
    client->port = port;
    client->state = TLSCLIENT_CREATED;
    _CopyPath(client->caBundle, s_DefaultCABundle);
    client->socket = nullptr;
    client->waiting = {};
    mbedtls_ssl_init(&client->ssl);
    mbedtls_ssl_config_init(&client->conf);
    mbedtls_ctr_drbg_init(&client->drbg);
    mbedtls_entropy_init(&client->entropy);
    mbedtls_x509_crt_init(&client->anchors);
    client->seeded = 0;
    client->anchorsLoaded = 0;
    return 0;
}

int TLSClient_InitializePtr(const char* host, uint16_t port, TLSClient** out)
{
    return HeapRecord_InitializePtr(out, {.zeroed = true, .failed = -1}, TLSClient_Initialize, host, port);
}

void TLSClient_SetCABundle(TLSClient* client, const char* path)
{
    _CopyPath(client->caBundle, path);
    client->anchorsLoaded = 0;  // parsed again by the next connect
}

// The trust store: the CA-bundle file when one is set, else the built-in
// root. A bundle may hold certificates this library cannot read; it is used
// when at least one parses. 0, else the parser's error code.
static int _LoadAnchors(TLSClient* client)
{
    mbedtls_x509_crt_free(&client->anchors);
    mbedtls_x509_crt_init(&client->anchors);
    int r;
    if (client->caBundle[0]) {
        r = mbedtls_x509_crt_parse_file(&client->anchors, client->caBundle);
        if (r > 0 && client->anchors.version != 0)
            r = 0;
        else if (r > 0)
            r = MBEDTLS_ERR_X509_INVALID_FORMAT;
    } else {
        r = mbedtls_x509_crt_parse(&client->anchors, reinterpret_cast<const unsigned char*>(TLSROOT_ISRG_X1),
                                   sizeof TLSROOT_ISRG_X1);
    }
    return r;
}

static int _Fail(TLSClient* client)
{
    client->state = TLSCLIENT_FAILED;
    return ComCarrier_State_Failed;
}

int TLSClient_Connect(TLSClient* client)
{
    if (client->state == TLSCLIENT_READY)
        return ComCarrier_State_Connected;
    if (!client->seeded) {
        int r = TLSCompat_Start();
        if (r == 0)
            r = mbedtls_ctr_drbg_seed(&client->drbg, mbedtls_entropy_func, &client->entropy,
                                      reinterpret_cast<const unsigned char*>(kPersonalisation),
                                      sizeof kPersonalisation - 1);
        if (r != 0) {
            wrintf("TLSClient: mbedtls_ctr_drbg_seed failed: %d\n", r);
            return _Fail(client);
        }
        client->seeded = 1;
    }
    if (!client->anchorsLoaded) {
        int r = _LoadAnchors(client);
        if (r != 0) {
            if (client->caBundle[0])
                wrintf("TLSClient: mbedtls_x509_crt_parse_file(%s) failed: %d\n", client->caBundle, r);
            else
                wrintf("TLSClient: mbedtls_x509_crt_parse failed: %d\n", r);
            return _Fail(client);
        }
        client->anchorsLoaded = 1;
    }

    uint32_t ipv4 = 0;
    int resolved = Vorn_DNSClient_Resolve(client->host.text, &ipv4);
    if (resolved == VORN_DNS_PENDING) {
        client->state = TLSCLIENT_WAITING;
        return ComCarrier_State_Pending;
    }
    if (!Vorn_DNSClient_HasAddress(resolved)) {
        wrintf("TLSClient: DNS resolve failed: %i\n", resolved);
        return _Fail(client);
    }

    Socket_DisposePtr(&client->socket);
    int r = Socket_InitializePtr(SOCK_STREAM, IPPROTO_TCP, ipv4, client->port, nullptr, &client->socket);
    if (r != 0) {
        wrintf("TLSClient: Socket_InitializePtr failed: %d\n", r);
        return _Fail(client);
    }
    // Callers try again on every pass: the line comes once, then once a minute.
    if (TLSCompat_PendingError(client->socket->descriptor)) {
        FaultLog_Seen(&client->waiting, "TLSClient: Socket not connected, waiting for connection... (%s:%u)",
                      client->host.text, unsigned(client->port));
        client->state = TLSCLIENT_WAITING;
        return ComCarrier_State_Pending;
    }
    FaultLog_End(&client->waiting, "TLSClient: %s:%u connects again", client->host.text, unsigned(client->port));
    TLSCompat_NoDelay(client->socket->descriptor);

    // A fresh context and configuration for every connection.
    mbedtls_ssl_free(&client->ssl);
    mbedtls_ssl_init(&client->ssl);
    mbedtls_ssl_config_free(&client->conf);
    mbedtls_ssl_config_init(&client->conf);
    r = mbedtls_ssl_config_defaults(&client->conf, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT);
    if (r != 0) {
        wrintf("TLSClient: mbedtls_ssl_config_defaults failed: %d\n", r);
        return _Fail(client);
    }
    mbedtls_ssl_conf_authmode(&client->conf, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_rng(&client->conf, mbedtls_ctr_drbg_random, &client->drbg);
    mbedtls_ssl_conf_ca_chain(&client->conf, &client->anchors, nullptr);
    TLSCompat_MinTLS12(&client->conf);
    TLSCompat_DefaultGroups(&client->conf);
    r = mbedtls_ssl_setup(&client->ssl, &client->conf);
    if (r != 0) {
        wrintf("TLSClient: mbedtls_ssl_setup failed: %d\n", r);
        return _Fail(client);
    }
    r = mbedtls_ssl_set_hostname(&client->ssl, client->host.text);
    if (r != 0) {
        wrintf("TLSClient: mbedtls_ssl_set_hostname failed: %d\n", r);
        return _Fail(client);
    }
    // A socket that still holds an error counts as "try again" here.
    mbedtls_ssl_set_bio(&client->ssl, client, TLSCompat_Send<TLSClient, true>, TLSCompat_Receive<TLSClient, true>,
                        nullptr);
    client->state = TLSCLIENT_READY;
    return ComCarrier_State_Connected;
}

int TLSClient_Read(TLSClient* client, void* buffer, int size)
{
    if (client->state != TLSCLIENT_READY || size < 0)
        return -1;
    int r;
    // A record that only carried a session ticket is no error; the next may be data.
    while (TLSCompat_IsTicket(r = mbedtls_ssl_read(&client->ssl, static_cast<unsigned char*>(buffer), size_t(size))))
        ;
    return TLSCompat_IsWant(r) ? 0 : r;
}

int TLSClient_Write(TLSClient* client, const void* data, int length)
{
    if (client->state != TLSCLIENT_READY || length < 0)
        return -1;
    int r = mbedtls_ssl_write(&client->ssl, static_cast<const unsigned char*>(data), size_t(length));
    return TLSCompat_IsWant(r) || TLSCompat_IsTicket(r) ? 0 : r;
}

int TLSClient_Disconnect(TLSClient* client)
{
    if (client->state == TLSCLIENT_READY)
        mbedtls_ssl_close_notify(&client->ssl);
    Socket_DisposePtr(&client->socket);
    client->state = TLSCLIENT_DISCONNECTED;
    return 1;
}

void TLSClient_Dispose(TLSClient* client)
{
    TLSClient_Disconnect(client);
    mbedtls_x509_crt_free(&client->anchors);
    mbedtls_ssl_free(&client->ssl);
    mbedtls_ssl_config_free(&client->conf);
    mbedtls_ctr_drbg_free(&client->drbg);
    mbedtls_entropy_free(&client->entropy);
    wString_Dispose(&client->host);
    memset(client, 0, sizeof *client);
}

void TLSClient_DisposePtr(TLSClient** client) { HeapRecord_DisposePtr(client, TLSClient_Dispose); }

ComCarrier TLSClient_Carrier(TLSClient* client)
{
    return ComCarrier{
        client,
        [](void* h) { return TLSClient_Connect(static_cast<TLSClient*>(h)); },
        [](void* h, void* b, int n) { return TLSClient_Read(static_cast<TLSClient*>(h), b, n); },
        [](void* h, const void* d, int n) { return TLSClient_Write(static_cast<TLSClient*>(h), d, n); },
        [](void* h) { return TLSClient_Disconnect(static_cast<TLSClient*>(h)); },
    };
}
