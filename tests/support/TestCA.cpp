/*
 * Runs the openssl command line through the shell to make test certificates, and starts openssl
 * s_server as a peer process. The TestCA constructor writes the shared config first, then makes
 * both CAs, then has the trusted one sign the leaf certificates, since each step reads files of
 * the one before. A failed command comes back as a Pair with empty paths, which the constructor
 * turns into ok. SServer sends its output to a log file, and the counting of received messages
 * works on that text alone.
 */
#include "TestCA.h"

#include <atomic>
#include <string_view>

#include "Shell.h"

namespace vt {

// Requests without prompts, and the extensions of a CA.
static const char kConfig[] = "[req]\n"
                              "distinguished_name = dn\n"
                              "prompt = no\n"
                              "[dn]\n"
                              "[ca]\n"
                              "basicConstraints = critical,CA:TRUE\n"
                              "keyUsage = critical,keyCertSign,cRLSign\n"
                              "subjectKeyIdentifier = hash\n";

// The extensions of a TLS server certificate, for its subjectAltName.
static std::string LeafExtensions(const std::string& san)
{
    return "basicConstraints = CA:FALSE\n"
           "keyUsage = critical,digitalSignature,keyEncipherment\n"
           "extendedKeyUsage = serverAuth\n"
           "subjectAltName = " +
           san + "\n";
}

// Starts with a space because it is appended straight after another argument. -nodes leaves the
// key unencrypted, so openssl asks for no passphrase.
static const char kNewKey[] = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// The text must hold no single quote, which would end the quoting early.
static std::string Quote(const std::string& s) { return "'" + s + "'"; }

TestCA::Pair TestCA::MakeCA(const std::string& name, const std::string& cn) const
{
    Pair p{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
    std::string r =
        Sh("openssl req -x509 -config " + Quote(dir + "/openssl.cnf") + " -extensions ca" + kNewKey + " -keyout " +
           Quote(p.key) + " -out " + Quote(p.cert) + " -days 3650 -subj " + Quote("/CN=" + cn));
    return r == "<failed>" ? Pair{} : p;
}

TestCA::Pair TestCA::Issue(const std::string& name, const std::string& cn, const std::string& san) const
{
    // Shared by all TestCA objects and atomic, so each certificate gets its own serial: 1000, then
    // 1001.
    static std::atomic<unsigned> serial{1000};
    Pair p{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
    std::string csr = dir + "/" + name + ".csr";
    std::string ext = dir + "/" + name + ".ext";
    WriteFile(ext, LeafExtensions(san));
    std::string r =
        Sh("openssl req -new -config " + Quote(dir + "/openssl.cnf") + kNewKey + " -keyout " + Quote(p.key) + " -out " +
           Quote(csr) + " -subj " + Quote("/CN=" + cn) + " && openssl x509 -req -in " + Quote(csr) + " -CA " +
           Quote(ca.cert) + " -CAkey " + Quote(ca.key) + " -set_serial " + std::to_string(serial++) +
           " -days 3650 -extfile " + Quote(ext) + " -out " + Quote(p.cert));
    return r == "<failed>" ? Pair{} : p;
}

TestCA::TestCA() : tmp_(std::make_unique<TempDir>(false))
{
    dir = tmp_->path();
    WriteFile(dir + "/openssl.cnf", kConfig);
    ca = MakeCA("ca", "Vorn Test CA");
    wrongCa = MakeCA("wrong-ca", "Vorn Wrong CA");
    // Without a CA there is nothing to sign with; ok stays false.
    if (ca.cert.empty() || wrongCa.cert.empty())
        return;
    server = Issue("server", "localhost", "DNS:localhost,IP:127.0.0.1");
    wrongHost = Issue("wrong-host", "wrong.test", "DNS:wrong.test");
    ok = !server.cert.empty() && !wrongHost.cert.empty();
}

const TestCA& TestCA::Shared()
{
    // Built once, even when openssl fails: later calls return the same object with ok false.
    static TestCA shared;
    return shared;
}

SServer::SServer(const TestCA::Pair& identity, const std::string& extra, const std::string& folder)
{
    port = FreePort();
    // exec turns the shell into openssl itself, so no shell stays in between as its parent.
    std::string cmd = (folder.empty() ? "" : "cd " + Quote(folder) + " && ") +
                      "exec openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
                      Quote(identity.cert) + " -key " + Quote(identity.key) + " -msg " + extra + " </dev/null >" +
                      Quote(dir_ / "log") + " 2>&1";
    peer_ = std::make_unique<Peer>(std::vector<std::string>{"sh", "-c", cmd});
    ok = WaitForPort(port);
}

std::string SServer::Log() const { return ReadFile(dir_ / "log"); }

int SServer::Received(const std::string& text) const { return ReceivedCount(Log(), text); }

int ReceivedCount(const std::string& trace, const std::string& text)
{
    int n = 0;
    for (size_t at = 0; at < trace.size();) {
        size_t end = trace.find('\n', at);
        std::string_view line(trace.data() + at, (end == std::string::npos ? trace.size() : end) - at);
        // Adds one per matching line, not per occurrence: "<<< a a\n>>> a\n<<< a" gives 2 for "a".
        n += line.substr(0, 3) == "<<<" && line.find(text) != std::string_view::npos;
        at = end == std::string::npos ? trace.size() : end + 1;
    }
    return n;
}

}  // namespace vt
