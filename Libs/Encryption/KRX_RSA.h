#pragma once
// Set-up of the crypto library for RSA work (libtommath as its math back end,
// the random source registered as its PRNG) and the program's one source of
// cryptographic random bytes. The set-up runs once per process; every RSA
// operation passes the state and indexes of g_KRX_Internal to the library.
#include <cstddef>
#include <cstdint>
#include <tomcrypt.h>

struct KRX_Internal {
    prng_state prng;  // state handed to the library with prngIndex (the source keeps none)
    int prngIndex;    // the random source as a registered PRNG
    int hashIndex;    // SHA-1; only a valid index, the PKCS#1 v1.5 paddings never hash with it
};

extern KRX_Internal g_KRX_Internal;
extern int g_KRX_RSALib_Initialized;  // 1 once the set-up has succeeded

// 0 ready (at once on every later call), -1 PRNG not registered, -2 hash not registered.
// Prints "KRX_RSA_InitializeLib\r\n" when it starts the set-up.
int KRX_RSA_InitializeLib();

// Fills length bytes from the system's cryptographic random source; 0, cannot fail.
int s_read_KRX_ChosenRandomFunc(void* buffer, size_t length);
