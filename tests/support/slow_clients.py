"""Clients of an HTTP server that hold connections open, run inside the
program's network namespace (ip netns exec ... python3 slow_clients.py PORT
PATH): SLOW connections that send a request line and then a byte every 1-2 s,
IDLE ones that send nothing, and between them normal GETs that must be
answered. Prints one JSON object with what it measured:
  answer_s      seconds each normal GET took while the others were connected
  unended       connections the server had not ended 7 s after they opened
  after_s       seconds a normal GET took right after the held ones went away
"""
import json
import random
import socket
import sys
import threading
import time

PORT, PATH = int(sys.argv[1]), sys.argv[2]
SLOW, IDLE = 200, 20


def normal_get():
    """Seconds until a complete 200 reply; 99 when none came within 15 s."""
    start = time.monotonic()
    reply = b""
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=15) as s:
            s.sendall(f"GET {PATH} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
            while chunk := s.recv(65536):
                reply += chunk
    except OSError:
        return 99.0
    return time.monotonic() - start if reply.startswith(b"HTTP/1.1 200 ") else 99.0


def hold():
    """Opens the held connections: the slow ones with their request line sent."""
    held = []
    for i in range(SLOW + IDLE):
        s = socket.create_connection(("127.0.0.1", PORT), timeout=15)
        if i < SLOW:
            s.sendall(f"GET {PATH} HTTP/1.1\r\n".encode())
        held.append(s)
    return held


def dribble(held, stop):
    """A byte every 1-2 s on every slow connection the server has not ended."""
    due = [time.monotonic() + random.uniform(1, 2) for _ in held]
    while not stop.is_set():
        now = time.monotonic()
        for i, s in enumerate(held[:SLOW]):
            if now >= due[i]:
                due[i] = now + random.uniform(1, 2)
                try:
                    s.send(b"x")
                except OSError:
                    pass
        stop.wait(0.05)


def ended(s):
    """True when the server has closed the connection (after any reply)."""
    s.setblocking(False)
    try:
        while chunk := s.recv(65536):
            pass
        return True
    except BlockingIOError:
        return False
    except OSError:
        return True


result = {}
opened = time.monotonic()
held = hold()
stop = threading.Event()
threading.Thread(target=dribble, args=(held, stop), daemon=True).start()
time.sleep(1)
result["answer_s"] = [round(normal_get(), 3) for _ in range(3)]
time.sleep(max(0.0, opened + 7 - time.monotonic()))
result["unended"] = sum(not ended(s) for s in held)
stop.set()
for s in held:
    s.close()

# Once more, and this time the held connections go away before their deadline.
held = hold()
time.sleep(1)
for s in held:
    s.close()
result["after_s"] = round(normal_get(), 3)
print(json.dumps(result))
