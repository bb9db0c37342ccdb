#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) that records what it accepts.

    smtp_fake.py PORT RECORD_FILE [CERT KEY]

Listens on 127.0.0.1:PORT (the address in SMTP_FAKE_HOST when set), with implicit TLS when CERT and KEY are given.
Offers AUTH LOGIN and PLAIN (also on plain TCP) and accepts the one login
vorn / secret. A recipient starting with "refuse" gets 550. Every event is
appended to RECORD_FILE as one JSON line:
  {"auth": login, "ok": bool}
  {"from": ..., "to": [...], "data": hex of the content as received, "login": ...}
"""
import asyncio
import json
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

PORT = int(sys.argv[1])
RECORD = sys.argv[2]
lock = threading.Lock()


def record(entry):
    with lock, open(RECORD, "a") as f:
        f.write(json.dumps(entry) + "\n")


def authenticate(server, session, envelope, mechanism, data):
    ok = isinstance(data, LoginPassword) and data.login == b"vorn" and data.password == b"secret"
    record({"auth": data.login.decode(errors="replace") if isinstance(data, LoginPassword) else "?", "ok": ok})
    return AuthResult(success=ok, handled=False, auth_data=data.login if ok else None)


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, options):
        if address.startswith("refuse"):
            return "550 5.1.1 no such mailbox"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data.decode() if isinstance(session.auth_data, bytes) else None
        record({"from": envelope.mail_from, "to": envelope.rcpt_tos, "data": envelope.original_content.hex(),
                "login": login})
        return "250 Message accepted for delivery"


context = None
if len(sys.argv) > 4:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
controller = Controller(Handler(), hostname=os.environ.get("SMTP_FAKE_HOST", "127.0.0.1"), port=PORT, authenticator=authenticate,
                        auth_require_tls=False, ssl_context=context)
controller.start()
signal.sigwait({signal.SIGTERM, signal.SIGINT})
controller.stop()
