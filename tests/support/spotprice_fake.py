#!/usr/bin/python3
"""A fake spot-price service over HTTPS.

    spotprice_fake.py PORT CERT KEY FOLDER

Listens on 127.0.0.1:PORT with TLS (the certificate and key files) and
answers GET "/spotprice/YYYY/MM_DD_SEn.json" with the file of that path
under FOLDER. Each requested path is appended as a line to FOLDER/requests.
The text of FOLDER/mode (read per request) switches the answer:

  (absent) or "serve"   the file, 404 when it does not exist
  "404"                 404 for every path
  "silent"              reads the request and never answers
  "nonjson"             200 with the body "<html>not json</html>"
  "big:<n>"             200 with n bytes of "[" padding (an oversized body)
"""
import os
import ssl
import sys
import threading

from fakeserve import serve_forever

PORT = int(sys.argv[1])
FOLDER = sys.argv[4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
lock = threading.Lock()


def mode():
    try:
        with open(os.path.join(FOLDER, "mode")) as f:
            return f.read().strip()
    except OSError:
        return "serve"


def answer(conn, status, body, reason=b"OK"):
    conn.sendall(b"HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                 b"Connection: close\r\n\r\n" % (status, reason, len(body)) + body)


def serve(raw):
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    try:
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        path = data.split(b" ", 2)[1].decode("latin-1")
        with lock, open(os.path.join(FOLDER, "requests"), "a") as f:
            f.write(path + "\n")
        m = mode()
        if m == "silent":
            threading.Event().wait(60)
            return
        if m == "nonjson":
            return answer(conn, 200, b"<html>not json</html>")
        if m.startswith("big:"):
            return answer(conn, 200, b"[" * int(m[4:]))
        file = os.path.normpath(os.path.join(FOLDER, path.lstrip("/")))
        if m == "404" or not path.startswith("/spotprice/") or not os.path.isfile(file):
            return answer(conn, 404, b'{"error":"not found"}', b"Not Found")
        with open(file, "rb") as f:
            answer(conn, 200, f.read())
    except (ssl.SSLError, OSError):
        pass
    finally:
        conn.close()


serve_forever(PORT, serve)
