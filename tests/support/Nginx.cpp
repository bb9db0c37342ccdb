/*
 * Writes an nginx configuration into a temporary folder and runs nginx on it as a child process; a
 * Python HTTP fake is run the same way. Both constructors pick a free port, start the child and
 * then wait on that port, so ok() tells whether the wait succeeded, not merely that a process was
 * started. The test and the fake also share a folder: recorded requests are read from it and reply
 * bodies are put into it.
 */
#include "support/Nginx.h"

#include <sys/stat.h>
#include <unistd.h>

namespace vt {

namespace {

std::string Locations()
{
    // Both the HTTP and the HTTPS server block include this text, so a path answers alike on
    // either port.
    return "    location /put/ { dav_methods PUT; create_full_put_path on; }\n"
           "    location = /r302 { return 302 /small.txt; }\n"
           "    location = /r204 { return 204; }\n"
           "    location = /json { default_type application/json; return 200 '{\"status\":\"ok\",\"value\":42}'; }\n"
           // A booking one hour after the fake clocks' 2026-01-01 00:00 UTC, for an hour.
           "    location = /booking { default_type application/json; return 200 "
           "'{\"success\":0,\"title\":\"M\xc3\xb6te\",\"start\":1767229200,\"end\":1767232800,\"heat\":21}'; }\n"
           // The bytes the web-hook API answers for the benchmark's point.
           "    location = /api/webhook/bench/t { default_type application/json; return 200 "
           "'{\"name\":\"t\",\"direction\":1,\"type\":10,\"value\":\"FLOAT(21.50)\",\"unit\":\"C\"}'; }\n";
}

}  // namespace

Nginx::Nginx(const std::string& cert, const std::string& key)
{
    const std::string d = dir_.path();
    mkdir((d + "/www").c_str(), 0777);
    mkdir((d + "/www/put").c_str(), 0777);
    port_ = FreePort();
    // One foreground process: the child that peer_ holds is the server itself, with no detached
    // daemon or workers to outlive it.
    std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\n";
    if (geteuid() == 0)
        conf += "user root;\n";
    // Log, pid and temp paths all lie in this instance's folder, so parallel instances share none
    // of them. The body limit is raised because nginx's default of 1 MB would refuse larger
    // uploads.
    conf += "error_log " + d + "/error.log;\npid " + d +
            "/nginx.pid;\n"
            "events { worker_connections 1024; }\nhttp {\n  access_log off;\n"
            "  client_body_temp_path " +
            d + "/body;\n  proxy_temp_path " + d +
            "/proxy;\n"
            "  fastcgi_temp_path " +
            d + "/fastcgi;\n  uwsgi_temp_path " + d +
            "/uwsgi;\n"
            "  scgi_temp_path " +
            d +
            "/scgi;\n  client_max_body_size 200m;\n"
            "  default_type application/octet-stream;\n  keepalive_requests 100000;\n"
            "  server {\n    listen 127.0.0.1:" +
            std::to_string(port_) + ";\n    root " + d + "/www;\n" + Locations() + "  }\n";
    if (!cert.empty()) {
        tls_port_ = FreePort();
        // Nothing listens on port_ yet, so FreePort may hand out the same number again.
        while (tls_port_ == port_)
            tls_port_ = FreePort();
        conf += "  server {\n    listen 127.0.0.1:" + std::to_string(tls_port_) + " ssl;\n    root " + d + "/www;\n" +
                "    ssl_certificate " + cert + ";\n    ssl_certificate_key " + key + ";\n" + Locations() + "  }\n";
    }
    conf += "}\n";
    WriteFile(d + "/nginx.conf", conf);
    peer_ = std::make_unique<Peer>(std::vector<std::string>{"nginx", "-p", d, "-c", d + "/nginx.conf"});
    // Without a certificate tls_port_ is still 0 and only the HTTP port is awaited.
    ok_ = WaitForPort(port_) && (!tls_port_ || WaitForPort(tls_port_));
}

Nginx::~Nginx() { peer_.reset(); }

HttpFake::HttpFake()
{
    port_ = FreePort();
    peer_ = std::make_unique<Peer>(
        std::vector<std::string>{"/usr/bin/python3", std::string(VORN_SOURCE_DIR) + "/tests/support/http_fake.py",
                                 std::to_string(port_), dir_.path() + "/requests"});
    ok_ = WaitForPort(port_);
}

std::string HttpFake::Requests() const { return ReadFile(dir_.path() + "/requests"); }

void HttpFake::Reply(const std::string& name, const std::string& body) const
{
    // The rename replaces the old reply in one step, so a reader finds either the old body or the
    // new one, never half of it.
    WriteFile(dir_.path() + "/" + name + ".tmp", body);
    rename((dir_.path() + "/" + name + ".tmp").c_str(), (dir_.path() + "/" + name).c_str());
}

}  // namespace vt
