#pragma once
// The few Mbed TLS calls whose form differs between the 2.28 and 3.x series,
// behind one name each, and the socket transport the TLS client and server
// hand the library. Everything else they call is common to both series.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/error.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/version.h>
#include <mbedtls/x509_crt.h>
#if MBEDTLS_VERSION_MAJOR >= 3
#include <psa/crypto.h>
#endif

#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "net/Socket.h"

// 3.x runs its TLS 1.3 key schedule through PSA, which must be started once
// per process before a handshake; 2.28 has nothing to start. 0, else the
// negative PSA status.
inline int TLSCompat_Start()
{
#if MBEDTLS_VERSION_MAJOR >= 3
    return (int)psa_crypto_init();  // PSA_SUCCESS is 0, its errors negative
#else
    return 0;
#endif
}

// Refuses anything older than TLS 1.2 (version 0x0303).
inline void TLSCompat_MinTLS12(mbedtls_ssl_config* conf)
{
#if MBEDTLS_VERSION_NUMBER >= 0x03020000
    mbedtls_ssl_conf_min_tls_version(conf, MBEDTLS_SSL_VERSION_TLS1_2);
#else
    mbedtls_ssl_conf_min_version(conf, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_3);
#endif
}

// The key-exchange groups in 3.6's default order, fastest first. 2.28 would
// offer every curve it has, strongest first: secp521r1 (some three times the
// handshake time of x25519) and the 192- and 224-bit curves that 3.x dropped.
inline void TLSCompat_DefaultGroups(mbedtls_ssl_config* conf)
{
#if MBEDTLS_VERSION_MAJOR < 3
    static const mbedtls_ecp_group_id groups[] = {
#ifdef MBEDTLS_ECP_DP_CURVE25519_ENABLED
        MBEDTLS_ECP_DP_CURVE25519,
#endif
#ifdef MBEDTLS_ECP_DP_SECP256R1_ENABLED
        MBEDTLS_ECP_DP_SECP256R1,
#endif
#ifdef MBEDTLS_ECP_DP_SECP384R1_ENABLED
        MBEDTLS_ECP_DP_SECP384R1,
#endif
#ifdef MBEDTLS_ECP_DP_CURVE448_ENABLED
        MBEDTLS_ECP_DP_CURVE448,
#endif
#ifdef MBEDTLS_ECP_DP_SECP521R1_ENABLED
        MBEDTLS_ECP_DP_SECP521R1,
#endif
#ifdef MBEDTLS_ECP_DP_BP256R1_ENABLED
        MBEDTLS_ECP_DP_BP256R1,
#endif
#ifdef MBEDTLS_ECP_DP_BP384R1_ENABLED
        MBEDTLS_ECP_DP_BP384R1,
#endif
#ifdef MBEDTLS_ECP_DP_BP512R1_ENABLED
        MBEDTLS_ECP_DP_BP512R1,
#endif
        MBEDTLS_ECP_DP_NONE,
    };
    mbedtls_ssl_conf_curves(conf, groups);
#else
    (void)conf;  // already the library's default
#endif
}

// Private keys without a password; 3.x wants the random generator for its
// blinding, 2.28 takes none.
inline int TLSCompat_ParseKeyFile(mbedtls_pk_context* pk, const char* path, mbedtls_ctr_drbg_context* drbg)
{
#if MBEDTLS_VERSION_MAJOR >= 3
    return mbedtls_pk_parse_keyfile(pk, path, nullptr, mbedtls_ctr_drbg_random, drbg);
#else
    (void)drbg;
    return mbedtls_pk_parse_keyfile(pk, path, nullptr);
#endif
}

inline int TLSCompat_ParseKey(mbedtls_pk_context* pk, const unsigned char* key, size_t length,
                              mbedtls_ctr_drbg_context* drbg)
{
#if MBEDTLS_VERSION_MAJOR >= 3
    return mbedtls_pk_parse_key(pk, key, length, nullptr, 0, mbedtls_ctr_drbg_random, drbg);
#else
    (void)drbg;
    return mbedtls_pk_parse_key(pk, key, length, nullptr, 0);
#endif
}

// A library result that only says "call again": the socket would block, or
// (3.x, TLS 1.3) a record that merely carried a new session ticket.
inline bool TLSCompat_IsWant(int result)
{
    return result == MBEDTLS_ERR_SSL_WANT_READ || result == MBEDTLS_ERR_SSL_WANT_WRITE;
}
inline bool TLSCompat_IsTicket(int result)
{
#ifdef MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET
    return result == MBEDTLS_ERR_SSL_RECEIVED_NEW_SESSION_TICKET;
#else
    (void)result;
    return false;
#endif
}

// 1 when the descriptor holds a pending error or its error cannot be read.
inline int TLSCompat_PendingError(int descriptor)
{
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0;
}

// A socket read or write result as the library's transport callbacks return
// it: counts as they are, 0 as want (read or write, given), an error as an
// internal error, or, when retryPending and the socket still holds an error,
// as want again.
inline int TLSCompat_Transport(int result, int descriptor, int want, bool retryPending)
{
    if (result > 0)
        return result;
    if (result == 0)
        return want;
    return retryPending && TLSCompat_PendingError(descriptor) ? want : MBEDTLS_ERR_SSL_INTERNAL_ERROR;
}

// The library sends each handshake record by itself: without Nagle's
// algorithm the second record of a flight does not wait for the peer's
// delayed acknowledgement (some 40 ms per handshake).
inline void TLSCompat_NoDelay(int descriptor) { Socket_SetNoDelay(descriptor); }

// The send and receive callbacks for mbedtls_ssl_set_bio, over the Socket
// of an Owner record (TLSClient or TLSServer_Connection) passed as context;
// without a socket they fail.
template <class Owner, bool RetryPending>
int TLSCompat_Send(void* context, const unsigned char* data, size_t length)
{
    Socket* socket = static_cast<Owner*>(context)->socket;
    if (!socket)
        return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
    int n = Socket_Write(socket, data, length > INT32_MAX ? INT32_MAX : int(length));
    return TLSCompat_Transport(n, socket->descriptor, MBEDTLS_ERR_SSL_WANT_WRITE, RetryPending);
}

template <class Owner, bool RetryPending>
int TLSCompat_Receive(void* context, unsigned char* buffer, size_t size)
{
    Socket* socket = static_cast<Owner*>(context)->socket;
    if (!socket)
        return MBEDTLS_ERR_SSL_INTERNAL_ERROR;
    int n = Socket_Read(socket, buffer, size > INT32_MAX ? INT32_MAX : int(size));
    return TLSCompat_Transport(n, socket->descriptor, MBEDTLS_ERR_SSL_WANT_READ, RetryPending);
}
