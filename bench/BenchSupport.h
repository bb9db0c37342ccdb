#pragma once
// Shared pieces of the benchmarks: silencing standard output while a timed
// loop prints, and the few libcrypto entry points the crypto benchmarks
// compare against (the library `openssl` uses, looked up at run time because
// the program does not link it).
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace vb {

// size bytes of a fixed, irregular pattern: the same input for ours and theirs.
inline std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = uint8_t(i * 131 + (i >> 7));
    return v;
}

// A connected loopback TCP pair on port (a free one), no Nagle delay: the raw baselines' wire.
inline void TcpPair(uint16_t port, int* client, int* server, int (*dial)(uint16_t))
{
    int listener = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    *client = dial(port);
    *server = accept(listener, nullptr, nullptr);
    close(listener);
    setsockopt(*client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(*server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Sends bytes on from and reads as many on to (blocking), into scratch.
inline void Bounce(int from, int to, const std::vector<uint8_t>& bytes, std::vector<uint8_t>& scratch)
{
    send(from, bytes.data(), bytes.size(), 0);
    for (size_t got = 0; got < bytes.size();) {
        ssize_t n = recv(to, scratch.data(), bytes.size() - got, 0);
        if (n <= 0)
            return;
        got += size_t(n);
    }
}

// As Bounce, the bytes sent as count messages of equal size, one send each.
inline void BounceEach(int from, int to, const std::vector<uint8_t>& bytes, size_t count, std::vector<uint8_t>& scratch)
{
    const size_t each = bytes.size() / count;
    for (size_t k = 0; k < count; k++)
        send(from, bytes.data() + k * each, each, 0);
    for (size_t got = 0; got < each * count;) {
        ssize_t n = recv(to, scratch.data(), each * count - got, 0);
        if (n <= 0)
            return;
        got += size_t(n);
    }
}

// Standard output goes to /dev/null while this lives.
struct Quiet {
    int saved;
    Quiet()
    {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~Quiet()
    {
        fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
};

// ok is false when the library or any entry point is missing.
struct Libcrypto {
    void* (*ctxNew)();
    void (*ctxFree)(void*);
    const void* (*aes256cbc)();
    const void* (*md5)();
    int (*encryptInit)(void*, const void*, void*, const unsigned char*, const unsigned char*);
    int (*encryptUpdate)(void*, unsigned char*, int*, const unsigned char*, int);
    int (*encryptFinal)(void*, unsigned char*, int*);
    int (*decryptInit)(void*, const void*, void*, const unsigned char*, const unsigned char*);
    int (*decryptUpdate)(void*, unsigned char*, int*, const unsigned char*, int);
    int (*decryptFinal)(void*, unsigned char*, int*);
    int (*pbkdf2)(const char*, int, const unsigned char*, int, int, const void*, int, unsigned char*);
    void* (*d2iPrivate)(void**, const unsigned char**, long);
    void* (*d2iPublic)(void**, const unsigned char**, long);
    int (*privateEncrypt)(int, const unsigned char*, unsigned char*, void*, int);
    int (*publicDecrypt)(int, const unsigned char*, unsigned char*, void*, int);
    void (*rsaFree)(void*);
    bool ok;
};

template <class F>
void Bind(void* lib, const char* name, F& fn, bool& ok)
{
    fn = reinterpret_cast<F>(dlsym(lib, name));
    ok = ok && fn;
}

inline const Libcrypto& Crypto()
{
    static Libcrypto c = [] {
        Libcrypto l{};
        void* lib = dlopen("libcrypto.so.3", RTLD_NOW);
        l.ok = lib != nullptr;
        if (!lib)
            return l;
        Bind(lib, "EVP_CIPHER_CTX_new", l.ctxNew, l.ok);
        Bind(lib, "EVP_CIPHER_CTX_free", l.ctxFree, l.ok);
        Bind(lib, "EVP_aes_256_cbc", l.aes256cbc, l.ok);
        Bind(lib, "EVP_md5", l.md5, l.ok);
        Bind(lib, "EVP_EncryptInit_ex", l.encryptInit, l.ok);
        Bind(lib, "EVP_EncryptUpdate", l.encryptUpdate, l.ok);
        Bind(lib, "EVP_EncryptFinal_ex", l.encryptFinal, l.ok);
        Bind(lib, "EVP_DecryptInit_ex", l.decryptInit, l.ok);
        Bind(lib, "EVP_DecryptUpdate", l.decryptUpdate, l.ok);
        Bind(lib, "EVP_DecryptFinal_ex", l.decryptFinal, l.ok);
        Bind(lib, "PKCS5_PBKDF2_HMAC", l.pbkdf2, l.ok);
        Bind(lib, "d2i_RSAPrivateKey", l.d2iPrivate, l.ok);
        Bind(lib, "d2i_RSAPublicKey", l.d2iPublic, l.ok);
        Bind(lib, "RSA_private_encrypt", l.privateEncrypt, l.ok);
        Bind(lib, "RSA_public_decrypt", l.publicDecrypt, l.ok);
        Bind(lib, "RSA_free", l.rsaFree, l.ok);
        return l;
    }();
    return c;
}

}  // namespace vb
