#pragma once
// Certificates for TLS tests, made with openssl in a temporary folder: a
// trusted test CA with a server certificate for localhost and 127.0.0.1, a
// second CA that signed nothing we serve, and a certificate of the test CA
// for another host name; plus openssl s_server as a real TLS peer.
#include <cstdint>
#include <memory>
#include <string>

#include "Support.h"

namespace vt {

// EC P-256 keys, PEM files, certificates valid for ten years from now.
class TestCA {
public:
    TestCA();                       // makes everything; ok tells whether openssl did
    static const TestCA& Shared();  // one per test program, made on first use

    struct Pair {
        std::string cert, key;  // PEM file paths
    };
    // A further certificate of the test CA for subject CN=cn with the
    // subjectAltName text san (e.g. "DNS:a.test,IP:10.0.0.1"), files named
    // after name. Empty paths when openssl failed.
    Pair Issue(const std::string& name, const std::string& cn, const std::string& san) const;

    bool ok = false;
    std::string dir;  // where the files are
    Pair ca;          // the trusted CA (self-signed)
    Pair server;      // CN=localhost, SAN DNS:localhost, IP:127.0.0.1
    Pair wrongHost;   // CN=wrong.test, SAN DNS:wrong.test, signed by ca
    Pair wrongCa;     // an unrelated self-signed CA

private:
    std::unique_ptr<TempDir> tmp_;
    Pair MakeCA(const std::string& name, const std::string& cn) const;
};

// openssl s_server on 127.0.0.1 at a free port with a certificate, its
// output (the -msg trace and what it received) in a log file. extra holds
// further options, e.g. "-rev" (each line sent back reversed) or "-www".
class SServer {
public:
    // folder: where it runs, the root of what -WWW serves; empty: the test's folder.
    SServer(const TestCA::Pair& identity, const std::string& extra = "-rev", const std::string& folder = "");
    uint16_t port = 0;
    bool ok = false;  // listening
    std::string Log() const;
    int Received(const std::string& text) const;  // ReceivedCount of the log
    Peer& peer() { return *peer_; }

private:
    TempDir dir_{false};
    std::unique_ptr<Peer> peer_;
};

// In an openssl -msg trace (s_server or s_client), the lines of messages
// received ("<<< ...") that contain text, e.g. "close_notify".
int ReceivedCount(const std::string& trace, const std::string& text);

}  // namespace vt
