#!/usr/bin/python3
"""A fake HTTP/1.1 server for what a real one will not do on request.

    http_fake.py PORT RECORD_FILE

Listens on 127.0.0.1:PORT, one thread per connection, and appends the exact
bytes of every request it receives to RECORD_FILE (each request framed as
"=== <n>\\n" + bytes). The answer depends on the path:

  /chunked           200, chunked body "Wikipedia in chunks."
  /noclen            200, body "no length here" without Content-Length, then close
  /many              200 with 20 headers before Content-Length: 5, body "hello"
  /status/<code>     that status with reason "Odd", Content-Length 2, body "xx"
  /silent            reads the request and never answers (the connection stays open)
  /slow/<n>/<ms>     200, Content-Length n, one byte every ms milliseconds
  /big/<n>           200, Content-Length n, n bytes of the pattern 0..250
  /short             Content-Length 100, sends 10 bytes and closes
  /halfhead          half a header block ("HTTP/1.1 200 OK\r\nContent-Len"), then close
  /overlong          Content-Length 5, then 100 bytes "0123456789..." and close
  /twolengths        Content-Length 5 and Content-Length 7, body "0123456"
  /badlength         Content-Length "12abc", body of 12 bytes
  /chunked-pieces    200, chunked "hello" + "0123456789abcdef", written in pieces
                     0.1 s apart that split the chunk-size lines
  /echo              200, the request body as the response body
  /file/<name>       200, the bytes of the file <name> beside RECORD_FILE as they are at
                     the request (a test scripts replies by rewriting it); 404 without one
  anything else      200, body "ok"
"""
import os
import sys
import threading

from fakeserve import serve_forever
import time

PORT = int(sys.argv[1])
RECORD = sys.argv[2]
lock = threading.Lock()
count = [0]


def record(data):
    with lock:
        count[0] += 1
        with open(RECORD, "ab") as f:
            f.write(b"=== %d\n" % count[0] + data)


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return data, b""
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
    return head + b"\r\n\r\n" + body, body


def answer(conn, status, body, headers=(), reason=b"OK"):
    head = b"HTTP/1.1 %d %s\r\n" % (status, reason)
    for h in headers:
        head += h + b"\r\n"
    conn.sendall(head + b"\r\n" + body)


def serve(conn):
    try:
        raw, body = read_request(conn)
        if not raw:
            return  # a probe for the port, not a request
        record(raw)
        path = raw.split(b" ", 2)[1].decode("latin-1")
        if path == "/chunked":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         b"9\r\nWikipedia\r\n1\r\n \r\nB;ext=1\r\nin chunks.\n\r\n0\r\nX-Trailer: t\r\n\r\n")
        elif path == "/noclen":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nno length ")
            time.sleep(0.2)
            conn.sendall(b"here")
        elif path == "/many":
            answer(conn, 200, b"hello", [b"X-H%d: %d" % (i, i) for i in range(20)] + [b"Content-Length: 5"])
        elif path.startswith("/status/"):
            answer(conn, int(path.split("/")[2]), b"xx", [b"Content-Length: 2"], b"Odd")
        elif path == "/silent":
            time.sleep(60)
        elif path.startswith("/slow/"):
            _, _, n, ms = path.split("/")
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % int(n))
            for i in range(int(n)):
                time.sleep(int(ms) / 1000)
                conn.sendall(b"s")
        elif path.startswith("/big/"):
            n = int(path.split("/")[2])
            answer(conn, 200, bytes(i % 251 for i in range(n)), [b"Content-Length: %d" % n])
        elif path == "/short":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789")
        elif path == "/halfhead":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Len")
        elif path == "/overlong":
            answer(conn, 200, b"0123456789" * 10, [b"Content-Length: 5"])
        elif path == "/twolengths":
            answer(conn, 200, b"0123456", [b"Content-Length: 5", b"Content-Length: 7"])
        elif path == "/badlength":
            answer(conn, 200, b"0123456789ab", [b"Content-Length: 12abc"])
        elif path == "/chunked-pieces":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            for piece in (b"5\r\n", b"hello\r\n", b"1", b"0\r\n0123456789abcdef\r", b"\n0\r\n", b"\r\n"):
                time.sleep(0.1)
                conn.sendall(piece)
        elif path == "/echo":
            answer(conn, 200, body, [b"Content-Length: %d" % len(body)])
        elif path.startswith("/file/") and "/" not in path[6:] and path[6:] not in ("", ".", ".."):
            try:
                data = open(os.path.join(os.path.dirname(RECORD), path[6:]), "rb").read()
                answer(conn, 200, data, [b"Content-Length: %d" % len(data)])
            except OSError:
                answer(conn, 404, b"", [b"Content-Length: 0"], b"Not Found")
        else:
            answer(conn, 200, b"ok", [b"Content-Length: 2"])
    except OSError:
        pass
    finally:
        conn.close()


if __name__ == "__main__":
    serve_forever(PORT, serve)
