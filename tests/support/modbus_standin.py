#!/usr/bin/python3
# Stands in for the Modbus executable in the supervisor's tests. The mode comes
# from MODBUS_STANDIN: "argv" writes its arguments (NUL-separated) to
# MODBUS_STANDIN_OUT and waits; "exit" ends at once; "nosocket" waits without
# a socket; "peer" listens on the socket path (the last argument), accepts one
# connection, sends the hex chunks of MODBUS_STANDIN_SEND (comma-separated,
# 30 ms apart), appends what it receives as hex lines to MODBUS_STANDIN_OUT and
# ends when the controller closes the connection; "deaf" accepts and never reads.
import os
import socket
import sys
import time

mode = os.environ.get("MODBUS_STANDIN", "argv")
out = os.environ.get("MODBUS_STANDIN_OUT", "/dev/null")

if mode == "exit":
    sys.exit(0)
if mode == "argv":
    with open(out + ".tmp", "wb") as f:
        f.write(b"\0".join(a.encode() for a in sys.argv))
    os.rename(out + ".tmp", out)
if mode in ("argv", "nosocket"):
    while True:
        time.sleep(1)

path = sys.argv[-1]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
server.listen(1)
conn, _ = server.accept()
if mode == "deaf":
    while True:
        time.sleep(1)
for chunk in filter(None, os.environ.get("MODBUS_STANDIN_SEND", "").split(",")):
    conn.sendall(bytes.fromhex(chunk))
    time.sleep(0.03)
conn.settimeout(0.05)
while True:
    try:
        data = conn.recv(65536)
    except socket.timeout:
        continue
    if not data:
        break
    with open(out, "a") as f:
        f.write(data.hex() + "\n")
