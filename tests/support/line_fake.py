#!/usr/bin/python3
"""A line server for the line-framed client: lines end in CR LF.

    line_fake.py PORT RECORD_FILE

Every received line is appended to RECORD_FILE as repr() and a newline. The
answer depends on the line:
  PING         PONG
  TWO          "A" and "B" in one send
  ZERO         "Z", a zero byte, "ERO"
  SLOW <ms>    "LATE" after ms milliseconds
  BYE          closes the connection
  (empty)      nothing (the terminator alone is the keep-alive)
  other        "ECHO " and the line
"""
import sys
import threading

from fakeserve import serve_forever
import time

PORT = int(sys.argv[1])
RECORD = sys.argv[2]
lock = threading.Lock()


def serve(conn):
    data = b""
    try:
        while True:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
            while b"\r\n" in data:
                line, data = data.split(b"\r\n", 1)
                with lock, open(RECORD, "a") as f:
                    f.write(repr(line) + "\n")
                if line == b"PING":
                    conn.sendall(b"PONG\r\n")
                elif line == b"TWO":
                    conn.sendall(b"A\r\nB\r\n")
                elif line == b"ZERO":
                    conn.sendall(b"Z\x00ERO\r\n")
                elif line.startswith(b"SLOW "):
                    time.sleep(int(line[5:]) / 1000)
                    conn.sendall(b"LATE\r\n")
                elif line == b"BYE":
                    return
                elif line:
                    conn.sendall(b"ECHO " + line + b"\r\n")
    except OSError:
        pass
    finally:
        conn.close()


if __name__ == "__main__":
    serve_forever(PORT, serve)
