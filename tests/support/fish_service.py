"""A fake cloud file service, written from the publishing protocol alone.

Two halves:
  FishWeb    the service's web server (HTTP, or HTTPS with a certificate):
             PUT "/<client>/<digest>?key=<32 hex>" stores the body as the
             content file only with the write key of that record, GET serves
             the content only with its read key. Records and contents live
             on disk as the publishing server keeps them: ROOT/<client>/
             <digest>.fish (JSON with "write" and "read" hex keys) beside the
             content ROOT/<client>/<digest>, so a real publishing server may
             share the folder.
  FishDevice the service's device 53455256-0000-0000-0000-464953480a01
             behind the fake central server (central_server.py): it answers
             "Encrypt" with its own key pair and encrypted "req" requests as
             a publishing server would, or with scripted replies.

Run as programs:
  fish_service.py PORT CONTROL LOG ROOT WEBPORT SCHEME CERT KEY SERVICE_PRIVATE_DER CLIENT_PUBLIC_DER
      the central server on PORT with the file service behind it and the web
      server on WEBPORT ("-" for CERT and KEY with SCHEME http);
  fish_service.py web WEBPORT ROOT LOG SCHEME CERT KEY
      the web server alone.

Control lines for the device (appended to CONTROL, as for the central server):
  fish normal        answer as a publishing server (code 1 when the content is held)
  fish code N        the short reply [1][N]
  fish cut K         the normal reply cut to its first K bytes
  fish version V     the normal reply with the version byte V
  fish silent        no reply to "req"
Every event goes to LOG as one JSON line ("what": "encrypt", "req", "put", "get", ...).
"""

import hashlib
import http.server
import json
import os
import ssl
import sys
import threading
import time
from urllib.parse import parse_qs, urlsplit

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import central_server  # noqa: E402
import vodu  # noqa: E402
import vodu_session  # noqa: E402
from vodu import Value, decode_value, encode_value  # noqa: E402

SERVICE_ID = bytes.fromhex("53455256000000000000464953480a01")


class Log:
    """One JSON line per event, from either thread."""

    def __init__(self, f):
        self.f = f
        self.lock = threading.Lock()

    def write(self, text):
        with self.lock:
            self.f.write(text)
            self.f.flush()

    def flush(self):
        pass

    def event(self, what, **extra):
        entry = {"what": what, "t": time.monotonic()}
        entry.update(extra)
        self.write(json.dumps(entry) + "\n")


def uuid_text(b):
    h = b.hex()
    return "%s-%s-%s-%s-%s" % (h[:8], h[8:12], h[12:16], h[16:20], h[20:])


def record_paths(root, client, digest):
    folder = os.path.join(root, client)
    return folder, os.path.join(folder, digest + ".fish"), os.path.join(folder, digest)


def load_record(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None

# ------------------------------------------------------------------ web half


class FishWeb:
    def __init__(self, port, root, log, scheme="http", cert=None, key=None):
        self.root, self.log = root, log
        web = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, status, body=b""):
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)

            def target(self):
                """(record, content path, key) or None for a path that is no client/digest pair."""
                parts = urlsplit(self.path)
                segments = [s for s in parts.path.split("/") if s]
                key = parse_qs(parts.query).get("key", [""])[0]
                if len(segments) != 2 or any(s in (".", "..") or "\\" in s for s in segments):
                    return None
                _, record_path, content = record_paths(web.root, segments[0], segments[1])
                return load_record(record_path), content, key

            def do_PUT(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length) if length > 0 else b""
                t = self.target()
                ok = bool(t and t[0] and t[2] and t[2] == t[0].get("write"))
                web.log.event("put", path=urlsplit(self.path).path, size=len(body), ok=ok,
                              query_key=t[2] if t else "")
                if not ok:
                    return self.answer(403, b"bad key")
                with open(t[1], "wb") as f:
                    f.write(body)
                self.answer(201)

            def do_GET(self):
                t = self.target()
                ok = bool(t and t[0] and t[2] and t[2] == t[0].get("read") and os.path.exists(t[1]))
                web.log.event("get", path=urlsplit(self.path).path, ok=ok)
                if not ok:
                    return self.answer(403, b"bad key")
                with open(t[1], "rb") as f:
                    self.answer(200, f.read())

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.server.daemon_threads = True
        if scheme == "https":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        log.event("web-listening", port=port, scheme=scheme)

# --------------------------------------------------------------- device half


