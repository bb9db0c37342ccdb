#!/usr/bin/python3
"""A fake Shelly Plug S.

    shelly_fake.py [HOST:]PORT LOG_FILE POWER [DELAY_MS]

Listens on HOST (127.0.0.1 when not given) at PORT. "/status" answers {"meters":[{"power":POWER}]}
(POWER "none" gives {"meters":[]}, "text" a body that is not JSON), after
DELAY_MS when given; POWER may list answers apart by commas, given in turn
with the last one repeated; "/relay/0?turn=X" appends "turn=X" to LOG_FILE and
answers {}; "/?name=value" appends "name=value". Anything else is 404.
"""
import sys
import time

from fakeserve import serve_forever

HOST, _, PORT = sys.argv[1].rpartition(":")
HOST, PORT, LOG, POWER = HOST or "127.0.0.1", int(PORT), sys.argv[2], sys.argv[3].split(",")
DELAY = int(sys.argv[4]) / 1000 if len(sys.argv) > 4 else 0


def answer(conn, status, body):
    head = "HTTP/1.1 %s\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
    conn.sendall((head % (status, len(body))).encode() + body.encode())


def handle(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            conn.close()
            return
        data += chunk
    target = data.split(b" ")[1].decode()
    path, _, query = target.partition("?")
    if path == "/status":
        time.sleep(DELAY)
        power = POWER.pop(0) if len(POWER) > 1 else POWER[0]
        body = {"none": '{"meters":[]}', "text": "not json"}.get(power, '{"meters":[{"power":%s}]}' % power)
        answer(conn, "200 OK", body)
    elif path in ("/relay/0", "/"):
        with open(LOG, "a") as log:
            log.write(query + "\n")
        answer(conn, "200 OK", "{}")
    else:
        answer(conn, "404 Not Found", "")
    conn.close()


serve_forever(PORT, handle, HOST)
