#pragma once
// A real nginx on loopback for the HTTP clients and benchmarks, with its own
// configuration and document root in a temporary folder: static files,
// "/r302" (a redirect), "/r204" (no content), "/json" (a small JSON
// document), "/booking" (a booking service's reply), "/api/webhook/bench/t"
// (a web-hook point reply), PUT uploads under "/put/", and optionally an
// HTTPS listener with a given certificate and key.
#include <cstdint>
#include <memory>
#include <string>

#include "support/Support.h"

namespace vt {

class Nginx {
public:
    // An empty cert leaves the HTTPS listener out.
    explicit Nginx(const std::string& cert = "", const std::string& key = "");
    ~Nginx();
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    uint16_t tls_port() const { return tls_port_; }
    std::string root() const { return dir_.path() + "/www"; }  // files served from here
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    TempDir dir_{false};
    uint16_t port_ = 0, tls_port_ = 0;
    bool ok_ = false;
    std::unique_ptr<Peer> peer_;
};

// The fake of tests/support/http_fake.py on a free port, recording every
// request's exact bytes.
class HttpFake {
public:
    HttpFake();
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::string Requests() const;                                        // every request so far, each after "=== <n>\n"
    void Reply(const std::string& name, const std::string& body) const;  // what "/file/<name>" answers from now on

private:
    TempDir dir_{false};
    uint16_t port_ = 0;
    bool ok_ = false;
    std::unique_ptr<Peer> peer_;
};

}  // namespace vt