class FishDevice:
    def __init__(self, central, root, base, private_key, client_public):
        self.central, self.root, self.base = central, root, base
        self.private_key, self.client_public = private_key, client_public
        self.me = Value("UUID", SERVICE_ID)
        self.sessions = {}  # repr(function) -> AES key of an encrypted session
        self.mode = ("normal", None)

    def event(self, what, **extra):
        self.central.log.event(what, **extra)

    def command(self, words):
        self.mode = (words[1], int(words[2]) if len(words) > 2 else None)
        self.event("mode", mode=words[1:])

    def handle(self, m):
        if m.type in vodu.CONFIRM.values():
            return
        if m.type == "ServiceRequest" and m.method == Value("STRING", "Encrypt"):
            return self.encrypt(m)
        key = self.sessions.get(repr(m.function))
        if key is None or not m.crypto & vodu_session.AES_ENCRYPTED:
            self.event("plain", type=m.type, method=repr(m.method))
            return
        plain = vodu_session.aes_decrypt(key, m.payload)
        if m.type == "Request" and m.method == Value("STRING", "req"):
            reply = self.req(m, plain)
            if reply is not None:
                answer = vodu.answer_for(m, vodu_session.aes_encrypt(key, reply))
                answer.crypto = vodu_session.AES_ENCRYPTED
                self.central.send(answer)

    def encrypt(self, m):
        signed = bool(m.crypto & vodu_session.SIGNED)
        key_id, sig, ct = vodu_session.split_signed(m.payload) if signed else (b"", b"", m.payload)
        ok = signed and self.client_public is not None and vodu_session.verify(self.client_public, ct, sig)
        plain = self.private_key.decrypt(ct, padding.PKCS1v15())
        function = Value("UUID", os.urandom(16))
        self.sessions[repr(function)] = plain[3:35]
        self.event("encrypt", signer=key_id.hex(), signature_ok=ok, function=repr(m.function))
        self.central.send(vodu.answer_for(m, b"\x00" + encode_value(function), proto=vodu.PROTO_NONE))

    def req(self, m, body):
        """The reply body for a "req" body, or None for no reply."""
        client = uuid_text(m.src.value) if m.src.type == "UUID" else "unknown"
        fields = {"body": body.hex(), "client": client}
        mode, arg = self.mode
        if mode == "silent":
            self.event("req", reply=None, **fields)
            return None
        if mode == "code":
            reply = bytes([1, arg & 0xFF])
            self.event("req", reply=reply.hex(), **fields)
            return reply
        if len(body) < 23 or body[0] != 1 or body[5] != 1 or b"\0" not in body[22:]:
            reply = bytes([1, 0xFC])  # -4
            self.event("req", reply=reply.hex(), **fields)
            return reply
        size = int.from_bytes(body[1:5], "big")
        digest = body[6:22].hex()
        path = body[22:body.index(b"\0", 22)].decode(errors="replace")
        folder, record_path, content = record_paths(self.root, client, digest)
        os.makedirs(folder, exist_ok=True)
        record = load_record(record_path)
        held = record and os.path.exists(content) and hashlib.md5(open(content, "rb").read()).hexdigest() == digest
        if not held:
            record = {"time": "", "expires": "", "path": path, "write": os.urandom(16).hex(),
                      "read": os.urandom(16).hex()}
            with open(record_path, "w") as f:
                json.dump(record, f, indent=1)
        url = "%s/%s/%s" % (self.base, client, digest)
        reply = bytes([arg if mode == "version" else 1, 1 if held else 0]) + url.encode() + b"\0"
        reply += bytes.fromhex(record["read"]) + (b"" if held else bytes.fromhex(record["write"]))
        if mode == "cut":
            reply = reply[:arg]
        self.event("req", reply=reply.hex(), size=size, digest=digest, path=path, url=url, held=bool(held), **fields)
        return reply


class CentralWithFish(central_server.Central):
    """The fake central server; messages for the file service's device go to it."""

    def __init__(self, port, control, log, device_factory):
        super().__init__(port, control, log)
        self.fish = device_factory(self)

    def handle(self, m):
        if m.dst == Value("UUID", SERVICE_ID):
            self.event("received", m)
            return self.fish.handle(m)
        return super().handle(m)

    def command(self, words):
        if words and words[0] == "fish":
            return self.fish.command(" ".join(words).split())
        return super().command(words)


def load_der(path, private):
    if path == "-":
        return None
    with open(path, "rb") as f:
        data = f.read()
    return serialization.load_der_private_key(data, None) if private else serialization.load_der_public_key(data)


def main(argv):
    if argv[1] == "web":
        _, _, port, root, log_path, scheme, cert, key = argv
        with open(log_path, "w") as f:
            FishWeb(int(port), root, Log(f), scheme, cert, key)
            while True:
                time.sleep(1)
    port, control, log_path, root, web_port, scheme, cert, key, service_der, client_der = argv[1:11]
    private_key, client_public = load_der(service_der, True), load_der(client_der, False)
    base = "%s://localhost:%s" % (scheme, web_port)  # the test certificate names localhost
    with open(log_path, "w") as f:
        log = Log(f)
        FishWeb(int(web_port), root, log, scheme, cert, key)
        central = CentralWithFish(int(port), control, log,
                                  lambda c: FishDevice(c, root, base, private_key, client_public))
        while True:
            central.turn()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
