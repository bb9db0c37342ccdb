"""Certificates for the Python tests' TLS peers, made with openssl in a folder:
a trusted test CA and a server certificate of it for localhost and 127.0.0.1
(EC P-256, valid ten years), as tests/support/TestCA.h makes them for C++."""
import subprocess

CONFIG = """[req]
distinguished_name = dn
prompt = no
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
"""
LEAF = """basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1
"""
NEW_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def make(folder):
    """{"ca": path, "cert": path, "key": path} under folder."""
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "openssl.cnf").write_text(CONFIG)
    (folder / "leaf.ext").write_text(LEAF)
    cnf, ca, ca_key = str(folder / "openssl.cnf"), str(folder / "ca.pem"), str(folder / "ca.key")
    cert, key, csr = str(folder / "server.pem"), str(folder / "server.key"), str(folder / "server.csr")
    run = lambda *argv: subprocess.run(argv, check=True, capture_output=True)  # noqa: E731
    run("openssl", "req", "-x509", "-config", cnf, "-extensions", "ca", *NEW_KEY, "-keyout", ca_key, "-out", ca,
        "-days", "3650", "-subj", "/CN=Vorn Test CA")
    run("openssl", "req", "-new", "-config", cnf, *NEW_KEY, "-keyout", key, "-out", csr, "-subj", "/CN=localhost")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-set_serial", "7", "-days", "3650",
        "-extfile", str(folder / "leaf.ext"), "-out", cert)
    return {"ca": ca, "cert": cert, "key": key}
