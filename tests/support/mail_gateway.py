#!/usr/bin/python3
"""A fake mail gateway of the web OS: HTTPS on 127.0.0.1.

    mail_gateway.py PORT RECORD_FILE CERT KEY

Serves TLS with the given PEM certificate and key. Every POST is answered and
its body appended to RECORD_FILE as one line (the path, a TAB, the body). A
POST to a path ending in "/mailGateway" is answered 200 {"ok":true}; one to a
path that starts with "/broken/" is answered 500; anything else 404.
"""
import http.server
import ssl
import sys
import threading

PORT = int(sys.argv[1])
RECORD = sys.argv[2]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with lock, open(RECORD, "ab") as f:
            f.write(self.path.encode() + b"\t" + body + b"\n")
        if self.path.startswith("/broken/"):
            status, answer = 500, b'{"error":"broken"}'
        elif self.path.endswith("/mailGateway"):
            status, answer = 200, b'{"ok":true}'
        else:
            status, answer = 404, b"{}"
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[3], sys.argv[4])
server.socket = context.wrap_socket(server.socket, server_side=True)
server.serve_forever()
